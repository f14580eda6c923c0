#include "netmail/commit_batch.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "msgbase/address.h"
#include "msgbase/msg_files.h"
#include "netmail/busy_flag.h"
#include "netmail/pack_journal.h"
#include "netmail/pack_test_support.h"
#include "netmail/packet_writer.h"
#include "nodelist/node_record_format.h"
#include "platform/fault_file_system.h"
#include "platform/host.h"

namespace postlark {
namespace {

using Call = FaultFileSystem::Call;
using Files = std::map<std::string, std::string>;

// The failures the current test has had so far: a loop over many cases
// stops at its first failing case, and the next loop still runs.
int Failures() {
  return ::testing::UnitTest::GetInstance()
      ->current_test_info()
      ->result()
      ->total_part_count();
}

// The parts of a run on a temp directory. `fs` is what the context works
// through: a FaultFileSystem around `guarded` (the host file system with
// the refusals of GuardedFs).
struct Bed {
  Bed() : fault(guarded), screen(backend), ctx(fault, clock, reporter, screen) {
    guarded.jail = t.path() + "/";
    for (const char* d : {"netmail", "bad", "out", "nodelist", "files"})
      t.MakeDir(d);
    Configure(ctx);
  }
  // The configuration of every run on the bed: /TRACK, /PACK and /SCAN.
  void Configure(NetmailContext& c) const {
    ConfigureForTest(c, t);
    SetupRecord& s = c.setup;
    s.NodelistDir = t / "nodelist/";
    s.SysopName = "Joe Sysop";
    s.SystemName = "Lark BBS";
    s.NodelistSegments[0] = "NODELIST";
    s.NodelistsChecked = "Nodelists checked :\r#NODELIST\r";
    c.options.Track = c.options.Pack = c.options.Scan = true;
    SetOriginAddress(c.origin, s.Addresses[0]);
  }
  std::string Write(uint32_t n, const TestMsg& m) {
    return t.Write("netmail/" + NumberText(n) + ".msg", TestMsgBytes(m));
  }
  std::vector<std::string> Log() const {
    std::vector<std::string> out;
    for (const auto& l : reporter.log)
      out.push_back(std::string(1, l.mark) + " " + l.text);
    return out;
  }

  TempDir t;
  GuardedFs guarded;
  FaultFileSystem fault;
  FixedClock clock{LocalTime{2026, 3, 5, 14, 2, 9, 0}};
  RecordingReporter reporter;
  HeadlessBackend backend;
  Screen screen;
  NetmailContext ctx;
};

// The next run on a bed: a context of its own on the bed's file system
// without the faults.
struct NextRun {
  explicit NextRun(Bed& b)
      : screen(backend), ctx(b.guarded, b.clock, reporter, screen) {
    b.Configure(ctx);
  }
  RecordingReporter reporter;
  HeadlessBackend backend;
  Screen screen;
  NetmailContext ctx;
};

// The batch: five messages to two nodes, 2:250/101 (whose packet holds a
// message of an earlier pass) and 2:250/102 (whose flow file, a DOS
// program's, ends in Ctrl-Z):
//   2  to 101, kill/sent: packed, removed;
//   3  to 101: packed, moved into bad/ by a rename;
//   4  to 102, a file attach with KFS, kill/sent: flow line, packed;
//   5  to 102, a file request, kill/sent: request line (a new file),
//      packed;
//   6  from an unlisted node to 101: bounced (a bounce and a notice, new
//      netmail), moved into bad/, not packed.
const std::vector<uint32_t> kBatch = {2, 3, 4, 5, 6};
constexpr char kOldFlow[] = "^/x/old.pkt\r\n\x1a";

struct Scenario {
  // Writes the files as they are before the batch.
  void Write(Bed& b) {
    std::string index;
    for (int16_t node : {7, 101, 102}) AppendNodeRecord(index, {2, 250, node});
    b.t.Write("nodelist/NODELIST.PLD", index);
    attach = b.t.Write("files/a.zip", "zip");
    TestMsg earlier;
    earlier.attr |= kMsgKillSent;
    earlier.subject = "Earlier";
    b.Write(20, earlier);
    {
      NextRun run(b);
      run.ctx.options.Track = false;
      DriveMessages(run.ctx, PassStep::kPack, {20});
    }
    b.t.Write("out/00fa0066.hlo", kOldFlow);
    TestMsg m;
    m.attr |= kMsgKillSent;
    m.subject = "Kill one";
    bytes[2] = TestMsgBytes(m);
    m.attr = kMsgPrivate | kMsgLocal;
    m.subject = "Moved one";
    bytes[3] = TestMsgBytes(m);
    m.dest = {2, 250, 102, 0};
    m.attr = kMsgPrivate | kMsgLocal | kMsgKillSent | kMsgFileAttach;
    m.flags = "KFS";
    m.subject = attach;
    bytes[4] = TestMsgBytes(m);
    m.attr = kMsgPrivate | kMsgLocal | kMsgKillSent | kMsgFileRequest;
    m.flags.clear();
    m.subject = "FILES";
    bytes[5] = TestMsgBytes(m);
    m.orig = {2, 250, 99, 0};
    m.dest = {2, 250, 101, 0};
    m.attr = kMsgPrivate;
    m.subject = "Unlisted";
    bytes[6] = TestMsgBytes(m);
    for (const auto& [n, data] : bytes)
      b.t.Write("netmail/" + NumberText(n) + ".msg", data);
  }

