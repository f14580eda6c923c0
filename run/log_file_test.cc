#include "run/log_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/fault_file_system.h"
#include "platform/host_file_system.h"
#include "platform/run_error.h"
#include "platform/temp_dir.h"
#include "support/text.h"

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

// Held (the scan pass), the lines reach the log together: at FlushLog
// (a batch's commit calls it before it writes what the lines tell of), at
// the next look at the log's name, or when the hold ends. A "!" line goes
// out at once, with the lines held before it.
TEST_F(RunReporterTest, HeldLinesGoOutTogetherAndWarningsAtOnce) {
  ASSERT_TRUE(reporter_.LogBegin(RunOptions{}, nullptr));
  std::string log = "\r\n" + Line('+', "Begin, Postlark 1.05");
  reporter_.HoldLog(true);
  reporter_.LogLine(':', "one");
  reporter_.LogLine(':', "two");
  EXPECT_EQ(t_.Read("PLK.LOG"), log);  // held
  reporter_.FlushLog();
  log += Line(':', "one") + Line(':', "two");
  EXPECT_EQ(t_.Read("PLK.LOG"), log);
  reporter_.LogLine(':', "three");
  reporter_.CheckLogFile();  // between batches
  log += Line(':', "three");
  EXPECT_EQ(t_.Read("PLK.LOG"), log);
  reporter_.LogLine(':', "four");
  reporter_.LogLine('!', "five");  // at once, after what was held
  log += Line(':', "four") + Line('!', "five");
  EXPECT_EQ(t_.Read("PLK.LOG"), log);
  reporter_.LogLine(':', "six");
  EXPECT_EQ(t_.Read("PLK.LOG"), log);
  reporter_.HoldLog(false);
  log += Line(':', "six");
  EXPECT_EQ(t_.Read("PLK.LOG"), log);
  reporter_.LogLine(':', "seven");  // unheld: at once
  log += Line(':', "seven");
  EXPECT_EQ(t_.Read("PLK.LOG"), log);
  reporter_.LogEnd();
  EXPECT_EQ(reporter_.write_error(), 0);
}

// A log whose writes fail at times, through the fault-injecting file
// system: `fail` makes the n-th write (or reopening of the log) fail.
class FailingLogTest : public RunReporterTest {
 protected:
  FailingLogTest() : faults_(fs_), faulty_(faults_, clock_, screen_) {
    faulty_.SetLogFile(t_ / "PLK.LOG");
  }
  std::string Kept(int error) {
    return Line('!', "The lines above could not be written at once (error " +
                         std::to_string(error) + ")");
  }
  FaultFileSystem faults_;
  RunReporter faulty_;
};

// A write that fails (a full disk) loses no line: they are kept, in order,
// and written with the next write that works, after them a "!" line with
// the error. write_error() tells the first error of the run; each failure
// gets its own "!" line.
TEST_F(FailingLogTest, LinesOfAFailedWriteGoWithTheNextThatWorks) {
  ASSERT_TRUE(faulty_.LogBegin(RunOptions{}, nullptr));  // write 1
  std::string log = "\r\n" + Line('+', "Begin, Postlark 1.05");
  faults_.Fail(FaultFileSystem::Call::kWrite, 2, kDiskWriteError);
  faulty_.LogLine(':', "one");  // fails
  EXPECT_EQ(t_.Read("PLK.LOG"), log);
  EXPECT_EQ(faulty_.write_error(), kDiskWriteError);
  // The log is opened again for the next line; that open fails too.
  faults_.Fail(FaultFileSystem::Call::kOpenToWrite, 2, kAccessDenied);
  faulty_.LogLine(':', "two");
  EXPECT_EQ(t_.Read("PLK.LOG"), log);
  faulty_.LogLine(':', "three");
  log += Line(':', "one") + Line(':', "two") + Kept(kDiskWriteError) +
         Line(':', "three");
  EXPECT_EQ(t_.Read("PLK.LOG"), log);
  // Another failure later, with another error: its own "!" line, and the
  // run's error stays the first.
  faults_.Fail(FaultFileSystem::Call::kWrite, faults_.count(
                   FaultFileSystem::Call::kWrite) + 1, kWriteProtected);
  faulty_.LogLine(':', "four");
  faulty_.LogEnd();
  log += Line(':', "four") + Kept(kWriteProtected) +
         Line('+', "End, Postlark 1.05") + "\r\n";
  EXPECT_EQ(t_.Read("PLK.LOG"), log);
  EXPECT_EQ(faulty_.write_error(), kDiskWriteError);
  EXPECT_EQ(faulty_.lost_lines(), 0u);
}

// While lines are held, a "!" line goes out at once also when the write of
// the lines before it failed: the next "!" line takes them all.
TEST_F(FailingLogTest, WarningsGoOutAtOnceAfterAFailedWrite) {
  ASSERT_TRUE(faulty_.LogBegin(RunOptions{}, nullptr));  // write 1
  std::string log = "\r\n" + Line('+', "Begin, Postlark 1.05");
  faulty_.HoldLog(true);
  faulty_.LogLine(':', "held");
  faults_.Fail(FaultFileSystem::Call::kWrite, 2, kDiskWriteError);
  faulty_.LogLine('!', "first warning");  // its write fails
  EXPECT_EQ(t_.Read("PLK.LOG"), log);
  faulty_.LogLine(':', "held again");
  EXPECT_EQ(t_.Read("PLK.LOG"), log);
  faulty_.LogLine('!', "second warning");
  log += Line(':', "held") + Line('!', "first warning") +
         Kept(kDiskWriteError) + Line(':', "held again") +
         Line('!', "second warning");
  EXPECT_EQ(t_.Read("PLK.LOG"), log);
  faulty_.HoldLog(false);
  faulty_.LogEnd();
  EXPECT_EQ(faulty_.write_error(), kDiskWriteError);
}

