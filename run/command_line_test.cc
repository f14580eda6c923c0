/*
 * Checks the parser and the parameter check separately, mostly through tables of argument lists
 * with the expected outcome. Parse hides the index argument, which matters only to /TRACK, and
 * hands back the whole result so that a test can look at both the options and the error marks. The
 * usage table is tested by position, so moving a row in it shows up here.
 */
#include "run/command_line.h"

#include <gtest/gtest.h>

namespace postlark {
namespace {

// The index counts as present unless a test says otherwise, so /TRACK does not cut a parse short
// by accident.
ParsedCommandLine Parse(std::vector<std::string> args, bool index = true) {
  return ParseCommandLine(args, index);
}

TEST(CommandLine, SwitchesWithoutCase) {
  auto p = Parse({"/scan", "/Pack", "/MOVESNT", "/strip", "/recover"});
  EXPECT_TRUE(p.options.Scan);
  EXPECT_TRUE(p.options.Pack);
  EXPECT_TRUE(p.options.MoveSent);
  EXPECT_TRUE(p.options.Strip);
  EXPECT_TRUE(p.options.Recover);
  EXPECT_FALSE(p.options.Rec);  // /RECOVER is not REC=
  EXPECT_FALSE(p.options.Track);
}

// The 30 is what RunOptions holds when the parser stores no days, either because /CHKOLD stands
// last or because another switch follows it. "DAYS=0" and "DAYS=x" both end as 0 and differ only
// in bad_days.
TEST(CommandLine, ChkOldDays) {
  const struct {
    std::vector<std::string> args;
    int16_t days;
    bool bad;
  } kCases[] = {
      {{"/CHKOLD"}, 30, false},
      {{"/CHKOLD", "DAYS=7"}, 7, false},
      {{"/chkold", "days=12"}, 12, false},
      {{"/CHKOLD", "DAYS=x"}, 0, true},
      {{"/CHKOLD", "DAYS=0"}, 0, false},
      {{"/CHKOLD", "/PACK"}, 30, false},
      {{"/CHKOLD", "DAYS=99999"}, 0, true},
  };
  for (const auto& c : kCases) {
    auto p = Parse(c.args);
    EXPECT_TRUE(p.options.ChkOld);
    EXPECT_EQ(p.options.ChkOldDays, c.days) << c.args.back();
    EXPECT_EQ(p.bad_days, c.bad) << c.args.back();
  }
}

TEST(CommandLine, RecKeepsTheDirectoryAsTyped) {
  auto p = Parse({"REC=/home/Fido/Rcvd"});
  EXPECT_TRUE(p.options.Rec);
  EXPECT_EQ(p.options.RecDir, "/home/Fido/Rcvd");
  // The C++ escape stands for a single backslash, and the lower-case "rec" is matched while the
  // folder stays as typed.
  EXPECT_TRUE(Parse({"rec=C:\\RCVD"}).options.Rec);
  EXPECT_EQ(Parse({"rec=C:\\RCVD"}).options.RecDir, "C:\\RCVD");
}

TEST(CommandLine, TrackNeedsTheIndex) {
  EXPECT_TRUE(Parse({"/TRACK"}, true).options.Track);
  // Parsing ends at /TRACK, so the /PACK behind it is not read.
  auto p = Parse({"/TRACK", "/PACK"}, false);
  EXPECT_TRUE(p.track_without_index);
  EXPECT_FALSE(p.options.Track);
}

TEST(CommandLine, AnyOperation) {
  // An unknown word sets nothing in the parser; refusing it is left to CheckParameters.
  EXPECT_FALSE(AnyOperation(Parse({"/FOO"}).options));
  EXPECT_FALSE(AnyOperation(Parse({"/STRIP"}).options));
  EXPECT_FALSE(AnyOperation(Parse({"/CONFIG"}).options));
  EXPECT_TRUE(AnyOperation(Parse({"/STRIP", "/SCAN"}).options));
  EXPECT_TRUE(AnyOperation(Parse({"REC=x"}).options));
}

TEST(CommandLine, UsageTableOrder) {
  auto s = Switches();
  // Stops the test here if the table is too short, since s[8] would then be read past its end.
  ASSERT_GE(s.size(), 9u);
  EXPECT_STREQ(s[5].text, "/CHKOLD DAYS=<nn>");
  EXPECT_STREQ(s[8].text, "/CONFIG");
  // The help and version rows carry no text, which keeps them off the usage screen.
  for (size_t i = 9; i < s.size(); ++i) EXPECT_EQ(s[i].text, nullptr);
}

// A typo must not silently drop an operation (/TRAK /SCAN /PACK packed
// without tracking) or turn into a folder (/RECOVR as REC=).
TEST(CommandLine, CheckParameters) {
  // Pairs such as "-h /PAK" and "/PAK --help" pin down that the earlier parameter wins. "pack"
  // without its slash is no switch.
  const struct {
    std::vector<std::string> args;
    Request want;
    std::string parameter;
  } kCases[] = {
      {{}, Request::kRun, ""},
      {{"/TRACK", "/scan", "/Pack", "/MOVESNT", "/STRIP", "/RECOVER",
        "/COMPILE"},
       Request::kRun, ""},
      {{"/CHKOLD", "days=7"}, Request::kRun, ""},
      {{"/CHKOLD", "DAYS=x"}, Request::kRun, ""},  // logged, then dropped
      {{"REC=/home/fido/rcvd", "/PACK"}, Request::kRun, ""},
      {{"/PACK", "/CONFIG"}, Request::kRun, ""},
      {{"/TRAK", "/SCAN", "/PACK"}, Request::kUnknownOption, "/TRAK"},
      {{"/PAK"}, Request::kUnknownOption, "/PAK"},
      {{"/PACK", "DAYS=7"}, Request::kUnknownOption, "DAYS=7"},
      {{"/RECOVR"}, Request::kUnknownOption, "/RECOVR"},
      {{"/scan", "pack"}, Request::kUnknownOption, "pack"},
      {{"--help"}, Request::kHelp, ""},
      {{"-h", "/PAK"}, Request::kHelp, ""},
      {{"/PACK", "--version"}, Request::kVersion, ""},
      {{"/PAK", "--help"}, Request::kUnknownOption, "/PAK"},
      // REC= with nothing after the "=": received mail would have gone
      // into the working directory.
      {{"/PACK", "REC="}, Request::kRecWithoutFolder, "REC="},
      {{"rec=", "/PACK"}, Request::kRecWithoutFolder, "rec="},
      {{"REC=a=", "/PACK"}, Request::kRun, ""},
  };
  for (const auto& c : kCases) {
    ParameterCheck check = CheckParameters(c.args);
    // The whole argument list labels a failure, because the expected parameter is empty in many
    // cases.
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    EXPECT_EQ(check.request, c.want) << shown;
    EXPECT_EQ(check.parameter, c.parameter) << shown;
  }
}

}  // namespace
}  // namespace postlark