  std::string attach;
  std::map<uint32_t, std::string> bytes;
};

// The files of the folders a batch changes, but the busy flags and the
// hidden files of the system (a temporary file a kill left behind).
Files Snapshot(const Bed& b) {
  Files out;
  for (const char* d : {"netmail", "bad", "out"})
    for (const auto& [name, data] : FilesUnder(b.t / d)) {
      std::string base = BaseName(name);
      if (base.ends_with(".bsy") || base.starts_with(".")) continue;
      out[std::string(d) + "/" + name] = data;
    }
  return out;
}

// The subjects of every packed message in the outbound, with how often.
std::map<std::string, int> PackedSubjects(const Bed& b) {
  std::map<std::string, int> out;
  for (const auto& [name, data] : FilesUnder(b.t / "out"))
    if (name.ends_with("ut"))
      for (const auto& m : ReadPacketBytes(data).messages) ++out[m.subject];
  return out;
}

// The state after the batch went through, once: every message where its
// commit put it, exactly once.
void ExpectSentOnce(Bed& b, const Scenario& s) {
  const Files now = Snapshot(b);
  std::vector<std::string> names;
  for (const auto& [name, data] : now) names.push_back(name);
  // The messages left NetMail; a bounce and a notice came.
  std::vector<std::string> netmail, bad;
  for (const auto& [name, data] : now) {
    if (name.starts_with("netmail/")) netmail.push_back(data);
    if (name.starts_with("bad/")) bad.push_back(data);
  }
  ASSERT_EQ(netmail.size(), 2u) << testing::PrintToString(names);
  std::multiset<std::string> to;
  for (const auto& data : netmail) {
    MsgHeader h = DecodeMsgHeader(data);
    EXPECT_EQ(h.Subject, "Msg Bounced on Lark BBS");
    to.insert(h.To);
  }
  EXPECT_EQ(to, (std::multiset<std::string>{"Joe Sysop", "Joe User"}));
  EXPECT_EQ(std::multiset<std::string>(bad.begin(), bad.end()),
            (std::multiset<std::string>{s.bytes.at(3), s.bytes.at(6)}));
  EXPECT_EQ(PackedSubjects(b), (std::map<std::string, int>{{"Earlier", 1},
                                                           {"Kill one", 1},
                                                           {"Moved one", 1},
                                                           {"a.zip", 1},
                                                           {"FILES", 1}}));
  for (const char* p : {"out/00fa0065.hut", "out/00fa0066.hut"})
    EXPECT_EQ(CheckPacket(b.guarded, b.t / p), PacketState::kSound) << p;
  EXPECT_EQ(
      ReadPacketBytes(b.t.Read("out/00fa0065.hut")).messages.at(0).subject,
      "Earlier");
  EXPECT_EQ(b.t.Read("out/00fa0066.hlo"),
            "^/x/old.pkt\r\n^" + s.attach + "\r\n\x1a");
  EXPECT_EQ(b.t.Read("out/00fa0066.req"), "FILES\r\n");
  EXPECT_EQ(names.size(), 2u + 2u + 4u) << testing::PrintToString(names);
  EXPECT_TRUE(b.guarded.Find(b.t / "out/*.bsy", 0).empty());
  EXPECT_FALSE(std::filesystem::exists(b.t / kJournalFile));
}

// Runs `drive` on the bed in a child process that its fault file system
// kills at its k-th change: true when the child ran to its end (it made
// fewer changes), false when it was killed. A child that ended otherwise
// (an exception, another signal) fails the test.
bool RanPastKill(Bed& b, long k, const std::function<void()>& drive) {
  pid_t pid = ::fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork";
    return true;
  }
  if (pid == 0) {
    b.fault.KillAt(k);
    try {
      drive();
    } catch (...) {
      ::_exit(3);
    }
    ::_exit(0);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) {
    ADD_FAILURE() << "waitpid";
    return true;
  }
  if (WIFEXITED(status)) {
    EXPECT_EQ(WEXITSTATUS(status), 0);
    return true;
  }
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  return false;
}

// What the next run does before anything else: settles the journal the
// last run left, then removes the busy flags a killed run left.
bool Settle(NextRun& run) {
  bool settled = SettleJournal(run.ctx);
  RemoveDeadRunFlags(run.ctx.fs, run.ctx.reporter, run.ctx.setup.OutboundDir);
  return settled;
}

// What the next run does: settles, then its pass over the messages that
// are still there.
void RunAgain(Bed& b) {
  NextRun run(b);
  ASSERT_TRUE(Settle(run));
  DriveMessages(run.ctx, PassStep::kPass, kBatch);
}

TEST(CommitBatch, TheBatchGoesThroughOnce) {
  Bed b;
  Scenario s;
  s.Write(b);
  DriveMessages(b.ctx, PassStep::kPass, kBatch);
  ExpectSentOnce(b, s);
  // Nothing more for the next run to do.
  const Files after = Snapshot(b);
  RunAgain(b);
  EXPECT_EQ(Snapshot(b), after);
}

const char* CallName(Call c) {
  switch (c) {
    case Call::kOpenToWrite:
      return "open to write";
    case Call::kWrite:
      return "write";
    case Call::kTruncate:
      return "truncate";
    case Call::kSync:
      return "sync";
    case Call::kSyncDirectory:
      return "syncdir";
    case Call::kRemove:
      return "remove";
    case Call::kRename:
      return "rename";
    case Call::kMakeDirectory:
      return "mkdir";
    case Call::kSetMode:
      return "setmode";
    case Call::kLink:
      return "link";
  }
  return "?";
}

// The n-th call of a kind fails, for every n the batch makes of it: the
// run ends with the error. Either the batch's writes are taken back (every
// message is still in NetMail and every file as it was before), or the
// failure came once all was on the disk and the journal, settled by the
// next run, makes every message leave, or it was the removal of a flag at
// the end. Either way the next run sends each message once.
class CommitEvery : public ::testing::TestWithParam<size_t> {};

TEST_P(CommitEvery, AFailureAnywhereTakesTheBatchBackOrIsSettled) {
  const size_t every = GetParam();
  std::map<Call, int> counts;
  {
    Bed b;
    Scenario s;
    s.Write(b);
    DriveMessages(b.ctx, PassStep::kPass, kBatch, every);
    for (Call c :
         {Call::kOpenToWrite, Call::kWrite, Call::kTruncate, Call::kSync,
          Call::kSyncDirectory, Call::kRemove, Call::kRename, Call::kLink})
      counts[c] = b.fault.count(c);
  }
  ASSERT_GT(counts[Call::kWrite], 3);
  ASSERT_GT(counts[Call::kSync], 3);
  ASSERT_GT(counts[Call::kRename], 0);
  ASSERT_GT(counts[Call::kRemove], 2);
  int taken_back = 0, settled = 0, flag_kept = 0;
  for (const auto& [call, count] : counts) {
    const int failures = Failures();
    for (int n = 1; n <= count; ++n) {
      SCOPED_TRACE(std::string(CallName(call)) + " " + NumberText(n) + " of " +
                   NumberText(count));
      Bed b;
      Scenario s;
      s.Write(b);
      const Files before = Snapshot(b);
      b.fault.Fail(call, n, kDiskWriteError);
      bool failed = false, flag = false;
      try {
        DriveMessages(b.ctx, PassStep::kPass, kBatch, every);
      } catch (const RunError& e) {
        failed = true;
        flag = call == Call::kRemove && e.path.ends_with(".bsy");
        EXPECT_EQ(e.dos_error, kDiskWriteError);
      }
      EXPECT_TRUE(failed);
      if (flag) {
        // A flag that could not be given back, the last step: it stays,
        // naming this process, and the next run finds it stale.
        for (const auto& e : b.guarded.Find(b.t / "out/*.bsy", 0)) {
          EXPECT_EQ(b.t.Read("out/" + e.name), OwnerLine());
          std::filesystem::remove(b.t / ("out/" + e.name));
        }
        ExpectSentOnce(b, s);
        ++flag_kept;
        continue;
      }
      if (every > 0) {
        // Batches before the failing one went through: the next run
        // settles the failing one and sends what is left.
      } else if (Snapshot(b) != before) {
        // On the disk already: the next run's settle finishes it.
        NextRun run(b);
        ASSERT_TRUE(Settle(run));
        std::vector<std::string> lines;
        for (const auto& l : run.reporter.log) lines.push_back(l.text);
        ExpectSentOnce(b, s);
        if (Failures() > failures) {
          ADD_FAILURE() << "settled with " << testing::PrintToString(lines);
          break;
        }
        ++settled;
      } else {
        EXPECT_TRUE(b.guarded.Find(b.t / "out/*.bsy", 0).empty());
        ++taken_back;
      }
      RunAgain(b);
      ExpectSentOnce(b, s);
      if (Failures() > failures) break;
    }
  }
  // Failures of each sort were met: before anything was written, while
  // it was, once it was all there, and at the end, a flag's removal.
  if (every == 0) {
    EXPECT_GT(taken_back, 10);
    EXPECT_GT(settled, 3);
  }
  EXPECT_GT(flag_kept, 0);
}

INSTANTIATE_TEST_SUITE_P(OneBatchOrSeveral, CommitEvery,
                         ::testing::Values(size_t{0}, size_t{2}));

// A take back that fails itself (the packet cannot be cut back) keeps the
// nodes' flags, so that the mailer does not send what never left NetMail,
// and leaves the journal: the next run takes the batch back and sends it
// once.
TEST(CommitBatch, ATakeBackThatFailsKeepsTheFlagsForTheNextRun) {
  Bed b;
  Scenario s;
  s.Write(b);
  // The flush of the first file written after the journal's (the first
  // flush of all puts the MSGID serials of the bounce on the disk), then
  // the first cut back (of the first node's packet).
  b.fault.Fail(Call::kSync, 3, kDiskWriteError);
  b.fault.Fail(Call::kTruncate, 1, kDiskWriteError);
  EXPECT_THROW(DriveMessages(b.ctx, PassStep::kPass, kBatch), RunError);
  for (uint32_t n : kBatch)
    EXPECT_EQ(b.t.Read("netmail/" + NumberText(n) + ".msg"), s.bytes[n]) << n;
  std::vector<std::string> flags;
  for (const auto& e : b.guarded.Find(b.t / "out/*.bsy", 0))
    flags.push_back(e.name);
  EXPECT_EQ(flags, (std::vector<std::string>{"00fa0065.bsy", "00fa0066.bsy"}));
  EXPECT_TRUE(std::filesystem::exists(b.t / kJournalFile));
  RunAgain(b);
  ExpectSentOnce(b, s);
}

// Killed at any change of the batch (in the middle of a write, the write's
// first half on the disk), the next run's settle and pass send every
// message once: none lost, none twice, none left only as its bad copy.
TEST_P(CommitEvery, KilledAtAnyChangeEachMessageIsSentOnce) {
  const size_t every = GetParam();
  for (long k = 1;; ++k) {
    SCOPED_TRACE("killed at change " + NumberText(k));
    Bed b;
    Scenario s;
    s.Write(b);
    if (RanPastKill(b, k, [&] {
          DriveMessages(b.ctx, PassStep::kPass, kBatch, every);
        })) {
      // The batch made fewer changes: it went through.
      ASSERT_GT(k, 20);
      ExpectSentOnce(b, s);
      break;
    }
    RunAgain(b);
    ExpectSentOnce(b, s);
    if (Failures() > 0 || k > 2000) break;
  }
}

// The calls that change the disk, in their order, with the last text
// written over the journal at each.
class RecordingFs : public FileSystemWrapper {
 public:
  struct Event {
    std::string what;  // open, write, sync, truncate, syncdir, remove,
                       // rename, link
    std::string path;
    std::string to;  // of a rename
  };
  RecordingFs(FileSystem& inner, std::string journal)
      : FileSystemWrapper(inner), journal_(std::move(journal)) {}

