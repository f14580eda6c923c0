/*
 * Checks the functions that turn address texts into numbers, bring them to one written form, and
 * pick one of the system's own addresses by zone or point. The parsing and formatting tests are
 * tables of input and expected result. The tests on own addresses build their array with Slots,
 * where position matters because slot 0 is the main address.
 */
#include "msgbase/address.h"

#include <gtest/gtest.h>

namespace postlark {
namespace {

// Every slot first gets 0:0/0.0, the text of a slot not in use, and the given texts then overwrite
// the array from slot 0 on. The list must not be longer than the array, since nothing here checks
// the index.
OwnAddresses Slots(std::initializer_list<const char*> first) {
  OwnAddresses a;
  a.fill("0:0/0.0");
  size_t i = 0;
  for (const char* s : first) a[i++] = s;
  return a;
}

// The point of the result is 0 even when the text names one. A part that is not a number becomes 0
// without spoiling the others, and a number too large keeps its low 16 bits: 70000 - 65536 gives
// net 4464.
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

// The result has four parts whatever the input: leading zeros go, and missing or unreadable parts
// become 0. Node 65537 wraps to 1.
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

// A missing point and point 0 both become ".*", while a point such as 3 stays as written.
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
  // Outside route patterns a star is not a number, so the same text loses its wildcard and gets
  // node 0.
  EXPECT_EQ(NormaliseAddress("1:234/*"), "1:234/0.0");
}

// Point 0 is left out here, whereas NormaliseAddress writes it as ".0".
TEST(Address, FormatAddress) {
  EXPECT_EQ(FormatAddress({1, 234, 56, 0}), "1:234/56");
  EXPECT_EQ(FormatAddress({1, 234, 56, 7}), "1:234/56.7");
}

// Slot 0 wins when it is of the zone asked for; otherwise the highest matching slot does. With
// 21:1/1.0 in slot 0 and zone 2 in slots 1 to 3, the answer is slot 3, 2:5020/9.3.
TEST(Address, OwnAddressForZone) {
  const struct {
    const char* what;
    OwnAddresses slots;
    int zone;
    const char* want;  // nullptr: none
  } kCases[] = {
      // Mail to 2:5020/545 was named from 2:5020/1.77, a point of another
      // node, although the main address is of zone 2.
      {"main of the zone, AKAs of it after it",
       Slots({"2:5020/1234.0", "2:5020/1234.1", "2:5020/1.77"}), 2,
       "2:5020/1234.0"},
      {"main of the zone, a point itself",
       Slots({"2:250/7.3", "2:250/8.0"}), 2, "2:250/7.3"},
      {"main of another zone: the highest slot of the zone",
       Slots({"21:1/1.0", "2:5020/1.77", "2:5020/1234.0", "2:5020/9.3"}), 2,
       "2:5020/9.3"},
      {"main of another zone, one slot of the zone",
       Slots({"2:250/7.0", "21:1/1.0", "1:100/5.0"}), 1, "1:100/5.0"},
      {"several zones mixed",
       Slots({"1:1/1.0", "2:1/1.0", "2:1/2.0", "3:1/1.0", "2:1/3.0"}), 2,
       "2:1/3.0"},
      {"the main zone, other zones' slots after it",
       Slots({"1:1/1.0", "2:1/1.0", "1:1/1.5"}), 1, "1:1/1.0"},
      {"no slot of the zone", Slots({"2:250/7.0", "1:1/1.0"}), 3, nullptr},
      {"zone 0 names no slot not in use", Slots({"2:250/7.0"}), 0, nullptr},
      {"the text before the colon, as stored",
       Slots({"1:1/1.0", "02:250/1.0"}), 2, nullptr},
  };
  for (const auto& c : kCases) {
    std::optional<std::string> got = OwnAddressForZone(c.slots, c.zone);
    // The null case needs a branch of its own, because a std::string must not be built from a null
    // pointer.
    if (c.want)
      EXPECT_EQ(got, std::optional<std::string>(c.want)) << c.what;
    else
      EXPECT_EQ(got, std::nullopt) << c.what;
  }
}

// The calls change one origin in turn, so their order matters: zone 9 must find the result of zone
// 4 still there. Zone 1 matches slots 0 and 1, and slot 0 is taken.
TEST(Address, SelectOriginForZoneTakesTheOwnAddressOfTheZone) {
  OwnAddresses a = Slots({"1:234/56.0", "1:234/78.0", "4:512/1.0"});
  OriginAddress origin;
  SetOriginAddress(origin, a[0]);
  SelectOriginForZone(origin, a, 4);
  EXPECT_EQ(origin.address, (FtnAddress{4, 512, 1, 0}));
  // A zone without an own address leaves the origin as it was.
  SelectOriginForZone(origin, a, 9);
  EXPECT_EQ(origin.text, "4:512/1");
  SelectOriginForZone(origin, a, 1);
  EXPECT_EQ(origin.text, "1:234/56");
}

TEST(Address, SelectOriginForZoneComparesTheTextBeforeTheColon) {
  // Slot texts as a hand-made configuration may hold them.
  OwnAddresses a = Slots({"2", "02:250/1.0", "3:250/2.0", "-1:7/7.0"});
  OriginAddress origin;
  // The starting origin is in none of the slots, so a wrong match would show.
  SetOriginAddress(origin, "1:234/56.0");
  SelectOriginForZone(origin, a, 2);  // neither "2" nor "02"
  EXPECT_EQ(origin.text, "1:234/56");
  SelectOriginForZone(origin, a, -1);  // written with its minus sign
  EXPECT_EQ(origin.address.net, 7);
  SelectOriginForZone(origin, a, 3);
  EXPECT_EQ(origin.text, "3:250/2");
}

// The point is compared as text, so "07" does not match a slot ending in ".7" though the numbers
// are equal.
TEST(Address, OwnAddressComparesPointTextAsGiven) {
  OwnAddresses a = Slots({"1:234/56.7", "2:250/101.0"});
  EXPECT_TRUE(IsOwnAddress(a, "1:234/56", "7"));
  EXPECT_FALSE(IsOwnAddress(a, "1:234/56", "07"));
  // A slot with a point does not make its node an own node, even when asked for with that same
  // point.
  EXPECT_FALSE(IsOwnNode(a, "1:234/56.7"));
  EXPECT_TRUE(IsOwnNode(a, "2:250/101.3"));
  // Slots not in use still hold 0:0/0.0 and take part.
  EXPECT_TRUE(IsOwnAddress(a, "", "0"));
}

// The result 0 stands both for a zone that is not a number and for a text without a colon.
TEST(Address, ZoneOfText) {
  EXPECT_EQ(ZoneOfText("21:1/100.0"), 21);
  EXPECT_EQ(ZoneOfText("xx:1/100.0"), 0);
  EXPECT_EQ(ZoneOfText("1/100.0"), 0);
}

}  // namespace
}  // namespace postlark
