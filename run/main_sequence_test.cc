#include "run/main_sequence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "config/setup_file.h"
#include "platform/host_file_system.h"
#include "platform/temp_dir.h"
#include "support/text.h"

namespace postlark {
namespace {

// A working directory with a SETUP.PLD whose folders all lie inside it.
class RunTest : public ::testing::Test {
 protected:
  RunTest() : clock_({2026, 3, 5, 14, 2, 9, 0}), screen_(backend_) {
    t_.MakeDir("netmail");
    t_.MakeDir("bad");
    t_.MakeDir("out");
    t_.MakeDir("nodelist");
    setup_ = DefaultSetup(t_.path());
    setup_.NetmailDir = t_ / "netmail/";
    setup_.BadNetmailDir = t_ / "bad/";
    setup_.OutboundDir = t_ / "out/";
    setup_.NodelistDir = t_ / "nodelist/";
    setup_.Addresses[0] = "2:250/101";
    // Not a first run: the first-run notice has its own tests.
    t_.Write("postlark.dat", "--\"@#[ #\xF8\x87\r\n");
  }

  void WriteSetup() { SaveSetup(fs_, t_.path(), setup_); }

  int Run(std::vector<std::string> args) {
    return RunPostlark(fs_, clock_, screen_, args, {0, "Linux 6.1"},
                       t_.path());
  }

  // The log without its line ends.
  std::vector<std::string> Log() {
    return SplitTextLines(t_.Read("PLK.LOG"));
  }

