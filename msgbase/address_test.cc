/*
 * Checks address parsing, normalising, formatting and own-address matching, mostly with tables of
 * input and expected result. The matching tests build a full set of 20 slots from a few texts,
 * because unused slots take part in the comparison too. Several cases fix the difference between
 * comparing numbers and comparing text.
 */
#include "msgbase/address.h"

#include <gtest/gtest.h>

namespace postlark {
namespace {

// Takes at most 20 texts, since the index is not checked; slots not named hold "0:0/0.0".
OwnAddresses Slots(std::initializer_list<const char*> first) {
  OwnAddresses a;
  a.fill("0:0/0.0");
  size_t i = 0;
  for (const char* s : first) a[i++] = s;
  return a;
}

// Blanks before a number are accepted but one after it makes the part 0, as the "2:250/101 " and "
// 3: 12/ 7" cases show.
TEST(Address, ParseNodeAddressIgnoresPoint) {
  const struct {
    const char* text;
    FtnAddress want;
  } kCases[] = {
      {"1:234/56.7", {1, 234, 56, 0}},
      {"1:234/56", {1, 234, 56, 0}},
      {"2:250/101 ", {2, 250, 0, 0}},  // trailing blank: not a number
      {"234/78", {0, 234, 78, 0}},     // no zone: made-up INTL
      {"", {0, 0, 0, 0}},
      {"1:70000/5", {1, 70000 & 0xFFFF, 5, 0}},
      {"  3: 12/ 7", {3, 12, 7, 0}},
      // A "." before the "/" is not the point's.
      {"fido.net#2:250/101.3", {0, 250, 101, 0}},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(ParseNodeAddress(c.text), c.want) << c.text;
}

// Leading zeros vanish and a bad part becomes 0 without spoiling the others; 65537 wraps to 1.
TEST(Address, NormaliseAddress) {
  const struct {
    const char* text;
    const char* want;
  } kCases[] = {
      {"1:234/56", "1:234/56.0"},        {"1:x/5.1", "1:0/5.1"},
      {"01:0234/056", "1:234/56.0"},     {"1:234/56.7", "1:234/56.7"},
      {"002:0250/0101.00", "2:250/101.0"}, {"2:250/abc.0", "2:250/0.0"},
      {"garbage", "0:0/0.0"},            {"2:250", "2:250/0.0"},
      {"1:2/65537.3", "1:2/1.3"},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(NormaliseAddress(c.text), c.want) << c.text;
}

TEST(Address, RoutePatterns) {
  const struct {
    const char* text;
    const char* want;
  } kCases[] = {
      {"1:234/56", "1:234/56.*"}, {"1:234/56.0", "1:234/56.*"},
      {"1:*/*.*", "1:*/*.*"},     {"1:234/*", "1:234/*.*"},
      {"2:250/101.3", "2:250/101.3"},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(NormaliseRoutePattern(c.text), c.want) << c.text;
  // The same "*" that a route pattern keeps is no number in an ordinary address, so it turns into
  // 0.
  EXPECT_EQ(NormaliseAddress("1:234/*"), "1:234/0.0");
}

TEST(Address, FormatAddress) {
  EXPECT_EQ(FormatAddress({1, 234, 56, 0}), "1:234/56");
  EXPECT_EQ(FormatAddress({1, 234, 56, 7}), "1:234/56.7");
}

TEST(Address, SelectOriginForZoneTakesHighestSlot) {
  OwnAddresses a = Slots({"1:234/56.0", "1:234/78.0", "4:512/1.0"});
  OriginAddress origin;
  SetOriginAddress(origin, a[0]);
  // Slots 0 and 1 both have zone 1, and the later one must win.
  SelectOriginForZone(origin, a, 1);
  EXPECT_EQ(origin.text, "1:234/78");
  // No slot has zone 9, so the earlier choice has to survive.
  SelectOriginForZone(origin, a, 9);
  EXPECT_EQ(origin.text, "1:234/78");
  SelectOriginForZone(origin, a, 4);
  EXPECT_EQ(origin.address, (FtnAddress{4, 512, 1, 0}));
}

TEST(Address, SelectOriginForZoneComparesTheTextBeforeTheColon) {
  // Slot texts as a hand-made configuration may hold them.
  OwnAddresses a = Slots({"2", "02:250/1.0", "3:250/2.0", "-1:7/7.0"});
  OriginAddress origin;
  SetOriginAddress(origin, "1:234/56.0");
  SelectOriginForZone(origin, a, 2);  // neither "2" nor "02"
  EXPECT_EQ(origin.text, "1:234/56");
  SelectOriginForZone(origin, a, -1);  // written with its minus sign
  EXPECT_EQ(origin.address.net, 7);
  SelectOriginForZone(origin, a, 3);
  EXPECT_EQ(origin.text, "3:250/2");
}

TEST(Address, OwnAddressComparesPointTextAsGiven) {
  OwnAddresses a = Slots({"1:234/56.7", "2:250/101.0"});
  EXPECT_TRUE(IsOwnAddress(a, "1:234/56", "7"));
  EXPECT_FALSE(IsOwnAddress(a, "1:234/56", "07"));
  // The ".7" of the node text is dropped and the search is for "1:234/56.0", which no slot holds.
  EXPECT_FALSE(IsOwnNode(a, "1:234/56.7"));
  // Here ".3" is dropped as well, and "2:250/101.0" is a slot.
  EXPECT_TRUE(IsOwnNode(a, "2:250/101.3"));
  // Slots not in use still hold 0:0/0.0 and take part.
  EXPECT_TRUE(IsOwnAddress(a, "", "0"));
}

// The last case begins with a number but has no ":", so its zone is still 0.
TEST(Address, ZoneOfText) {
  EXPECT_EQ(ZoneOfText("21:1/100.0"), 21);
  EXPECT_EQ(ZoneOfText("xx:1/100.0"), 0);
  EXPECT_EQ(ZoneOfText("1/100.0"), 0);
}

}  // namespace
}  // namespace postlark
