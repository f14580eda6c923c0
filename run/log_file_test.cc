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

// Each line is appended to the log as it is then: after what another
// program wrote meanwhile, also when it emptied the log; a log that was
// removed (rotated away) is not created again by a line.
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

}  // namespace
}  // namespace postlark
