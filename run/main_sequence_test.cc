#include "run/main_sequence.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "config/setup_file.h"
#include "msgbase/msg_header.h"
#include "msgbase/msg_test_support.h"
#include "netmail/busy_flag.h"
#include "netmail/pack_journal.h"
#include "nodelist/node_record_format.h"
#include "platform/fault_file_system.h"
#include "platform/host.h"
#include "platform/host_file_system.h"
#include "platform/temp_dir.h"
#include "screen/key_script.h"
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
  setup_.NodelistSegments[0] = "NODELIST";
  WriteSetup();
  t_.Write("nodelist/NODELIST.001", "Zone,2\r\n");
  EXPECT_EQ(Run({"/PACK", "/COMPILE"}), 0);
  auto log = Log();
  ASSERT_EQ(log.size(), 7u);
  EXPECT_EQ(log[2], "> 05 Mar 14:02:09 POSTLRK op : PACK activated");
  EXPECT_EQ(log[3], "+ 05 Mar 14:02:09 POSTLRK MainZone is 2:*");
  EXPECT_EQ(log[4], "# 05 Mar 14:02:09 POSTLRK Compiling " +
                        (t_ / "nodelist/NODELIST.001"));
  EXPECT_EQ(log[5], "+ 05 Mar 14:02:09 POSTLRK End, Postlark 1.05");
}

// A /COMPILE that left a configured segment out, or replaced no index,
// ended as a good run: a cron job could not tell.
TEST_F(RunTest, CompileWithoutEverySegmentExits65) {
  const struct {
    const char* what;
    std::vector<std::string> segments;
    int code;
  } kCases[] = {
      {"every segment read", {"NODELIST", "NET2"}, 0},
      {"one missing", {"NODELIST", "MISSING"}, kExitSegmentFailed},
      {"one without a node", {"EMPTY", "NODELIST"}, kExitSegmentFailed},
      {"none read", {"MISSING", "EMPTY"}, kExitSegmentFailed},
      {"none configured", {}, kExitSegmentFailed},
  };
  t_.Write("nodelist/NODELIST.001", "Zone,2\r\n");
  t_.Write("nodelist/NET2.001", "Zone,2\r\nHost,5\r\n");
  t_.Write("nodelist/EMPTY.001", ";A comment\r\n");
  for (const auto& c : kCases) {
    setup_.NodelistSegments.fill("");
    std::copy(c.segments.begin(), c.segments.end(),
              setup_.NodelistSegments.begin());
    WriteSetup();
    EXPECT_EQ(Run({"/COMPILE"}), c.code) << c.what;
  }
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
  // The next start finds no configuration and opens the setup program, as
  // without one (left here without saving).
  QueueScript(backend_, "<Esc><Enter>n");
  EXPECT_EQ(Run({"/PACK"}), 0);
  EXPECT_EQ(backend_.next_key, backend_.keys.size());
  EXPECT_FALSE(fs_.Exists(t_ / "SETUP.PLD"));
  EXPECT_EQ(t_.Read("SETUP.BAD"), bytes);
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
  const std::string before = t_.Read("SETUP.PLD");
  // The setup program: Esc selects "Quit to Dos", Enter opens the quit
  // dialog, "n" quits without saving.
  QueueScript(backend_, "<Esc><Enter>n");
  EXPECT_EQ(Run({"/CONFIG", "/PACK"}), 0);
  EXPECT_EQ(backend_.next_key, backend_.keys.size());
  EXPECT_FALSE(fs_.Exists(t_ / "PLK.LOG"));
  EXPECT_EQ(t_.Read("SETUP.PLD"), before);
  EXPECT_EQ(Run({"/PACK", "/CONFIG"}), 0);
  EXPECT_NE(t_.Read("PLK.LOG").find("op : PACK activated"), std::string::npos);
}

TEST_F(RunTest, NoSetupOnATerminalOpensTheSetupFromTheDefaults) {
  QueueScript(backend_, "<Esc><Enter>y");
  EXPECT_EQ(Run({"/PACK"}), 0);
  EXPECT_EQ(backend_.beeps, 3);
  // Saved from the defaults of this folder; the run itself did not start.
  SetupRecord saved = LoadSetup(fs_, t_.path());
  EXPECT_EQ(saved.LogFile, t_ / "PLK.LOG");
  EXPECT_EQ(saved.NetmailDir, t_.path() + "/");
  EXPECT_FALSE(fs_.Exists(t_ / "PLK.LOG"));
}