  TempDir t_;
  HostFileSystem fs_;
  FixedClock clock_;
  ScriptedBackend backend_;
  Screen screen_;
  SetupRecord setup_;
};

TEST_F(RunTest, UsageScreenForNoOperation) {
  WriteSetup();
  for (auto args : std::vector<std::vector<std::string>>{
           {}, {"--help"}, {"-h"}, {"/STRIP"}}) {
    EXPECT_EQ(Run(args), 0);
  }
  EXPECT_FALSE(fs_.Exists(t_ / "PLK.LOG"));
}

// An unknown option, --help and --version answer before the format update
// or anything else looks at the working directory.
TEST_F(RunTest, RequestsChangeNothing) {
  WriteSetup();
  t_.Write("postlark.dat", std::string("--\"@@[ #\xF8\x87\r\n"));
  t_.Write("pack.pld", std::string(775, '\0'));
  const struct {
    std::vector<std::string> args;
    int code;
  } kCases[] = {
      {{"/PAK"}, kExitStopped},
      {{"/TRAK", "/SCAN", "/PACK"}, kExitStopped},
      {{"--help"}, 0},
      {{"--version"}, 0},
  };
  for (const auto& c : kCases) EXPECT_EQ(Run(c.args), c.code) << c.args[0];
  EXPECT_EQ(t_.Read("pack.pld").size(), 775u);
  EXPECT_FALSE(fs_.Exists(t_ / "PLK.LOG"));
}

// A misspelt folder used to scan nothing and end as a good run.
TEST_F(RunTest, MissingFolderStopsBeforeAnythingChanges) {
  setup_.NetmailDir = t_ / "netmial/";
  WriteSetup();
  t_.Write("netmial", "");  // not even a folder
  t_.Write("PLK.LOG", "");   // the stop is logged into an existing log
  EXPECT_EQ(Run({"/PACK"}), kExitStopped);
  EXPECT_EQ(Log(), (std::vector<std::string>{
                       "! 05 Mar 14:02:09 POSTLRK NetmailDir " +
                       t_ / "netmial/" +
                       " is not a directory: please check SETUP.PLD"}));
  setup_.NetmailDir = t_ / "netmail/";
  setup_.OutboundDir = t_ / "outbound/";
  WriteSetup();
  EXPECT_EQ(Run({"/PACK"}), kExitStopped);
  EXPECT_EQ(Run({"/MOVESNT"}), 0);  // needs no outbound
}

TEST_F(RunTest, LogLayoutOfARun) {
  WriteSetup();
  EXPECT_EQ(Run({"/CHKOLD", "DAYS=7", "/scan", "/MOVESNT"}), 0);
  EXPECT_EQ(Log(), (std::vector<std::string>{
                       "",
                       "+ 05 Mar 14:02:09 POSTLRK Begin, Postlark 1.05",
                       "> 05 Mar 14:02:09 POSTLRK op : SCAN activated",
                       "> 05 Mar 14:02:09 POSTLRK op : MOVESNT activated",
                       "> 05 Mar 14:02:09 POSTLRK op : CHKOLD activated",
                       "+ 05 Mar 14:02:09 POSTLRK MainZone is 2:*",
                       ": 05 Mar 14:02:09 POSTLRK Scanned 0 NetMails",
                       "+ 05 Mar 14:02:09 POSTLRK Performing /CHKOLD",
                       "+ 05 Mar 14:02:09 POSTLRK End, Postlark 1.05",
                       "",
                   }));
}

TEST_F(RunTest, BadDaysDropsChkOld) {
  WriteSetup();
  for (const char* days : {"DAYS=x", "DAYS=0", "DAYS=-3"}) {
    fs_.TryRemove(t_ / "PLK.LOG");
    EXPECT_EQ(Run({"/CHKOLD", days}), 0);
    auto log = Log();
    ASSERT_GE(log.size(), 6u);
    EXPECT_EQ(log[2], "> 05 Mar 14:02:09 POSTLRK op : CHKOLD activated");
    EXPECT_EQ(log[3],
              "! 05 Mar 14:02:09 POSTLRK Bad DAYS NUMBER in parameter line! "
              ":-(")
        << days;
    EXPECT_EQ(log[4], "! 05 Mar 14:02:09 POSTLRK Deactiving /CHKOLD");
    for (const auto& l : log) EXPECT_EQ(l.find("Performing"), std::string::npos);
  }
}

TEST_F(RunTest, CompileRunsAloneButLogsWhatWasAsked) {
  setup_.NodelistSegments.fill("");
  WriteSetup();
  EXPECT_EQ(Run({"/PACK", "/COMPILE"}), 0);
  auto log = Log();
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log[2], "> 05 Mar 14:02:09 POSTLRK op : PACK activated");
  EXPECT_EQ(log[3], "+ 05 Mar 14:02:09 POSTLRK MainZone is 2:*");
  EXPECT_EQ(log[4], "+ 05 Mar 14:02:09 POSTLRK End, Postlark 1.05");
}

TEST_F(RunTest, TrackWithoutIndexStops) {
  WriteSetup();
  t_.Write("PLK.LOG", "");
  EXPECT_EQ(Run({"/TRACK", "/PACK"}), kExitStopped);
  EXPECT_EQ(Log(), (std::vector<std::string>{
                       "! 05 Mar 14:02:09 POSTLRK NODELIST record "
                       "misconfigured... please check!"}));
  // With the index in place the run goes on.
  t_.Write("nodelist/NODELIST.PLD", "");
  EXPECT_EQ(Run({"/TRACK"}), 0);
}

// A SETUP.PLD of another size was deleted without a word: the sysop's
// configuration was lost.
TEST_F(RunTest, SetupOfAnotherSizeIsSetAsideAfterUse) {
  WriteSetup();
  std::string bytes = t_.Read("SETUP.PLD") + "x";
  t_.Write("SETUP.PLD", bytes);
  t_.Write("setup.bad", "an older one");
  EXPECT_EQ(Run({"/PACK"}), 0);
  EXPECT_FALSE(fs_.Exists(t_ / "SETUP.PLD"));
  EXPECT_EQ(t_.Read("SETUP.BAD"), bytes);
  EXPECT_FALSE(std::filesystem::exists(t_ / "setup.bad"));  // replaced
  std::vector<std::string> log = Log();
  EXPECT_EQ(std::count(log.begin(), log.end(),
                       "! 05 Mar 14:02:09 POSTLRK SETUP.PLD has 1528 bytes, "
                       "not 1527, renamed to SETUP.BAD"),
            1);
  EXPECT_NE(t_.Read("PLK.LOG").find("End, Postlark"), std::string::npos);
  // The next start finds no configuration and stops as without one.
  EXPECT_NE(Run({"/PACK"}), 0);
  EXPECT_EQ(t_.Read("SETUP.BAD"), bytes);
}

TEST_F(RunTest, MissingSetupStopsNonZero) {
  EXPECT_NE(Run({"/PACK"}), 0);
  EXPECT_FALSE(fs_.Exists(t_ / "SETUP.PLD"));
}

TEST_F(RunTest, ShortSetupIsARunTimeFailure) {
  t_.Write("SETUP.PLD", std::string(100, '\0'));
  EXPECT_EQ(Run({"/PACK"}), 100);
}

TEST_F(RunTest, LogFolderMissingStopsNonZero) {
  setup_.LogFile = t_ / "nolog/PLK.LOG";
  WriteSetup();
  int code = Run({"/PACK"});
  EXPECT_NE(code, 0);
  EXPECT_FALSE(fs_.Exists(t_ / "nolog"));
}

TEST_F(RunTest, ConfigOnlyAsFirstParameter) {
  WriteSetup();
  EXPECT_NE(Run({"/CONFIG", "/PACK"}), 0);  // the setup program's turn
  EXPECT_FALSE(fs_.Exists(t_ / "PLK.LOG"));
  EXPECT_EQ(Run({"/PACK", "/CONFIG"}), 0);
  EXPECT_NE(t_.Read("PLK.LOG").find("op : PACK activated"), std::string::npos);
}

TEST_F(RunTest, ConvertsAnOldRoutingTableAtStart) {
  WriteSetup();
  t_.Write("postlark.dat", std::string("--\"@@[ #\xF8\x87\r\n"));
  t_.Write("pack.pld", std::string(775 * 2, '\0'));
  EXPECT_EQ(Run({}), 0);  // even a run that shows the usage screen
  EXPECT_EQ(t_.Read("pack.pld").size(), 784u * 2);
  EXPECT_EQ(t_.Read("postlark.dat")[4], '#');
}

// Remembers whether any picture shown had a cell of the progress bar drawn
// (▓ or █ on row 19).
class BarWatchingBackend : public ScriptedBackend {
 public:
  void Present(const Screen& s) override {
    ScriptedBackend::Present(s);
    for (int c = 5; c <= 77; ++c)
      if (s.At(c, 19).ch == 178 || s.At(c, 19).ch == 219) bar_shown = true;
  }
  bool bar_shown = false;
};

TEST_F(RunTest, OnlyAScanPassDrawsTheProgressBar) {
  setup_.NodelistSegments.fill("");
  WriteSetup();
  const struct {
    std::vector<std::string> args;
    bool bar;
  } kCases[] = {
      {{"/COMPILE"}, false},
      {{"/CHKOLD"}, false},
      {{"/RECOVER"}, false},
      {{"/PACK"}, true},
      {{"/MOVESNT", "/CHKOLD"}, true},
  };
  for (const auto& c : kCases) {
    BarWatchingBackend backend;
    Screen screen(backend);
    EXPECT_EQ(RunPostlark(fs_, clock_, screen, c.args, {0, "Linux 6.1"},
                          t_.path()),
              0);
    EXPECT_EQ(backend.bar_shown, c.bar) << c.args[0];
  }
}

TEST(HeadlessRun, StatusLinesGoToTheEchoStream) {
  TempDir t;
  HostFileSystem fs;
  FixedClock clock({2026, 5, 5, 9, 7, 3, 0});
  HeadlessBackend backend;
  std::FILE* out = std::tmpfile();
  Screen screen(backend, out);
  SetupRecord setup = DefaultSetup(t.path());
  setup.Addresses[0] = "2:250/101";
  SaveSetup(fs, t.path(), setup);
  EXPECT_EQ(RunPostlark(fs, clock, screen, {"/RECOVER"}, {0, "Linux 6.1"},
                        t.path()),
            0);
  std::rewind(out);
  std::string text;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, out)) text.append(buf, n);
  std::fclose(out);
  EXPECT_NE(text.find(" 09:07:03 Starting up Postlark 1.05\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(" 09:07:03 Scanned 0 NetMails\n"), std::string::npos);
  EXPECT_NE(text.find(" 09:07:03 End.\n"), std::string::npos);
}

}  // namespace
}  // namespace postlark
