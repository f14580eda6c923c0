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

}  // namespace
}  // namespace postlark
