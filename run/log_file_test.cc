#include "run/log_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/host_file_system.h"
#include "platform/temp_dir.h"

namespace postlark {
namespace {

class RunReporterTest : public ::testing::Test {
 protected:
  RunReporterTest()
      : clock_({2026, 3, 5, 14, 2, 9, 0}),
        screen_(backend_),
        reporter_(fs_, clock_, screen_) {
    reporter_.SetLogFile(t_ / "PLK.LOG");
  }
  std::string Line(char mark, const std::string& text) {
    return FormatLogLine(mark, clock_.Now(), text) + "\r\n";
  }
  void Append(const std::string& text) {
    std::ofstream(t_ / "PLK.LOG", std::ios::binary | std::ios::app) << text;
  }

  TempDir t_;
  HostFileSystem fs_;
  FixedClock clock_;
  ScriptedBackend backend_;
  Screen screen_;
  RunReporter reporter_;
};

// Outside a run's opening and closing lines, each line is appended to the
// log as it is then: after what another program wrote meanwhile, also
// when it emptied the log; a log that was removed is not created again by
// such a line.
TEST_F(RunReporterTest, EachLineGoesToTheEndOfTheLogAsItIsThen) {
  // Only the opening lines create the log: a line before them is lost,
  // and the next line tries again.
  reporter_.LogLine(':', "lost");
  EXPECT_FALSE(std::filesystem::exists(t_ / "PLK.LOG"));
  Append("begin\r\n");
  reporter_.LogLine(':', "first");
  Append("other\r\n");
  reporter_.LogLine('!', "second");
  EXPECT_EQ(t_.Read("PLK.LOG"), "begin\r\n" + Line(':', "first") +
                                    "other\r\n" + Line('!', "second"));
  std::filesystem::resize_file(t_ / "PLK.LOG", 0);
  reporter_.LogLine(':', "third");
  EXPECT_EQ(t_.Read("PLK.LOG"), Line(':', "third"));
  std::filesystem::rename(t_ / "PLK.LOG", t_ / "PLK.OLD");
  reporter_.LogLine(':', "fourth");
  EXPECT_FALSE(std::filesystem::exists(t_ / "PLK.LOG"));
  EXPECT_EQ(t_.Read("PLK.OLD"), Line(':', "third"));
}

// A flow-file line holding ESC sequences or a CR LF wrote them into the
// log as they were: a forged log line, or a terminal recoloured by `cat`.
TEST(LogSafeText, ControlBytesFromOutsideAreShownEscaped) {
  const struct {
    std::string text, want;
  } kCases[] = {
      {"plain text", "plain text"},
      {"a\x01" "b", "a\\x01b"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"forged\r\n! 05 Mar 14:02:09 POSTLRK x", "forged\\x0D\\x0A! 05 Mar 14:02:09 POSTLRK x"},
      {"\x1b[31mred", "\\x1B[31mred"},
      {"del\x7f", "del\\x7F"},
      {"tab\there", "tab\\x09here"},
      // Letters of CP437 and CP866 stay as they are.
      {"\x80\x8e\xe0\xff", "\x80\x8e\xe0\xff"},
      // The sweep's own triangle between a flow file and its address.
      {"00fa0065.hlo =\x10 2:250/101.0", "00fa0065.hlo =\x10 2:250/101.0"},
      {"C:\\FILES\\A.ZIP", "C:\\FILES\\A.ZIP"},
  };
  for (const auto& c : kCases) EXPECT_EQ(LogSafeText(c.text), c.want) << c.want;
}

TEST_F(RunReporterTest, LogLinesCarryNoControlBytes) {
  Append("begin\r\n");
  reporter_.LogLine('!', "^/in/a\r\nb\x01 doesn't exist... please check!");
  EXPECT_EQ(t_.Read("PLK.LOG"),
            "begin\r\n" + FormatLogLine('!', clock_.Now(), "") +
                "^/in/a\\x0D\\x0Ab\\x01 doesn't exist... please check!\r\n");
}

// Within a run the log stays open, and each line still lands at the end of
// the file as it is then, whole: after what another program appended,
// also when it emptied the log.
TEST_F(RunReporterTest, OpenLogTakesEachLineAtItsEnd) {
  Append("before the run\r\n");
  RunOptions o;
  o.Pack = true;
  ASSERT_TRUE(reporter_.LogBegin(o, nullptr));
  std::string begin = "\r\n" + Line('+', "Begin, Postlark 1.05") +
                      Line('>', "op : PACK activated");
  reporter_.LogLine(':', "first");
  Append("binkd line\r\n");
  reporter_.LogLine(':', "second");
  EXPECT_EQ(t_.Read("PLK.LOG"), "before the run\r\n" + begin +
                                    Line(':', "first") + "binkd line\r\n" +
                                    Line(':', "second"));
  std::filesystem::resize_file(t_ / "PLK.LOG", 0);
  reporter_.LogLine(':', "third");
  reporter_.LogEnd();
  EXPECT_EQ(t_.Read("PLK.LOG"),
            Line(':', "third") + Line('+', "End, Postlark 1.05") + "\r\n");
  // After the closing lines the log is no longer held.
  std::filesystem::remove(t_ / "PLK.LOG");
  reporter_.LogLine(':', "after the end");
  EXPECT_FALSE(std::filesystem::exists(t_ / "PLK.LOG"));
}

// A log rotated away during the run, renamed or removed: every line written
// before the next look at the name is whole in the old file, and from then
// on the lines go to a fresh log under the configured name.
TEST_F(RunReporterTest, RotatedLogGetsTheNextLinesInAFreshFile) {
  for (bool removed : {false, true}) {
    SCOPED_TRACE(removed ? "removed" : "renamed");
    std::filesystem::remove(t_ / "PLK.LOG");
    std::filesystem::remove(t_ / "PLK.1");
    ASSERT_TRUE(reporter_.LogBegin(RunOptions{}, nullptr));
    reporter_.LogLine(':', "one");
    reporter_.CheckLogFile();  // unchanged: the same file goes on
    reporter_.LogLine(':', "two");
    if (removed) {
      // A second name keeps the removed file readable for the test.
      std::filesystem::create_hard_link(t_ / "PLK.LOG", t_ / "PLK.1");
      std::filesystem::remove(t_ / "PLK.LOG");
    } else {
      std::filesystem::rename(t_ / "PLK.LOG", t_ / "PLK.1");
    }
    reporter_.LogLine(':', "three");  // before the look: the old file
    reporter_.CheckLogFile();
    EXPECT_FALSE(std::filesystem::exists(t_ / "PLK.LOG"));  // not yet
    reporter_.LogLine(':', "four");
    reporter_.LogEnd();
    std::string begin = "\r\n" + Line('+', "Begin, Postlark 1.05");
    EXPECT_EQ(t_.Read("PLK.1"), begin + Line(':', "one") + Line(':', "two") +
                                    Line(':', "three"));
    EXPECT_EQ(t_.Read("PLK.LOG"), Line(':', "four") +
                                      Line('+', "End, Postlark 1.05") +
                                      "\r\n");
  }
}

// The closing lines go to a fresh log when the old one went away after the
// last look at its name.
TEST_F(RunReporterTest, ClosingLinesFollowARotation) {
  ASSERT_TRUE(reporter_.LogBegin(RunOptions{}, nullptr));
  std::filesystem::rename(t_ / "PLK.LOG", t_ / "PLK.1");
  reporter_.LogEnd();
  EXPECT_EQ(t_.Read("PLK.1"), "\r\n" + Line('+', "Begin, Postlark 1.05"));
  EXPECT_EQ(t_.Read("PLK.LOG"),
            Line('+', "End, Postlark 1.05") + "\r\n");
}

// Held, a message's lines reach the log together: before the run's next
// change to the disk (the file system's before-change hook), at the next
// look at the log's name, or when the hold ends; never after the change
// they describe. The log's own writes do not call the hook.
TEST_F(RunReporterTest, HeldLinesGoOutBeforeTheNextChange) {
  ASSERT_TRUE(reporter_.LogBegin(RunOptions{}, nullptr));
  const std::string begin = "\r\n" + Line('+', "Begin, Postlark 1.05");
  std::vector<std::string> log_at_change;
  fs_.SetBeforeChange([&] {
    reporter_.FlushLog();
    log_at_change.push_back(t_.Read("PLK.LOG"));
  });
  reporter_.HoldLog(true);
  reporter_.LogLine(':', "one");
  reporter_.LogLine(':', "two");
  EXPECT_EQ(t_.Read("PLK.LOG"), begin);  // held
  fs_.WriteFile(t_ / "packet", "bytes");  // a change: the lines go first
  ASSERT_FALSE(log_at_change.empty());
  EXPECT_EQ(log_at_change.front(), begin + Line(':', "one") + Line(':', "two"));
  reporter_.LogLine(':', "three");
  reporter_.CheckLogFile();  // between messages
  EXPECT_EQ(t_.Read("PLK.LOG"),
            begin + Line(':', "one") + Line(':', "two") + Line(':', "three"));
  reporter_.LogLine(':', "four");
  reporter_.HoldLog(false);
  reporter_.LogLine(':', "five");  // unheld: at once
  EXPECT_EQ(t_.Read("PLK.LOG"), begin + Line(':', "one") + Line(':', "two") +
                                    Line(':', "three") + Line(':', "four") +
                                    Line(':', "five"));
  fs_.SetBeforeChange(nullptr);
  reporter_.LogEnd();
}

}  // namespace
}  // namespace postlark