  std::unique_ptr<FileHandle> Open(std::string_view path, OpenMode mode,
                                   unsigned perms = kFileModeShared) override {
    auto file = inner().Open(path, mode, perms);
    if (mode == OpenMode::kRead) return file;
    Note("open", file->path());
    return std::make_unique<Handle>(*this, std::move(file));
  }
  void Remove(std::string_view path) override {
    inner().Remove(path);
    Note("remove", path);
  }
  void Rename(std::string_view from, std::string_view to) override {
    inner().Rename(from, to);
    Note("rename", from, to);
  }
  RenameResult RenameIfFree(std::string_view from, std::string_view to,
                            int* error = nullptr) override {
    auto r = inner().RenameIfFree(from, to, error);
    if (r == RenameResult::kRenamed) Note("rename", from, to);
    return r;
  }
  void SyncDirectory(std::string_view dir) override {
    inner().SyncDirectory(dir);
    std::string d = HostPath(dir);
    while (d.size() > 1 && d.ends_with('/')) d.pop_back();
    Note("syncdir", d);
  }

  std::vector<Event> events;
  // For each event, the journal text last written before it.
  std::vector<std::string> journal_at;

 protected:
  LinkResult CreateNamed(std::string_view path, std::string_view data,
                         bool durable, unsigned perms) override {
    auto r = FileSystemWrapper::CreateNamed(path, data, durable, perms);
    Note("link", path);
    return r;
  }

