/*
 * Tests the failure handler at two levels. Bed calls FailureHandler directly on a hand-made
 * context with a scripted screen and a recorded log. FailingRun goes through RunPostlark with a
 * saved setup and an outbound folder that refuses writes, then reads the log file, standard error
 * and the netmail folder. Both rely on RefusingFileSystem to raise a chosen error for a chosen
 * path, and both use a fixed clock.
 */
#include "run/failure.h"

#include <gtest/gtest.h>

#include "config/setup_file.h"
#include "msgbase/msg_header.h"
#include "platform/host_file_system.h"
#include "platform/refusing_file_system.h"
#include "platform/run_error.h"
#include "platform/temp_dir.h"
#include "run/author_report.h"
#include "run/main_sequence.h"
#include "support/text.h"

namespace postlark {
namespace {

using Lines = std::vector<std::string>;

// The subjects of the messages in a folder, in directory order.
Lines Subjects(FileSystem& fs, const std::string& dir) {
  Lines out;
  for (const auto& e : fs.Find(dir + "*.msg", 0))
    out.push_back(DecodeMsgHeader(fs.ReadFile(dir + e.name)).Subject);
  return out;
}

// Members are built in the order they are declared, so backend must stay above screen, and
// everything ctx is given must stay above ctx.
struct Bed {
  Bed() : screen(backend), ctx(fs, clock, reporter, screen) {
    t.MakeDir("netmail");
    ctx.StartDir = t.path() + "/";
    ctx.setup.NetmailDir = t / "netmail/";
    ctx.setup.SysopName = "Joe Sysop";
    ctx.setup.SystemName = "Lark BBS";
    ctx.setup.Addresses[0] = "2:250/101.0";
  }
  TempDir t;
  RefusingFileSystem fs;
  FixedClock clock{LocalTime{1997, 1, 3, 12, 0, 0, 0}};
  RecordingReporter reporter;
  ScriptedBackend backend;
  Screen screen;
  RunContext ctx;
};

TEST(FailureHandler, ErrorScreenReportLogLineAndExitCode) {
  Bed b;
  // No path is passed, so the expected "!" line ends right after the number, without an " on ".
  EXPECT_EQ(FailureHandler(b.ctx, 2), 2);
  const struct {
    int row;
    const char* text;
    uint8_t attr;
  } kRows[] = {{7, " Error Code : 2 ", Attr(kLightRed, kBlack)},
               {8, " Please Contact wren Taskel! NOW!", Attr(kGreen, kBlack)},
               {9, " Notifying wren Taskel...", Attr(kWhite, kBlack)}};
  // Only as many characters as the wanted text has are compared, starting at the second one of the
  // row.
  for (const auto& r : kRows) {
    std::string want = r.text;
    EXPECT_EQ(b.screen.RowText(r.row).substr(1, want.size()), want);
    EXPECT_EQ(b.screen.At(2, r.row).attr, r.attr) << r.row;
  }
  EXPECT_EQ(b.backend.beeps, 3);
  // The order matters: the line about the report is logged while it is written, before the handler
  // adds its own "!" line.
  EXPECT_EQ(b.reporter.log,
            (std::vector<LoggedLine>{{'#', " Writing a MSG to wren taskel"},
                                     {'!', " Error Code : 2"}}));
  EXPECT_EQ(Subjects(b.fs, b.ctx.setup.NetmailDir), Lines{"Error..."});
}

// The pairs sit on both sides of the limits: 255 is passed on, while 256, 0 and -3 become 1.
TEST(FailureHandler, ExitCodeIsTheErrorNumberWhenItFits) {
  const struct {
    int error, code;
  } kCases[] = {{2, 2}, {101, 101}, {203, 203}, {255, 255}, {256, 1}, {0, 1},
                {-3, 1}};
  for (const auto& c : kCases) {
    // A new Bed for each case keeps the report of one error out of the netmail folder of the next.
    Bed b;
    EXPECT_EQ(FailureHandler(b.ctx, c.error), c.code) << c.error;
  }
}

TEST(FailureHandler, FailureWhileReportingEndsWithThatNumber) {
  Bed b;
  // The report is written into this folder, so the refusal makes the handler fail a second time,
  // inside its own try block.
  b.fs.refuse = {{b.t / "netmail/", kAccessDenied}};
  ::testing::internal::CaptureStderr();
  int code = FailureHandler(b.ctx, 101);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, kAccessDenied);
  EXPECT_NE(err.find("Runtime error 5"), std::string::npos) << err;
  // The handler returned from its catch block, before the line for the first error could be
  // logged.
  EXPECT_FALSE(b.reporter.Logged('!', " Error Code : 101"));
  EXPECT_EQ(Subjects(b.fs, b.ctx.setup.NetmailDir), Lines{});
}

// A whole headless run whose packet cannot be written.
class FailingRun : public ::testing::Test {
 protected:
  // The setup is saved to disk because RunPostlark is given only the folder and not a SetupRecord.
  // The folders, the setup and the message are all in place before any run starts.
  FailingRun() : clock_({1997, 1, 3, 12, 0, 0, 0}), screen_(backend_) {
    for (const char* d : {"netmail", "bad", "out", "nodelist"}) t_.MakeDir(d);
    SetupRecord setup = DefaultSetup(t_.path());
    setup.NetmailDir = t_ / "netmail/";
    setup.BadNetmailDir = t_ / "bad/";
    setup.OutboundDir = t_ / "out/";
    setup.NodelistDir = t_ / "nodelist/";
    setup.Addresses[0] = "2:250/101";
    SaveSetup(fs_, t_.path(), setup);
    t_.Write("postlark.dat", "--\"@#[ #\xF8\x87\r\n");
    MsgHeader h;
    h.From = "Joe Sysop";
    h.To = "Al Peer";
    h.Subject = "Hello";
    // Net 250 and node 7 decide the name of the busy file the tests look for: 250 is 00fa and 7 is
    // 0007 in hexadecimal, so it is 00fa0007.bsy.
    h.DestNet = 250;
    h.DestNode = 7;
    h.OrigNet = 250;
    h.OrigNode = 101;
    h.Attribute = kMsgPrivate | kMsgKillSent;
    // The closing NUL is added as a char, since at the end of a string literal it would be lost
    // when the literal is appended.
    t_.Write("netmail/1.msg", EncodeMsgHeader(h) +
                                  "\x01INTL 2:250/7 2:250/101\rHi\r" + '\0');
    // Only the outbound folder refuses, so the run fails on the packet while the report can still
    // be written to the netmail folder.
    fs_.refuse = {{t_ / "out/", kDiskWriteError}};
  }