TEST_F(RunTest, SetupWhoseTerminalHangsUpEndsNonZeroWithoutSaving) {
  backend_.hang_up_when_empty = true;
  QueueScript(backend_, "<Esc><Enter>");  // at the quit dialog
  EXPECT_EQ(Run({"/CONFIG"}), 1);
  EXPECT_FALSE(fs_.Exists(t_ / "SETUP.PLD"));
}

TEST_F(RunTest, SetupNeedsATerminalOf80By25) {
  // Headless (as from cron), or a terminal too small: a stop, non-zero,
  // nothing written, for /CONFIG and for a run without SETUP.PLD.
  HeadlessBackend headless;
  Screen headless_screen(headless);
  for (auto args : std::vector<std::vector<std::string>>{{"/CONFIG"},
                                                         {"/PACK"}}) {
    EXPECT_NE(RunPostlark(fs_, clock_, headless_screen, args,
                          {0, "Linux 6.1"}, t_.path()),
              0);
    backend_.fits = false;
    EXPECT_NE(Run(args), 0);
    EXPECT_EQ(backend_.next_key, 0u);  // no key was read
  }
  EXPECT_EQ(fs_.Find(t_ / "*", kAttrAny).size(), 5u);  // the fixture's own
  EXPECT_FALSE(fs_.Exists(t_ / "SETUP.PLD"));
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
  setup_.NodelistSegments[0] = "NODELIST";
  WriteSetup();
  t_.Write("nodelist/NODELIST.001", "Zone,2\r\n");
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

// A working folder in `t` as a run of 2:250/101 finds it: netmail/,
// bad/ and out/, and its setup.
void LayWorkingFolder(FileSystem& fs, const TempDir& t) {
  for (const char* d : {"netmail", "bad", "out"}) t.MakeDir(d);
  SetupRecord setup = DefaultSetup(t.path());
  setup.NetmailDir = t / "netmail/";
  setup.BadNetmailDir = t / "bad/";
  setup.OutboundDir = t / "out/";
  setup.Addresses[0] = "2:250/101";
  SaveSetup(fs, t.path(), setup);
}

// Netmail `n`.msg from Alice to Bob at 2:250/`node`, subject "Number n",
// with `attribute` and the text line `text`.
void PutNetmail(const TempDir& t, int n, uint16_t attribute, int node,
                const std::string& text) {
  MsgHeader h;
  h.From = "Alice";
  h.To = "Bob";
  h.Subject = "Number " + std::to_string(n);
  h.Attribute = attribute;
  t.Write("netmail/" + std::to_string(n) + ".msg",
          MsgBytes(h, "\x01INTL 2:250/" + std::to_string(node) +
                          " 2:250/101\r" + text + "\r"));
}

// Renames the log away (as logrotate does) when the pass opens the
// message `rotate_at` for reading.
class RotatingFileSystem : public HostFileSystem {
 public:
  std::unique_ptr<FileHandle> Open(std::string_view path, OpenMode mode,
                                   unsigned perms) override {
    if (mode == OpenMode::kRead && !rotate_at.empty() &&
        BaseName(path) == rotate_at) {
      rotate_at.clear();
      std::filesystem::rename(log, log + ".1");
    }
    return HostFileSystem::Open(path, mode, perms);
  }
  std::string rotate_at;
  std::string log;
};

// A log rotated away in the middle of a pass loses no line and tears none:
// the old file and the fresh one together hold the log of the same run
// without the rotation. The batch being read when the log went keeps the
// old file (its lines go out before its commit); the fresh one starts with
// the first line after the commit.
TEST(RotatedLog, NoLineLostOrTornAndTheNextBatchInAFreshLog) {
  auto run = [](const std::string& rotate_at) {
    TempDir t;
    RotatingFileSystem fs;
    FixedClock clock({2026, 3, 5, 14, 2, 9, 0});
    ScriptedBackend backend;
    Screen screen(backend);
    LayWorkingFolder(fs, t);
    t.Write("postlark.dat", "--\"@#[ #\xF8\x87\r\n");
    for (int n = 2; n <= 4; ++n)
      PutNetmail(t, n, kMsgPrivate | kMsgKillSent, n, "Text");
    fs.log = t / "PLK.LOG";
    fs.rotate_at = rotate_at;
    EXPECT_EQ(RunPostlark(fs, clock, screen, {"/PACK"}, {0, "Linux 6.1"},
                          t.path()),
              0);
    // The logs of the two runs name their own folders.
    auto text = [&](const std::string& name) {
      std::string s =
          std::filesystem::exists(t / name) ? t.Read(name) : std::string();
      for (size_t at; (at = s.find(t.path())) != std::string::npos;)
        s.replace(at, t.path().size(), "T");
      return s;
    };
    return std::pair{text("PLK.LOG"), text("PLK.LOG.1")};
  };
  auto [whole, none] = run("");
  EXPECT_EQ(none, "");
  auto [fresh, old] = run("3.msg");
  EXPECT_EQ(old + fresh, whole);
  EXPECT_TRUE(
      fresh.starts_with(": 05 Mar 14:02:09 POSTLRK Scanned 3 NetMails\r\n"))
      << fresh;
  EXPECT_NE(old.find("Detected a Msg/Uns => 4.msg"), std::string::npos);
}

// A handle that keeps the text of every write made through it.
class RecordingFile : public FileHandle {
 public:
  RecordingFile(std::unique_ptr<FileHandle> file,
                std::vector<std::string>* writes)
      : file_(std::move(file)), writes_(writes) {}
  size_t Read(void* buf, size_t n) override { return file_->Read(buf, n); }
  void Write(std::string_view data) override {
    writes_->emplace_back(data);
    file_->Write(data);
  }
  void Seek(int64_t offset) override { file_->Seek(offset); }
  void WriteAt(int64_t offset, std::string_view data) override {
    writes_->emplace_back(data);
    file_->WriteAt(offset, data);
  }
  int64_t Size() override { return file_->Size(); }
  void Truncate(int64_t size) override { file_->Truncate(size); }
  void Sync() override { file_->Sync(); }
  void Close() override { file_->Close(); }
  std::optional<DirEntry> Stat() override { return file_->Stat(); }
  std::optional<DirEntry> StatAtOpen() override { return file_->StatAtOpen(); }
  const std::string& path() const override { return file_->path(); }
  bool OpenedThroughLink() const override {
    return file_->OpenedThroughLink();
  }

 private:
  std::unique_ptr<FileHandle> file_;
  std::vector<std::string>* writes_;
};

// Keeps the writes into the log, and notes in the same list where each
// packet is opened to be written ("open <name>").
class LogWritesFileSystem : public HostFileSystem {
 public:
  std::unique_ptr<FileHandle> Open(std::string_view path, OpenMode mode,
                                   unsigned perms) override {
    if (mode != OpenMode::kRead && BaseName(path).ends_with("ut"))
      writes.push_back("open " + BaseName(path));
    auto file = HostFileSystem::Open(path, mode, perms);
    if (BaseName(path) != "PLK.LOG") return file;
    return std::make_unique<RecordingFile>(std::move(file), &writes);
  }
  std::vector<std::string> writes;
};

// The log lines of a batch of packed messages, the packet's among them, go
// into the log in one write of whole lines, before the packet is written.
TEST(PackedMessageLog, OneWriteABatchBeforeThePacket) {
  TempDir t;
  LogWritesFileSystem fs;
  FixedClock clock({2026, 3, 5, 14, 2, 9, 0});
  ScriptedBackend backend;
  Screen screen(backend);
  LayWorkingFolder(fs, t);
  // Kill/sent and not: the removal and the rename into bad/sent.
  for (int n = 2; n <= 5; ++n)
    PutNetmail(t, n, kMsgPrivate | (n % 2 ? kMsgKillSent : 0), 5, "Text");
  EXPECT_EQ(RunPostlark(fs, clock, screen, {"/PACK"}, {0, "Linux 6.1"},
                        t.path()),
            0);
  auto opened = std::find(fs.writes.begin(), fs.writes.end(),
                          "open 00fa0005.hut");
  ASSERT_NE(opened, fs.writes.end());
  auto it = std::find_if(fs.writes.begin(), fs.writes.end(),
                         [](const std::string& w) {
                           return w.find("Detected a Msg/Uns => 2.msg") !=
                                  std::string::npos;
                         });
  ASSERT_NE(it, fs.writes.end());
  EXPECT_LT(it - fs.writes.begin(), opened - fs.writes.begin());
  // The first message created the packet; the others add to it.
  EXPECT_NE(it->find("Creating "), std::string::npos) << *it;
  for (int n = 3; n <= 5; ++n) {
    SCOPED_TRACE(n);
    const std::string detected =
        "Detected a Msg/Uns => " + std::to_string(n) + ".msg";
    EXPECT_NE(it->find(detected), std::string::npos) << *it;
  }
  EXPECT_NE(it->find("Updating "), std::string::npos) << *it;
  EXPECT_NE(it->find(" Via  : 2:250/5.0"), std::string::npos) << *it;
  for (const auto& w : fs.writes) {
    if (!w.starts_with("open ")) {
      EXPECT_TRUE(w.ends_with("\r\n")) << w;
    }
  }
}

// Shows the bad/sent folder `other` on a file system of its own, so that
// a move into it goes by a copy and a removal.
class CopyingFileSystem : public HostFileSystem {
 public:
  std::optional<DirEntry> Stat(std::string_view path) override {
    auto e = HostFileSystem::Stat(path);
    if (e && !other.empty() && PlainFolderPath(path) == other) ++e->device;
    return e;
  }
  std::string other;
};

// Packed and sent messages leave NetMail for the bad/sent folder by a
// rename when both folders are on one file system, and by a copy when
// they are not: the folders, the packets and the log come out the same
// either way.
TEST(MoveIntoBadFolder, RenameAndCopyGiveTheSameResults) {
  struct Result {
    std::map<std::string, std::string> netmail, bad, out;
    std::string log;
    // 2.msg's file itself is in the bad folder: a copy is a new file, a
    // renamed one keeps the old change time given to it here.
    bool by_rename = false;
  };
  auto run = [](const std::string& bad_dir, HostFileSystem& fs, TempDir& t) {
    FixedClock clock({2026, 3, 5, 14, 2, 9, 0});
    ScriptedBackend backend;
    Screen screen(backend);
    for (const char* d : {"netmail", "out"}) t.MakeDir(d);
    SetupRecord setup = DefaultSetup(t.path());
    setup.NetmailDir = t / "netmail/";
    setup.BadNetmailDir = bad_dir + "/";
    setup.OutboundDir = t / "out/";
    setup.Addresses[0] = "2:250/101";
    SaveSetup(fs, t.path(), setup);
    t.Write("postlark.dat", "--\"@#[ #\xF8\x87\r\n");
    const struct {
      int n;
      uint16_t attr;
    } kMessages[] = {{2, kMsgPrivate | kMsgLocal},
                     {3, kMsgSent | kMsgKillSent | kMsgPrivate | kMsgLocal},
                     {4, kMsgPrivate},
                     {6, kMsgPrivate | kMsgLocal}};
    for (const auto& m : kMessages) {
      MsgHeader h;
      h.From = "Alice";
      h.To = "Bob";
      h.Subject = "Number " + std::to_string(m.n);
      h.Attribute = m.attr;
      t.Write("netmail/" + std::to_string(m.n) + ".msg",
              MsgBytes(h, "\x01INTL 2:250/" + std::to_string(m.n) +
                              " 2:250/101\rText\r"));
    }
    std::filesystem::create_directories(bad_dir);
    std::ofstream(bad_dir + "/7.msg") << "older";
    t.SetTime("netmail/2.msg", 1000000000);
    EXPECT_EQ(RunPostlark(fs, clock, screen, {"/PACK", "/MOVESNT"},
                          {0, "Linux 6.1"}, t.path()),
              0);
    auto files = [](const std::string& dir) {
      std::map<std::string, std::string> m;
      for (const auto& e : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(e.path(), std::ios::binary);
        m[e.path().filename().string()] =
            std::string(std::istreambuf_iterator<char>(in), {});
      }
      return m;
    };
    Result r{files(t / "netmail"), files(bad_dir), files(t / "out"),
             t.Read("PLK.LOG")};
    for (const std::string& dir : {t.path(), bad_dir})
      for (size_t at; (at = r.log.find(dir)) != std::string::npos;)
        r.log.replace(at, dir.size(), "D");
    for (const auto& e : std::filesystem::directory_iterator(bad_dir)) {
      struct stat after;
      if (::stat(e.path().c_str(), &after) == 0 &&
          after.st_mtime == 1000000000)
        r.by_rename = true;
    }
    return r;
  };
  TempDir same_t;
  HostFileSystem host;
  Result renamed = run(same_t / "bad", host, same_t);
  TempDir copy_t;
  CopyingFileSystem copying;
  copying.other = copy_t / "bad";
  Result copied = run(copy_t / "bad", copying, copy_t);
  EXPECT_EQ(renamed.bad.size(), 5u);  // the four and the older one
  EXPECT_TRUE(renamed.by_rename);
  EXPECT_FALSE(copied.by_rename);
  EXPECT_EQ(renamed.netmail.size(), 0u);
  EXPECT_EQ(renamed.bad, copied.bad);
  EXPECT_EQ(renamed.out, copied.out);
  EXPECT_EQ(renamed.netmail, copied.netmail);
  EXPECT_EQ(renamed.log, copied.log);

  // Across file systems: a bad/sent folder on a tmpfs.
  struct stat shm, tmp;
  if (::stat("/dev/shm", &shm) != 0 || ::stat(same_t.path().c_str(), &tmp) != 0 ||
      shm.st_dev == tmp.st_dev) {
    GTEST_SKIP() << "no tmpfs at /dev/shm on another file system than "
                 << same_t.path() << ": the move across file systems is not "
                 << "tried";
  }
  std::string other = "/dev/shm/postlark-test-" + std::to_string(::getpid());
  std::filesystem::remove_all(other);
  TempDir across_t;
  Result across = run(other, host, across_t);
  std::filesystem::remove_all(other);
  EXPECT_FALSE(across.by_rename);
  EXPECT_EQ(renamed.bad, across.bad);
  EXPECT_EQ(renamed.out, across.out);
  EXPECT_EQ(renamed.netmail, across.netmail);
  EXPECT_EQ(renamed.log, across.log);
}

// A journal that cannot be settled, because another live program holds
// the busy flag of a node it wrote to, stops the sending of mail and the
// renumbering: its messages are known by their names until it is
// settled. The next run that can take the flag settles it, removes it
// and renumbers.
TEST_F(RunTest, UnsettledJournalLeavesTheNamesAlone) {
  WriteSetup();
  for (int n : {3, 7})
    PutNetmail(t_, n, kMsgPrivate, 5, "Text " + std::to_string(n));
  JournalMessage m;
  m.path = t_ / "netmail/3.msg";
  m.size = static_cast<int64_t>(t_.Read("netmail/3.msg").size());
  JournalWrite w;
  w.path = t_ / "out/00fa0005.hut";
  w.offset = 58;
  w.length = 100;
  w.made = true;
  m.writes.push_back(w);
  m.leaving = Leaving::kRemove;
  JournalBatch batch;
  batch.messages.push_back(m);
  t_.Write("postlark.jnl", JournalText(batch));
  // This process is alive and no postlark run: the flag is held.
  const std::string flag =
      std::to_string(::getpid()) + " binkd\n";
  t_.Write("out/00fa0005.bsy", flag);
  EXPECT_EQ(Run({"/MOVESNT"}), 0);
  EXPECT_EQ(fs_.Find(t_ / "netmail/*.msg", 0).size(), 2u);
  EXPECT_TRUE(fs_.Exists(t_ / "netmail/3.msg"));
  EXPECT_TRUE(fs_.Exists(t_ / "netmail/7.msg"));
  EXPECT_EQ(t_.Read("postlark.jnl"), JournalText(batch));
  EXPECT_EQ(t_.Read("out/00fa0005.bsy"), flag);
  std::string log = t_.Read("PLK.LOG");
  EXPECT_NE(log.find("! 05 Mar 14:02:09 POSTLRK " +
                     BusyNodeText(t_ / "out/00fa0005.bsy",
                                  "the interrupted batch of 1 messages")),
            std::string::npos)
      << log;

  fs_.Remove(t_ / "out/00fa0005.bsy");
  EXPECT_EQ(Run({"/MOVESNT"}), 0);
  EXPECT_FALSE(fs_.Exists(t_ / "postlark.jnl"));
  std::vector<std::string> names;
  for (const auto& e : fs_.Find(t_ / "netmail/*.msg", 0))
    names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"1.msg", "2.msg"}));
  EXPECT_NE(t_.Read("netmail/2.msg").find("Text 7"), std::string::npos);
}

