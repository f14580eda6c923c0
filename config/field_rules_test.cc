/*
 * Holds the field rules to exact verdicts and exact messages. The address rules run through the
 * shared table of typed values, which also says what a taken text becomes when it is stored, and
 * then through a list of edge cases that compares the three rules on the same text. The remaining
 * tests cover the pattern note, the plain text fields and the number rule, each from a table of
 * inputs and expected results.
 */
#include "config/field_rules.h"

#include <gtest/gtest.h>

#include <functional>

#include "config/setup_file.h"
#include "config/typed_value_cases.h"
#include "msgbase/address.h"

namespace postlark {
namespace {

// The table every place that takes these fields is held to: the verdict
// and the message of each rule, and what the save makes of a value taken.
TEST(FieldRules, TheTableOfTypedValues) {
  // Pairs each kind in the shared table with its rule and with the normalising a taken value is
  // compared after. An own address goes through CompleteAddress first; a Via does not.
  const struct {
    const char* kind;
    std::function<bool(std::string_view, std::string*)> check;
    std::function<std::string(std::string_view)> stored;
  } kKinds[] = {
      {"address", CheckOwnAddress,
       [](std::string_view t) { return NormaliseAddress(CompleteAddress(t)); }},
      {"via", CheckNodeAddress,
       [](std::string_view t) { return NormaliseAddress(t); }},
      {"pattern", CheckRoutePattern,
       [](std::string_view t) { return NormaliseRoutePattern(t); }},
  };
  for (const auto& kind : kKinds) {
    std::vector<TypedValueCase> cases = TypedValueCases(kind.kind);
    // Without this a kind that matches no cases would pass with nothing checked.
    ASSERT_GE(cases.size(), 5u) << kind.kind;
    for (const TypedValueCase& c : cases) {
      std::string why;
      bool taken = kind.check(c.value, &why);
      EXPECT_EQ(taken, !c.refused()) << CaseText(c) << ": " << why;
      if (c.refused()) {
        // For a refused case the message column holds the complete reason, so a change of wording
        // in a rule fails here too.
        EXPECT_EQ(why, c.message) << CaseText(c);
        // It fits the form's message line.
        EXPECT_LE(why.size(), 80u) << CaseText(c);
      } else {
        // For a taken case the verdict column holds the stored text, not a flag.
        EXPECT_EQ(kind.stored(c.value), c.verdict) << CaseText(c);
        // A taken pattern uses the message column for its note, which is empty when there is
        // nothing to warn of.
        if (c.kind == "pattern") {
          EXPECT_EQ(RoutePatternNote(c.value), c.message) << CaseText(c);
        }
      }
    }
  }
}

TEST(FieldRules, AddressEdges) {
  const struct {
    const char* text;
    bool own, node, pattern;
  } kCases[] = {
      {"1:0/0", true, true, true},
      {"32767:0/0.0", true, true, true},
      {"00001:00000/00000.00000", true, true, true},
      {"", true, false, true},
      {"0:0/0.*", false, false, true},  // the unused pattern slot
      {"*:*/*", false, false, true},
      {"2:250/101.0.", false, false, false},
      {"2:250/101/", false, false, false},
      {"2:3:250/1", false, false, false},
      {"2/250:1", false, false, false},
      {"2:250.5/1", false, false, false},
      {":250/1", false, false, false},
      {"2:/1", false, false, false},
      {"2:250/", false, false, false},
      {"2:250/.1", false, false, false},
      {"2:-250/1", false, false, false},
      {"2:250/1\t", false, false, false},
      {"2:250/1.65536", false, false, false},
      {"2:250/**", false, false, false},
  };
  for (const auto& c : kCases) {
    // One string serves all three calls, as only the verdicts are compared here.
    std::string why;
    EXPECT_EQ(CheckOwnAddress(c.text, &why), c.own) << c.text;
    EXPECT_EQ(CheckNodeAddress(c.text, &why), c.node) << c.text;
    EXPECT_EQ(CheckRoutePattern(c.text, &why), c.pattern) << c.text;
  }
}

TEST(FieldRules, NotesOnlyForPatternsThatCoverEverything) {
  for (const char* p : {"2:250/101.3", "*:250/*", "2:250/101.1"})
    EXPECT_FALSE(RoutePatternNote(p).empty()) << p;
  for (const char* p : {"*:*/*.*", "2:250/*", "", "0:0/0.*", "garbage", "2:*"})
    EXPECT_EQ(RoutePatternNote(p), "") << p;
}

TEST(FieldRules, OtherFields) {
  const char* kNotABaseName =
      "a segment is a base name without extension: no \".\", blank, \"/\", "
      "\"\\\", \"*\" or \"?\"";
  // Sized to sit on both sides of the limit of 50: "/" and f48 make 49 characters, which the added
  // separator brings to exactly 50, while "/" and f49 end up at 51.
  const std::string f48(48, 'f'), f49(49, 'f'), f50(50, 'f'), f51(51, 'f');
  const struct {
    const char* rule;
    std::function<bool(std::string_view, std::string*)> check;
    std::string text;
    const char* why;  // nullptr: taken
  } kCases[] = {
      {"folder", CheckFolder, "", nullptr},
      {"folder", CheckFolder, "/" + f48, nullptr},  // 50 with its "/"
      {"folder", CheckFolder, "/" + f48 + "/", nullptr},
      {"folder", CheckFolder, "/" + f49,
       "51 characters long with its trailing /; the field holds 50"},
      {"folder", CheckFolder, "/fido\x01/out", "holds a control character"},
      {"log", CheckLogFile, "/fido/plk.log", nullptr},
      {"log", CheckLogFile, "/" + f49, nullptr},
      {"log", CheckLogFile, "/" + f50,
       "51 characters long; the field holds 50"},
      {"log", CheckLogFile, "", "no log file named"},
      {"log", CheckLogFile, "/fido/",
       "names a folder: the log file needs a file name"},
      {"log", CheckLogFile, "C:\\FIDO\\",
       "names a folder: the log file needs a file name"},
      {"name", CheckName, "", nullptr},
      {"name", CheckName, "Jo\x8E Sysop", nullptr},  // a CP437 letter
      {"name", CheckName, f50, nullptr},
      {"name", CheckName, f51, "51 characters long; the field holds 50"},
      {"name", CheckName, "Jo\tSysop", "holds a control character"},
      {"segment", CheckSegmentName, "", nullptr},
      {"segment", CheckSegmentName, "NODELIST", nullptr},
      {"segment", CheckSegmentName, "nodelist", nullptr},
      {"segment", CheckSegmentName, "NODELIST1",
       "9 characters long; the field holds 8"},
      {"segment", CheckSegmentName, "NODE.LST", kNotABaseName},
      {"segment", CheckSegmentName, "NODE*", kNotABaseName},
      {"segment", CheckSegmentName, "A B", kNotABaseName},
      {"segment", CheckSegmentName, "../X", kNotABaseName},
      {"segment", CheckSegmentName, "A\\B", kNotABaseName},
      {"password", CheckRoutePassword, "", nullptr},
      {"password", CheckRoutePassword, "12345678", nullptr},
      {"password", CheckRoutePassword, "123456789",
       "9 characters long; the field holds 8"},
      {"password", CheckRoutePassword, "a\tb", "holds a control character"},
  };
  for (const auto& c : kCases) {
    std::string why;
    bool taken = c.check(c.text, &why);
    // The message is compared only for refusals; for a text that should be taken it is printed to
    // show what the rule objected to.
    if (!c.why) {
      EXPECT_TRUE(taken) << c.rule << " \"" << c.text << "\": " << why;
    } else {
      EXPECT_FALSE(taken) << c.rule << " \"" << c.text << "\"";
      EXPECT_EQ(why, c.why) << c.rule << " \"" << c.text << "\"";
    }
  }
}

TEST(FieldRules, Numbers) {
  // -1 can stand for a refusal because the range tested starts at 1. The last text has 20 digits
  // and is stopped by its length, before any conversion.
  const struct {
    const char* text;
    int64_t want;  // -1: refused
  } kCases[] = {{"1", 1},   {"24", 24}, {"007", 7},
                {"0", -1},  {"25", -1}, {"", -1},
                {" 3", -1}, {"3 ", -1}, {"+3", -1},
                {"-3", -1}, {"3x", -1}, {"99999999999999999999", -1}};
  for (const auto& c : kCases) {
    // Starts outside the range, so a rule that returned true without setting the value would fail
    // the comparison.
    int64_t value = -1;
    std::string why;
    bool taken = CheckNumber(c.text, 1, 24, &value, &why);
    EXPECT_EQ(taken, c.want >= 0) << c.text;
    if (taken) {
      EXPECT_EQ(value, c.want) << c.text;
    } else {
      EXPECT_EQ(why, "not a number from 1 to 24") << c.text;
    }
  }
}

}  // namespace
}  // namespace postlark