 private:
  class Handle : public FileHandleWrapper {
   public:
    Handle(RecordingFs& fs, std::unique_ptr<FileHandle> inner)
        : FileHandleWrapper(std::move(inner)), fs_(fs) {}
    void Write(std::string_view data) override {
      inner().Write(data);
      fs_.Written(path(), data);
    }
    void WriteAt(int64_t offset, std::string_view data) override {
      inner().WriteAt(offset, data);
      fs_.Written(path(), data);
    }
    void Truncate(int64_t size) override {
      inner().Truncate(size);
      fs_.Note("truncate", path());
    }
    void Sync() override {
      inner().Sync();
      fs_.Note("sync", path());
    }

   private:
    RecordingFs& fs_;
  };

  void Note(const char* what, std::string_view path, std::string_view to = "") {
    events.push_back({what, HostPath(path), HostPath(to)});
    journal_at.push_back(journal_text_);
  }
  void Written(const std::string& path, std::string_view data) {
    if (HostPath(path) == journal_) journal_text_ = std::string(data);
    Note("write", path);
  }

  std::string journal_;
  std::string journal_text_;
};

// The index of the last event before `end` that `match` takes; -1 when
// there is none.
template <typename Match>
long LastBefore(const std::vector<RecordingFs::Event>& events, long end,
                Match match) {
  for (long i = end - 1; i >= 0; --i)
    if (match(events[static_cast<size_t>(i)])) return i;
  return -1;
}

// The order a power loss cannot break: a message leaves NetMail (removed,
// or renamed into the bad folder) only after the journal that names it and
// every byte and file it depends on are on the disk (written, then
// flushed; a new name, with its folder flushed after it), and the folders
// it leaves and reaches are flushed after it.
TEST(CommitBatch, EveryMessageLeavesAfterWhatItDependsOnIsOnTheDisk) {
  for (size_t commit_every : {size_t{0}, size_t{2}}) {
    SCOPED_TRACE("commit after every " + NumberText(commit_every));
    Bed b;
    Scenario s;
    s.Write(b);
    RecordingFs rec(b.guarded, b.t / kJournalFile);
    NetmailContext ctx(rec, b.clock, b.reporter, b.screen);
    b.Configure(ctx);
    DriveMessages(ctx, PassStep::kPass, kBatch, commit_every);
    ExpectSentOnce(b, s);
    const auto& ev = rec.events;
    const std::string journal = b.t / kJournalFile;
    int checked = 0;
    for (uint32_t n : kBatch) {
      const std::string path = b.t / ("netmail/" + NumberText(n) + ".msg");
      SCOPED_TRACE(path);
      long leave = -1;
      for (size_t i = 0; i < ev.size() && leave < 0; ++i)
        if ((ev[i].what == "remove" || ev[i].what == "rename") &&
            ev[i].path == path)
          leave = static_cast<long>(i);
      ASSERT_GE(leave, 0);
      auto batch = ParseJournal(rec.journal_at[static_cast<size_t>(leave)]);
      ASSERT_TRUE(batch.has_value());
      const JournalMessage* m = nullptr;
      for (const auto& jm : batch->messages)
        if (jm.path == path) m = &jm;
      ASSERT_NE(m, nullptr) << "not in the journal of its batch";
      // The journal, written and then flushed.
      long jw = LastBefore(ev, leave, [&](const auto& e) {
        return e.what == "write" && e.path == journal;
      });
      ASSERT_GE(jw, 0);
      EXPECT_GT(LastBefore(ev, leave,
                           [&](const auto& e) {
                             return e.what == "sync" && e.path == journal;
                           }),
                jw);
      std::vector<std::pair<std::string, bool>> depends;  // path, made
      for (const auto& w : m->writes) depends.push_back({w.path, w.made});
      for (const auto& f : m->files) depends.push_back({f.path, true});
      for (const auto& [file, made] : depends) {
        SCOPED_TRACE(file);
        const std::string p = HostPath(file);
        // Its bytes: written to it and flushed, or written to a file
        // renamed over it (a whole new flow file).
        long at = LastBefore(ev, leave, [&](const auto& e) {
          return (e.what == "write" && e.path == p) ||
                 (e.what == "rename" && e.to == p);
        });
        ASSERT_GE(at, 0);
        const auto& e = ev[static_cast<size_t>(at)];
        const std::string written = e.what == "write" ? p : e.path;
        long last_write =
            LastBefore(ev, e.what == "write" ? leave : at, [&](const auto& x) {
              return x.what == "write" && x.path == written;
            });
        EXPECT_GT(LastBefore(ev, e.what == "write" ? leave : at,
                             [&](const auto& x) {
                               return x.what == "sync" && x.path == written;
                             }),
                  last_write);
        // A new name: its folder flushed after it.
        if (made || e.what == "rename") {
          long named = e.what == "rename"
                           ? at
                           : LastBefore(ev, leave, [&](const auto& x) {
                               return x.what == "open" && x.path == p;
                             });
          ASSERT_GE(named, 0);
          EXPECT_GT(LastBefore(ev, leave,
                               [&](const auto& x) {
                                 return x.what == "syncdir" &&
                                        x.path == DirName(p);
                               }),
                    named);
        }
      }
      // The folders it leaves and reaches, flushed after it.
      auto synced_after = [&](const std::string& dir) {
        for (size_t i = static_cast<size_t>(leave) + 1; i < ev.size(); ++i)
          if (ev[i].what == "syncdir" && ev[i].path == dir) return true;
        return false;
      };
      EXPECT_TRUE(synced_after(DirName(path)));
      if (m->leaving == Leaving::kMoveInto) {
        EXPECT_TRUE(synced_after(DirectoryPath(HostPath(m->into_dir))));
      }
      ++checked;
    }
    EXPECT_EQ(checked, 5);
  }
}

// Another program holds a node: its messages stay for the next run, with
// a "!" line, and the other node's are committed.
TEST(CommitBatch, BusyNodeLeavesItsMessagesOthersAreCommitted) {
  for (int holder : {static_cast<int>(::getppid()), 1}) {
    SCOPED_TRACE("held by process " + NumberText(holder));
    Bed b;
    Scenario s;
    s.Write(b);
    const std::string flag =
        b.t.Write("out/00fa0065.bsy", NumberText(holder) + " postlark\n");
    const std::string packet = b.t.Read("out/00fa0065.hut");
    DriveMessages(b.ctx, PassStep::kPass, kBatch);
    for (uint32_t n : {2, 3})
      EXPECT_TRUE(b.reporter.Logged(
          '!', BusyNodeText(flag, "netmail " + NumberText(n) + ".msg")))
          << testing::PrintToString(b.Log());
    EXPECT_EQ(b.t.Read("netmail/2.msg"), s.bytes[2]);
    EXPECT_EQ(b.t.Read("netmail/3.msg"), s.bytes[3]);
    EXPECT_EQ(b.t.Read("out/00fa0065.hut"), packet);
    EXPECT_EQ(b.t.Read("out/00fa0065.bsy"), NumberText(holder) + " postlark\n");
    for (uint32_t n : {4, 5, 6})
      EXPECT_FALSE(
          std::filesystem::exists(b.t / ("netmail/" + NumberText(n) + ".msg")))
          << n;
    EXPECT_EQ(PackedSubjects(b),
              (std::map<std::string, int>{
                  {"Earlier", 1}, {"a.zip", 1}, {"FILES", 1}}));
    // Once the holder lets go, the next run sends them once.
    std::filesystem::remove(flag);
    RunAgain(b);
    ExpectSentOnce(b, s);
  }
}

// A node whose flow or request file is a symbolic link, or has a second
// name elsewhere, could have its lines land anywhere: the file is set
// aside with a "!" line, the node's messages stay, and the other node's
// go. What the link leads to is left as it was.
TEST(CommitBatch, NodeWithALinkedFlowOrRequestFileIsRefused) {
  const struct {
    const char* what;
    const char* name;
    bool hard;
    const char* said;
  } kCases[] = {
      {"flow file a symbolic link", "00fa0065.hlo", false,
       " is a symbolic link"},
      {"flow file with a second name", "00fa0065.hlo", true,
       " has other names"},
      {"request file a symbolic link", "00fa0065.req", false,
       " is a symbolic link"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Bed b;
    Scenario s;
    s.Write(b);
    TempDir outside;
    outside.Write("list", "^/etc/passwd\r\n");
    const std::string file = b.t / ("out/" + std::string(c.name));
    if (c.hard)
      std::filesystem::create_hard_link(outside / "list", file);
    else
      std::filesystem::create_symlink(outside / "list", file);
    DriveMessages(b.ctx, PassStep::kPass, kBatch);
    EXPECT_TRUE(
        b.reporter.Logged('!', file + c.said + ", renamed to " + c.name +
                                   ".bad; netmail 2.msg left for the next run"))
        << testing::PrintToString(b.Log());
    EXPECT_TRUE(b.reporter.Logged(
        '!', "The files of " + b.t / "out/00fa0065.bsy" +
                 " were set aside, netmail 3.msg left for the next run"));
    EXPECT_EQ(outside.Read("list"), "^/etc/passwd\r\n");
    EXPECT_TRUE(std::filesystem::exists(
        std::filesystem::symlink_status(file + ".bad")));
    EXPECT_EQ(b.t.Read("netmail/2.msg"), s.bytes[2]);
    EXPECT_EQ(b.t.Read("netmail/3.msg"), s.bytes[3]);
    EXPECT_FALSE(std::filesystem::exists(b.t / "netmail/4.msg"));
    EXPECT_FALSE(std::filesystem::exists(b.t / "netmail/5.msg"));
    EXPECT_EQ(PackedSubjects(b)["Kill one"], 0);
    EXPECT_EQ(PackedSubjects(b)["a.zip"], 1);
    EXPECT_TRUE(b.guarded.Find(b.t / "out/*.bsy", 0).empty());
    // The next run, the file set aside gone, sends them.
    std::filesystem::remove(file + ".bad");
    RunAgain(b);
    ExpectSentOnce(b, s);
  }
}

// Killed at any change of a batch with a message too long to hold (its
// text streamed into the packet, its copy into a bad/sent folder on
// another device streamed too), the next run sends it once and leaves one
// whole copy.
TEST(CommitBatch, KilledAtAnyChangeALongMessageIsSentOnce) {
  const int failures = Failures();
  for (long k = 1;; ++k) {
    SCOPED_TRACE("killed at change " + NumberText(k));
    Bed b;
    b.guarded.other_device_under = b.t / "bad/";
    TestMsg m;
    m.subject = "Long";
    m.body.clear();
    for (int i = 0; m.body.size() * 70 < kMessageReadLimit + 140000; ++i)
      m.body.push_back("Line " + NumberText(i) + std::string(60, 'l'));
    const std::string original = TestMsgBytes(m);
    ASSERT_GT(original.size(), kMessageReadLimit);
    b.Write(2, m);
    const bool done = RanPastKill(
        b, k, [&] { DriveMessages(b.ctx, PassStep::kPack, {2}); });
    if (!done) {
      NextRun run(b);
      ASSERT_TRUE(Settle(run));
      DriveMessages(run.ctx, PassStep::kPack, {2});
    }
    EXPECT_FALSE(std::filesystem::exists(b.t / "netmail/2.msg"));
    const Files bad = FilesUnder(b.t / "bad");
    EXPECT_EQ(bad.size(), 1u);
    for (const auto& [name, data] : bad) EXPECT_TRUE(data == original) << name;
    PacketRead p = ReadPacketBytes(b.t.Read("out/00fa0065.hut"));
    ASSERT_EQ(p.messages.size(), 1u);
    EXPECT_TRUE(p.terminated);
    EXPECT_EQ(p.messages[0].text.size(),
              original.size() - kMsgHeaderSize - 1 + 20 +
                  std::string("\x01Via Postlark 1.05+ on 2:250/7.0 05 Mar "
                              "26 14:02:09\r")
                      .size());
    EXPECT_EQ(CheckPacket(b.guarded, b.t / "out/00fa0065.hut"),
              PacketState::kSound);
    if (done || Failures() > failures || k > 500) break;
  }
}

// Batches one after the other into the same packet (a commit between
// messages, a message too long to hold among them): every batch goes on
// where the last one ended, so the packet stays sound and holds every
// message once, in order.
TEST(CommitBatch, BatchesIntoOnePacketAppendInOrder) {
  for (bool packet_there : {false, true}) {
    for (size_t commit_every : {size_t{1}, size_t{2}, size_t{3}}) {
      SCOPED_TRACE(std::string(packet_there ? "packet there" : "new packet") +
                   ", commit after every " + NumberText(commit_every));
      Bed b;
      std::vector<std::string> want;
      std::vector<uint32_t> numbers;
      if (packet_there) {
        TestMsg earlier;
        earlier.attr |= kMsgKillSent;
        earlier.subject = "Earlier";
        b.Write(30, earlier);
        NextRun run(b);
        DriveMessages(run.ctx, PassStep::kPack, {30});
        want.push_back("Earlier");
      }
      std::string long_text;
      for (uint32_t n = 2; n <= 9; ++n) {
        TestMsg m;
        m.attr |= kMsgKillSent;
        m.subject = "Msg " + NumberText(n);
        if (n == 5) {
          m.body.clear();
          for (int i = 0; long_text.size() < kMessageReadLimit + 70000; ++i) {
            m.body.push_back("Line " + NumberText(i) + std::string(60, 'q'));
            long_text += m.body.back() + "\r";
          }
        }
        b.Write(n, m);
        numbers.push_back(n);
        want.push_back(m.subject);
      }
      DriveMessages(b.ctx, PassStep::kPack, numbers, commit_every);
      std::string why;
      EXPECT_EQ(CheckPacket(b.guarded, b.t / "out/00fa0065.hut", &why),
                PacketState::kSound)
          << why;
      PacketRead p = ReadPacketBytes(b.t.Read("out/00fa0065.hut"));
      std::vector<std::string> got;
      for (const auto& m : p.messages) got.push_back(m.subject);
      EXPECT_EQ(got, want);
      EXPECT_TRUE(p.terminated);
      for (const auto& m : p.messages) {
        if (m.subject != "Msg 5") continue;
        EXPECT_TRUE(m.text ==
                    "\x01TID: Postlark 1.05\r\x01INTL 2:250/101 "
                    "2:250/7\r" +
                        long_text +
                        "\x01Via Postlark 1.05+ on 2:250/7.0 05 "
                        "Mar 26 14:02:09\r");
      }
      for (uint32_t n : numbers)
        EXPECT_FALSE(std::filesystem::exists(
            b.t / ("netmail/" + NumberText(n) + ".msg")));
    }
  }
}

// A batch takes at most a thousand messages, or 8 MB of packets and
// message files: the pass commits it then, before the next message.
TEST(CommitBatch, FullAtAThousandMessagesOrEightMegabytes) {
  Bed b;
  {
    CommitBatch batch(b.ctx);
    for (int k = 0; k < 999; ++k) batch.Add(MessageCommit{});
    EXPECT_FALSE(batch.Full());
    batch.Add(MessageCommit{});
    EXPECT_TRUE(batch.Full());
  }
  for (int64_t bytes : {(int64_t{8} << 20) - 1, int64_t{8} << 20}) {
    CommitBatch batch(b.ctx);
    MessageCommit half;
    half.packet = PacketBytes{};
    half.packet->head = std::string(static_cast<size_t>(bytes / 2), 'p');
    batch.Add(std::move(half));
    MessageCommit rest;
    NewMessageFile file;
    file.bytes = std::string(static_cast<size_t>(bytes - bytes / 2), 'f');
    rest.files.push_back(std::move(file));
    batch.Add(std::move(rest));
    EXPECT_EQ(batch.Full(), bytes >= (int64_t{8} << 20)) << bytes;
  }
}

// A pass over more messages than a batch takes commits them in batches
// one after the other: each message is packed once, in order, and the
// packet is sound.
TEST(CommitBatch, APassOfMoreThanABatch) {
  Bed b;
  std::vector<uint32_t> numbers;
  for (uint32_t n = 2; n < 2 + 1001; ++n) {
    TestMsg m;
    m.attr |= kMsgKillSent;
    m.subject = "Msg " + NumberText(n);
    m.body = {"x"};
    b.Write(n, m);
    numbers.push_back(n);
  }
  DriveMessages(b.ctx, PassStep::kPack, numbers);
  PacketRead p = ReadPacketBytes(b.t.Read("out/00fa0065.hut"));
  ASSERT_EQ(p.messages.size(), numbers.size());
  for (size_t k = 0; k < numbers.size(); ++k)
    EXPECT_EQ(p.messages[k].subject, "Msg " + NumberText(numbers[k])) << k;
  EXPECT_EQ(CheckPacket(b.guarded, b.t / "out/00fa0065.hut"),
            PacketState::kSound);
  EXPECT_TRUE(FilesUnder(b.t / "netmail").empty());
  EXPECT_FALSE(std::filesystem::exists(b.t / kJournalFile));
}

// /MOVESNT into a bad/sent folder: the message lands there marked (0x0A),
// once. On another device the mark goes into the copy; on the same one the
// message is renamed and then marked.
TEST(CommitBatch, MovedSentMessageLandsMarkedOnce) {
  for (bool by_copy : {false, true}) {
    SCOPED_TRACE(by_copy ? "by a copy" : "by a rename");
    Bed b;
    b.guarded.other_device_under = by_copy ? b.t / "bad/" : "";
    TestMsg m;
    m.attr = kMsgPrivate | kMsgSent | kMsgLocal;
    std::string marked = TestMsgBytes(m);
    marked[kMsgAttributeOffset] = 0x0A;
    b.Write(2, m);
    DriveMessages(b.ctx, PassStep::kMoveSent, {2});
    EXPECT_FALSE(std::filesystem::exists(b.t / "netmail/2.msg"));
    EXPECT_EQ(FilesUnder(b.t / "bad"), (Files{{"1.msg", marked}}));
  }
}

// A /MOVESNT copy that the batch wrote is its own, mark and all: when the
// batch fails after writing it, it is taken back with the rest, so that
// the next run, which moves the message again, leaves one copy.
TEST(CommitBatch, MarkedCopyOfAFailedBatchIsTakenBack) {
  Bed b;
  b.guarded.other_device_under = b.t / "bad/";
  TestMsg m;
  m.attr = kMsgPrivate | kMsgSent | kMsgLocal;
  const std::string original = TestMsgBytes(m);
  std::string marked = original;
  marked[kMsgAttributeOffset] = 0x0A;
  b.Write(2, m);
  // The journal's flush, then the copy's.
  b.fault.Fail(Call::kSync, 2, kDiskWriteError);
  EXPECT_THROW(DriveMessages(b.ctx, PassStep::kMoveSent, {2}), RunError);
  EXPECT_EQ(b.t.Read("netmail/2.msg"), original);
  EXPECT_TRUE(FilesUnder(b.t / "bad").empty())
      << testing::PrintToString(b.Log());
  NextRun run(b);
  ASSERT_TRUE(Settle(run));
  DriveMessages(run.ctx, PassStep::kMoveSent, {2});
  EXPECT_FALSE(std::filesystem::exists(b.t / "netmail/2.msg"));
  std::vector<std::string> copies;
  for (const auto& [name, data] : FilesUnder(b.t / "bad")) {
    copies.push_back(name);
    EXPECT_EQ(data, marked) << name;
  }
  EXPECT_EQ(copies.size(), 1u) << testing::PrintToString(copies);
}

// Killed at any change of a /MOVESNT batch, the next run leaves the
// message in the bad/sent folder once, marked.
TEST(CommitBatch, MovedSentMessageKilledAtAnyChangeLandsMarkedOnce) {
  for (bool by_copy : {false, true}) {
    const int failures = Failures();
    for (long k = 1;; ++k) {
      SCOPED_TRACE(std::string(by_copy ? "by a copy" : "by a rename") +
                   ", killed at change " + NumberText(k));
      Bed b;
      b.guarded.other_device_under = by_copy ? b.t / "bad/" : "";
      TestMsg m;
      m.attr = kMsgPrivate | kMsgSent | kMsgLocal;
      // Long enough for half a copy to hold its attribute byte.
      m.body.push_back(std::string(400, 'b'));
      std::string marked = TestMsgBytes(m);
      marked[kMsgAttributeOffset] = 0x0A;
      b.Write(2, m);
      const bool done = RanPastKill(
          b, k, [&] { DriveMessages(b.ctx, PassStep::kMoveSent, {2}); });
      if (!done) {
        NextRun run(b);
        ASSERT_TRUE(Settle(run));
        DriveMessages(run.ctx, PassStep::kMoveSent, {2});
      }
      EXPECT_FALSE(std::filesystem::exists(b.t / "netmail/2.msg"));
      Files bad;
      for (const auto& [name, data] : FilesUnder(b.t / "bad"))
        if (!BaseName(name).starts_with(".")) bad[name] = data;
      EXPECT_EQ(bad.size(), 1u) << testing::PrintToString(bad.size());
      for (const auto& [name, data] : bad) EXPECT_EQ(data, marked) << name;
      if (done || Failures() > failures || k > 200) break;
    }
  }
}

}  // namespace
}  // namespace postlark