// A rename of the renumbering that the host refuses is told in a "!"
// line inside the log's frame, and the run, which did its work, ends with
// the error, so that cron tells the sysop.
TEST_F(RunTest, RefusedRenumberingEndsWithTheError) {
  WriteSetup();
  for (int n : {3, 7})
    PutNetmail(t_, n, kMsgPrivate, 5, "Text " + std::to_string(n));
  FaultFileSystem faults(fs_);
  faults.Fail(FaultFileSystem::Call::kRename, 1, kAccessDenied);
  ::testing::internal::CaptureStderr();
  int code = RunPostlark(faults, clock_, screen_, {"/CHKOLD"},
                         {0, "Linux 6.1"}, t_.path());
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, kAccessDenied);
  EXPECT_NE(err.find("renumbering"), std::string::npos) << err;
  auto log = Log();
  auto refused = std::find_if(log.begin(), log.end(), [](const auto& l) {
    return l.starts_with("! 05 Mar 14:02:09 POSTLRK Renumbering ") &&
           l.find("1 rename refused (error 5)") != std::string::npos;
  });
  ASSERT_NE(refused, log.end()) << t_.Read("PLK.LOG");
  auto end = std::find(log.begin(), log.end(),
                       "+ 05 Mar 14:02:09 POSTLRK End, Postlark 1.05");
  EXPECT_LT(refused - log.begin(), end - log.begin());
  // The refused one keeps its name; the other is renumbered.
  std::vector<std::string> names;
  for (const auto& e : fs_.Find(t_ / "netmail/*.msg", 0))
    names.push_back(e.name);
  EXPECT_EQ(names.size(), 2u);
  // The next run, unhindered, finishes the renumbering.
  EXPECT_EQ(Run({"/CHKOLD"}), 0);
  names.clear();
  for (const auto& e : fs_.Find(t_ / "netmail/*.msg", 0))
    names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"1.msg", "2.msg"}));
}