// A disk that is full for a while: every write fails (the open too, once
// the log was let go) until room is made. Handles of the log write
// through it only while `full_` is false.
class FullDiskFileSystem : public FileSystemWrapper {
 public:
  explicit FullDiskFileSystem(FileSystem& inner) : FileSystemWrapper(inner) {}
  std::unique_ptr<FileHandle> Open(std::string_view path, OpenMode mode,
                                   unsigned perms = kFileModeShared) override {
    if (full && mode != OpenMode::kRead)
      throw RunError(kDiskWriteError, std::string(path));
    return std::make_unique<Handle>(*this, inner().Open(path, mode, perms));
  }
  // A write fails while the disk is full; with `torn`, as a real disk
  // fills up, after its first half was written.
  bool full = false;
  bool torn = false;

 private:
  class Handle : public FileHandle {
   public:
    Handle(FullDiskFileSystem& fs, std::unique_ptr<FileHandle> inner)
        : fs_(fs), inner_(std::move(inner)) {}
    size_t Read(void* buf, size_t n) override { return inner_->Read(buf, n); }
    void Write(std::string_view data) override {
      if (fs_.full) {
        if (fs_.torn) inner_->Write(data.substr(0, data.size() / 2));
        throw RunError(kDiskWriteError, path());
      }
      inner_->Write(data);
    }
    void Seek(int64_t offset) override { inner_->Seek(offset); }
    int64_t Size() override { return inner_->Size(); }
    void Close() override { inner_->Close(); }
    std::optional<DirEntry> Stat() override { return inner_->Stat(); }
    const std::string& path() const override { return inner_->path(); }

   private:
    FullDiskFileSystem& fs_;
    std::unique_ptr<FileHandle> inner_;
  };
};

// A log on a disk that stays full keeps at most a few megabytes of lines:
// the rest are counted as lost, and the ones kept go out, whole and in
// order, once there is room.
TEST_F(RunReporterTest, FullDiskKeepsAFewMegabytesAndCountsTheRest) {
  FullDiskFileSystem disk(fs_);
  RunReporter reporter(disk, clock_, screen_);
  reporter.SetLogFile(t_ / "PLK.LOG");
  ASSERT_TRUE(reporter.LogBegin(RunOptions{}, nullptr));
  disk.full = true;
  const std::string filler(1000, 'x');
  constexpr int kLines = 6000;  // about 6 MB
  for (int n = 0; n < kLines; ++n)
    reporter.LogLine(':', std::to_string(n) + " " + filler);
  EXPECT_EQ(reporter.write_error(), kDiskWriteError);
  EXPECT_GT(reporter.lost_lines(), 0u);
  disk.full = false;
  reporter.LogLine(':', "room again");
  reporter.LogEnd();
  std::vector<std::string> lines = SplitTextLines(t_.Read("PLK.LOG"));
  // The opening lines, the kept lines, the "!" line, the last lines.
  ASSERT_GE(lines.size(), 6u);
  const size_t kept = lines.size() - 6;
  EXPECT_EQ(kept + reporter.lost_lines(), static_cast<size_t>(kLines));
  EXPECT_LE(kept * (filler.size() + 32), size_t{5} << 20);
  for (size_t n = 0; n < kept; ++n)
    ASSERT_EQ(lines[2 + n],
              FormatLogLine(':', clock_.Now(),
                            std::to_string(n) + " " + filler))
        << n;
  EXPECT_EQ(lines[2 + kept] + "\r\n",
            Line('!', "The lines above could not be written at once "
                      "(error 101)"));
  EXPECT_EQ(lines[3 + kept] + "\r\n", Line(':', "room again"));
}

// A disk that fills up in the middle of a write takes the first part of
// it before the write fails. The lines written again later must still be
// lines of their own: a kept line run together with the torn part before
// it (": 05 Mar 14:02:09 POSTLR: 05 Mar ...") is no line a reader of the
// log finds.
TEST_F(RunReporterTest, WriteTornByAFullDiskLeavesWholeLinesAfterIt) {
  FullDiskFileSystem disk(fs_);
  RunReporter reporter(disk, clock_, screen_);
  reporter.SetLogFile(t_ / "PLK.LOG");
  ASSERT_TRUE(reporter.LogBegin(RunOptions{}, nullptr));
  disk.full = disk.torn = true;
  reporter.LogLine(':', "torn by the full disk");
  disk.full = false;
  reporter.LogLine(':', "after");
  reporter.LogEnd();
  const std::string kept =
      FormatLogLine('!', clock_.Now(),
                    "The lines above could not be written at once (error "
                    "101)");
  std::vector<std::string> lines = SplitTextLines(t_.Read("PLK.LOG"));
  EXPECT_NE(std::find(lines.begin(), lines.end(), kept), lines.end())
      << t_.Read("PLK.LOG");
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      FormatLogLine(':', clock_.Now(),
                                    "torn by the full disk")),
            lines.end())
      << t_.Read("PLK.LOG");
  EXPECT_EQ(reporter.write_error(), kDiskWriteError);
}

}  // namespace
}  // namespace postlark