  // May be called more than once in a test: the folders keep what the earlier run left, while
  // stderr_ holds the output of the latest run only.
  int Run() {
    ::testing::internal::CaptureStderr();
    int code = RunPostlark(fs_, clock_, screen_, {"/PACK"},
                           {0, "Linux 6.1"}, t_.path());
    stderr_ = ::testing::internal::GetCapturedStderr();
    return code;
  }

  TempDir t_;
  RefusingFileSystem fs_;
  FixedClock clock_;
  HeadlessBackend backend_;
  Screen screen_;
  std::string stderr_;
};

TEST_F(FailingRun, ReportsOnStderrLogsAndExitsWithTheErrorNumber) {
  EXPECT_EQ(Run(), kDiskWriteError);
  // The blank before the line end marks the error screen's own line. The handler's second line,
  // checked below, has " on " and the path there, and appears because the backend is headless.
  EXPECT_NE(stderr_.find(" Error Code : 101 \n"), std::string::npos)
      << stderr_;
  EXPECT_NE(stderr_.find(" Please Contact wren Taskel! NOW!\n"),
            std::string::npos);
  EXPECT_NE(stderr_.find(" Error Code : 101 on " + t_ / "out/00fa0007.bsy" +
                         "\n"),
            std::string::npos)
      << stderr_;
  std::string log = t_.Read("PLK.LOG");
  // The log names the file that failed, not only the number.
  EXPECT_NE(log.find("POSTLRK  Error Code : 101 on " + t_ / "out/00fa0007.bsy" +
                     "\r\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.substr(0, 2), "\r\n");
  // The message that could not be packed is still there, beside the report.
  Lines subjects = Subjects(fs_, t_ / "netmail/");
  // Find returns the files in directory order, which is not fixed, so the subjects are sorted
  // before they are compared.
  std::sort(subjects.begin(), subjects.end());
  EXPECT_EQ(subjects, (Lines{"Error...", "Hello"}));
}

// An outbound that stays unwritable wrote one more report to the author
// on every cron run. While a report of the same error waits, none is
// added; another error gets its own.
TEST_F(FailingRun, OneReportWhileTheFirstWaits) {
  EXPECT_EQ(Run(), kDiskWriteError);
  // "Hello" is still unsent after the first run, so the second one meets the same refusal.
  EXPECT_EQ(Run(), kDiskWriteError);
  Lines subjects = Subjects(fs_, t_ / "netmail/");
  std::sort(subjects.begin(), subjects.end());
  EXPECT_EQ(subjects, (Lines{"Error...", "Hello"}));
  std::string log = t_.Read("PLK.LOG");
  EXPECT_NE(log.find("POSTLRK  A report of error 101 still waits in " +
                     t_ / "netmail/" + ", no other written\r\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.rfind("POSTLRK  Error Code : 101 on "), log.find("Error Code"));
  // A different error number for the same folder: the waiting report of 101 does not cover it. The
  // folder then holds "Hello" and one report for each of the two errors.
  fs_.refuse = {{t_ / "out/", kWriteProtected}};
  EXPECT_EQ(Run(), kWriteProtected);
  EXPECT_EQ(Subjects(fs_, t_ / "netmail/").size(), 3u);
}

// Reports of other errors, and a report already sent, do not hold back a
// new one.
TEST(ErrorReportWaiting, OnlyAnUnsentReportOfTheSameError) {
  Bed b;
  ReportToAuthor(b.ctx, ReportKind::kErrorReport, 5);
  EXPECT_TRUE(ErrorReportWaiting(b.ctx, 5));
  // 50 begins with the digit 5, so this fails if the numbers are compared by their first
  // characters only.
  EXPECT_FALSE(ErrorReportWaiting(b.ctx, 50));
  EXPECT_FALSE(ErrorReportWaiting(b.ctx, 2));
  auto files = b.fs.Find(b.t / "netmail/*.msg", 0);
  ASSERT_EQ(files.size(), 1u);
  std::string name = "netmail/" + files[0].name;
  std::string bytes = b.t.Read(name);
  // Sets the sent bit directly in the stored header, so the test needs no packing run to get a
  // sent report.
  bytes[kMsgAttributeOffset] |= kMsgSent;
  b.t.Write(name, bytes);
  EXPECT_FALSE(ErrorReportWaiting(b.ctx, 5));
}

TEST_F(FailingRun, FailedReportEndsWithItsOwnNumber) {
  // Added to the outbound refusal, not in place of it: the run first fails with 101, then the
  // report fails with the error that becomes the exit code.
  fs_.refuse.push_back({t_ / "netmail/", kAccessDenied});
  EXPECT_EQ(Run(), kAccessDenied);
  // The first error is still shown, because the error screen is drawn before the report is tried.
  EXPECT_NE(stderr_.find(" Error Code : 101 \n"), std::string::npos);
  // The refused folder can still be listed and read, which shows that no report was left in it.
  EXPECT_EQ(Subjects(fs_, t_ / "netmail/"), Lines{"Hello"});
}

}  // namespace
}  // namespace postlark