// A log write that fails during the run (a full disk) keeps its lines for
// the next write that works, behind a "!" line saying so; the run ends
// with the error. The failed write is the first line after the opening
// lines, or the closing lines themselves (which no later write takes).
TEST_F(RunTest, FailedLogWriteEndsWithTheError) {
  WriteSetup();
  // The writes of a run: the log's alone.
  long writes = 0;
  {
    FaultFileSystem count(fs_);
    ASSERT_EQ(RunPostlark(count, clock_, screen_, {"/CHKOLD"},
                          {0, "Linux 6.1"}, t_.path()),
              0);
    writes = count.count(FaultFileSystem::Call::kWrite);
  }
  ASSERT_GE(writes, 3);
  const std::vector<std::string> whole = Log();
  const std::string kept =
      "! 05 Mar 14:02:09 POSTLRK The lines above could not be written at "
      "once (error 101)";
  for (long n : {2L, writes}) {
    SCOPED_TRACE(n);
    fs_.Remove(t_ / "PLK.LOG");
    FaultFileSystem faults(fs_);
    faults.Fail(FaultFileSystem::Call::kWrite, static_cast<int>(n),
                kDiskWriteError);
    ::testing::internal::CaptureStderr();
    int code = RunPostlark(faults, clock_, screen_, {"/CHKOLD"},
                           {0, "Linux 6.1"}, t_.path());
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, kDiskWriteError);
    EXPECT_NE(err.find("could not be written (error 101)"), std::string::npos)
        << err;
    std::vector<std::string> log = Log();
    if (n == writes) {
      // The closing lines are lost; everything before is there.
      std::vector<std::string> want(whole.begin(), whole.end() - 2);
      EXPECT_EQ(log, want);
    } else {
      // Every line once, in order, and the "!" line after the kept ones.
      std::vector<std::string> want = whole;
      want.insert(want.begin() + 4, kept);
      EXPECT_EQ(log, want);
    }
  }
}

// Its monotonic clock moves one millisecond at every reading, as if each
// step of a run took that long; its local time stands still.
class SteppingClock : public FixedClock {
 public:
  SteppingClock() : FixedClock({2026, 3, 5, 14, 2, 9, 0}) {}
  int64_t MonotonicMs() override { return ++now_ms; }
  int64_t now_ms = 0;
};

// A terminal run of /TRACK /SCAN /PACK over `messages` listed kill/sent
// netmails (2:250/7 to 2:250/5), one from an unlisted sender, one local
// file attach and one local file request; the screen paced by `clock`.
struct TerminalRunResult {
  int code = -1;
  int presents = 0;
  std::string before_last;  // the status window's last row, in the
                            // picture shown before the last one
  std::string left;         // the lines left on the terminal
  std::string log;
  std::string log_file;
};

TerminalRunResult RunOnTerminal(int messages, SteppingClock& clock) {
  TempDir t;
  HostFileSystem fs;
  for (const char* d : {"netmail", "bad", "out", "nodelist", "files"})
    t.MakeDir(d);
  SetupRecord setup = DefaultSetup(t.path());
  setup.NetmailDir = t / "netmail/";
  setup.BadNetmailDir = t / "bad/";
  setup.OutboundDir = t / "out/";
  setup.NodelistDir = t / "nodelist/";
  setup.Addresses[0] = "2:250/101";
  SaveSetup(fs, t.path(), setup);
  t.Write("postlark.dat", "--\"@#[ #\xF8\x87\r\n");
  std::string index;
  for (int16_t node : {5, 7, 101}) AppendNodeRecord(index, {2, 250, node});
  t.Write("nodelist/NODELIST.PLD", index);
  t.Write("files/report.txt", "the report");
  auto put = [&](int n, uint16_t attribute, int from,
                 const std::string& subject) {
    MsgHeader h;
    h.From = "Alice";
    h.To = "Bob";
    h.Subject = subject;
    h.Attribute = attribute;
    t.Write("netmail/" + std::to_string(n) + ".msg",
            MsgBytes(h, "\x01INTL 2:250/5 2:250/" + std::to_string(from) +
                            "\rText\r"));
  };
  int n = 1;
  for (; n <= messages; ++n) put(n, kMsgKillSent, 7, "Number");
  put(n++, kMsgKillSent, 666, "Unlisted");
  put(n++, kMsgLocal | kMsgFileAttach, 101, t / "files/report.txt");
  put(n++, kMsgLocal | kMsgFileRequest, 101, "FILES");

  TerminalRunResult r;
  ScriptedBackend backend;
  std::string last, before_last;
  backend.on_present = [&](const Screen& s) {
    before_last = last;
    last = s.TextAt(3, 13, 76);
  };
  Screen screen(backend, nullptr, &clock);
  r.code = RunPostlark(fs, clock, screen, {"/TRACK", "/SCAN", "/PACK"},
                       {0, "Linux 6.1"}, t.path());
  r.presents = backend.presents;
  r.before_last = before_last;
  r.left = backend.left_text;
  r.log = t.Read("PLK.LOG");
  r.log_file = t / "PLK.LOG";
  return r;
}

// A run on a terminal drew the whole screen for every status line (30
// times the time of the same run from cron at 20,000 netmails), and
// cleared it at the end, leaving nothing of what it had done.
TEST(TerminalRun, DrawsAtThePaceAndLeavesASummary) {
  SteppingClock small_clock, clock;
  const TerminalRunResult small = RunOnTerminal(1, small_clock);
  const TerminalRunResult r = RunOnTerminal(600, clock);
  ASSERT_EQ(r.code, 0);
  ASSERT_EQ(small.code, 0);
  // What the start and the end show is the same for both runs; the rest
  // is one picture a pace, however many lines the run writes (some 4,000
  // here).
  EXPECT_LE(r.presents, small.presents + clock.now_ms / Screen::kPaceMs + 3)
      << "clock " << clock.now_ms;
  EXPECT_LT(r.presents, 200);
  // The last state of the status window is shown before the screen is
  // cleared.
  EXPECT_EQ(r.before_last.substr(0, 14), " 14:02:09 End.") << r.before_last;
  // Every line still goes to the log.
  for (int n = 1; n <= 603; ++n)
    ASSERT_NE(r.log.find(" Tracking " + std::to_string(n) + ".msg\r\n"),
              std::string::npos)
        << n;
  // No "!" line: the local attach and request are not tracked, which the
  // log tells with ":".
  EXPECT_EQ(r.left,
            "Postlark 1.05: Scanned 603 NetMails\n"
            " Packed 602, bounced 1, attached 1, requested 1\n"
            " Errors and warnings (\"!\" lines) in " +
                r.log_file + ": 0\n");
}

}  // namespace
}  // namespace postlark
