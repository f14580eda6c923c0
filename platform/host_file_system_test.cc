#include "platform/host_file_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "platform/host.h"
#include "platform/run_error.h"
#include "platform/temp_dir.h"

namespace postlark {
namespace {

// The descriptors this process has open.
long OpenDescriptors() {
  return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                       std::filesystem::directory_iterator{});
}

std::vector<std::string> Names(const std::vector<DirEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

TEST(DosMask, MatchesLikeDos) {
  const struct {
    const char* name;
    const char* mask;
    bool want;
  } kCases[] = {
      {"123.MSG", "*.msg", true},       {"123.msg", "*.MSG", true},
      {"123.msgx", "*.msg", false},     {"00fa0065.hlo", "*.?lo", true},
      {"00fa0065.hut", "*.?lo", false}, {"NODELIST.362", "nodelist.*", true},
      {"nodelist", "NODELIST.*", true}, {"nodelist.362", "NODELIST", false},
      {"out.002", "out.*", true},       {"outbound", "out.*", false},
      {"a.b.c", "*.c", true},           {"x", "*", true},
      {"abc.MSG", "?bc.msg", true},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(MatchesDosMask(c.name, c.mask), c.want)
        << c.name << " ~ " << c.mask;
}

TEST(DirectoryOrder, DigitsByValue) {
  std::vector<std::string> names = {"10.msg",  "2.MSG",   "1.msg",
                                    "abc.msg", "007.msg", "100.msg"};
  std::sort(names.begin(), names.end(),
            [](auto& a, auto& b) { return DirectoryOrderLess(a, b); });
  EXPECT_EQ(names, (std::vector<std::string>{"1.msg", "2.MSG", "007.msg",
                                             "10.msg", "100.msg", "abc.msg"}));
}

// The list's sort compares leading numbers first: it must give exactly the
// order DirectoryOrderLess gives, also where the numbers tie, are padded,
// are too long to read or are missing.
TEST(DirectoryOrder, NameListSortsAsTheComparison) {
  std::vector<std::string> names = {"10.msg",
                                    "2.MSG",
                                    "1.msg",
                                    "abc.msg",
                                    "007.msg",
                                    "7.msg",
                                    "7.MSG",
                                    "07.msg",
                                    "2a.msg",
                                    "2.msg",
                                    "100.msg",
                                    "9.txt",
                                    "9.msg",
                                    "0.msg",
                                    "00.msg",
                                    "b1.msg",
                                    "a10.msg",
                                    "a9.msg",
                                    "18446744073709551616.msg",
                                    "99999999999999999999.msg",
                                    "999999999999999999.msg",
                                    "1000000000000000000.msg",
                                    ".msg",
                                    "x"};
  NameList list;
  for (const auto& n : names) list.Add(n, 0);
  list.SortInDirectoryOrder();
  std::vector<std::string> want = names;
  std::sort(want.begin(), want.end(),
            [](auto& a, auto& b) { return DirectoryOrderLess(a, b); });
  std::vector<std::string> got;
  for (NameList::Entry e : list) got.emplace_back(e.name);
  EXPECT_EQ(got, want);
}

TEST(HostFileSystem, ResolvesEveryComponentWithoutCase) {
  TempDir t;
  t.Write("Fido/NetMail/12.MSG", "x");
  HostFileSystem fs;
  auto r = fs.Resolve(t / "FIDO/netmail/12.msg");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, t / "Fido/NetMail/12.MSG");
  EXPECT_TRUE(fs.FileExists(t.path() + "\\fido\\NETMAIL\\12.Msg"));
  EXPECT_FALSE(fs.Resolve(t / "fido/none/12.msg"));
}

TEST(HostFileSystem, ExactNameWinsOverOtherCase) {
  TempDir t;
  t.Write("a.msg", "lower");
  t.Write("A.MSG", "upper");
  HostFileSystem fs;
  EXPECT_EQ(fs.ReadFile(t / "A.MSG"), "upper");
  EXPECT_EQ(fs.ReadFile(t / "a.msg"), "lower");
  EXPECT_EQ(fs.ReadFile(t / "A.msg"), "upper");  // first in byte order
}

// A read is refused nothing by the link, and says whether it went through
// one: the plain file, the link to it (also asked in another case), and a
// link to a link.
TEST(HostFileSystem, ReadOpenTellsAFinalLink) {
  TempDir t;
  t.Write("1.msg", "text");
  symlink("1.msg", (t / "2.msg").c_str());
  symlink("2.msg", (t / "3.msg").c_str());
  HostFileSystem fs;
  const std::pair<const char*, bool> kCases[] = {
      {"1.msg", false}, {"2.msg", true}, {"2.MSG", true}, {"3.msg", true}};
  for (const auto& [name, through_link] : kCases) {
    SCOPED_TRACE(name);
    auto file = fs.Open(t / name, OpenMode::kRead);
    EXPECT_EQ(file->OpenedThroughLink(), through_link);
    char buf[8];
    EXPECT_EQ(file->Read(buf, sizeof buf), 4u);
  }
}

TEST(HostFileSystem, FindFiltersByAttribute) {
  TempDir t;
  t.Write("1.msg", "");
  t.Write(".hidden.msg", "");
  t.MakeDir("5.MSG");
  t.Write("2.txt", "");
  symlink("5.MSG", (t / "6.msg").c_str());  // names a folder
  symlink("1.msg", (t / "7.msg").c_str());  // names a file
  mkfifo((t / "8.msg").c_str(), 0644);
  HostFileSystem fs;
  // FindNames lists alike, without the stats.
  for (bool names_only : {false, true}) {
    SCOPED_TRACE(names_only ? "FindNames" : "Find");
    auto find = [&](std::string_view pattern, uint8_t allowed) {
      if (!names_only) return fs.Find(pattern, allowed);
      std::vector<DirEntry> entries;
      for (auto e : fs.FindNames(pattern, allowed))
        entries.push_back({std::string(e.name), e.attr});
      return entries;
    };
    EXPECT_EQ(Names(find(t / "*.msg", 0)),
              (std::vector<std::string>{"1.msg", "7.msg"}));
    EXPECT_EQ(Names(find(t / "*.msg", kAttrDirectory)),
              (std::vector<std::string>{"1.msg", "5.MSG", "6.msg", "7.msg"}));
    EXPECT_EQ(Names(find(t / "*.msg", kAttrSystem)),
              (std::vector<std::string>{"1.msg", "7.msg", "8.msg"}));
    EXPECT_EQ(find(t / "*.msg", kAttrAny).size(), 6u);
    EXPECT_TRUE(find(t / "missing/*.msg", kAttrAny).empty());
  }
}

// Within one work unit a folder checked once is taken as it was; the next
// unit, and every lookup outside units, sees what others changed.
TEST(HostFileSystem, WorkUnitsSeeForeignChangesFromTheNextUnitOn) {
  TempDir t;
  t.Write("keep.msg", "");
  HostFileSystem fs;
  fs.BeginWorkUnit();
  EXPECT_FALSE(fs.Exists(t / "X.MSG"));
  fs.WriteFile(t / "x.msg", "own");  // own changes are seen at once
  EXPECT_EQ(fs.ReadFile(t / "X.MSG"), "own");
  fs.Remove(t / "X.MSG");
  EXPECT_FALSE(fs.Exists(t / "X.MSG"));
  t.Write("y.msg", "foreign");
  t.SetTime(".", 1000000000);
  fs.BeginWorkUnit();
  EXPECT_EQ(fs.ReadFile(t / "Y.MSG"), "foreign");
  std::remove((t / "y.msg").c_str());
  t.SetTime(".", 1000000001);
  fs.EndWorkUnits();
  EXPECT_FALSE(fs.Exists(t / "Y.MSG"));
}

// RenameIfFree never replaces an entry, and says why it did not rename.
TEST(HostFileSystem, RenameIfFreeNeverReplaces) {
  TempDir t;
  t.Write("2.msg", "two");
  t.Write("5.msg", "five");
  HostFileSystem fs;
  using R = FileSystem::RenameResult;
  EXPECT_EQ(fs.RenameIfFree(t / "5.msg", t / "2.msg"), R::kTargetExists);
  EXPECT_EQ(t.Read("2.msg"), "two");
  EXPECT_EQ(t.Read("5.msg"), "five");
  EXPECT_EQ(fs.RenameIfFree(t / "9.msg", t / "1.msg"), R::kFailed);
  EXPECT_EQ(fs.RenameIfFree(t / "5.msg", t / "1.msg"), R::kRenamed);
  EXPECT_EQ(t.Read("1.msg"), "five");
  EXPECT_FALSE(fs.Exists(t / "5.msg"));
  // A folder whose names were kept hears of the rename.
  EXPECT_FALSE(fs.Exists(t / "3.MSG"));
  EXPECT_EQ(fs.RenameIfFree(t / "1.msg", t / "3.msg"), R::kRenamed);
  EXPECT_TRUE(fs.Exists(t / "3.MSG"));
}

TEST(HostFileSystem, NewFileKeepsGivenNameInResolvedDirectory) {
  TempDir t;
  t.MakeDir("Out");
  HostFileSystem fs;
  fs.WriteFile(t / "OUT/00fa0065.hut", "p");
  EXPECT_EQ(t.Read("Out/00fa0065.hut"), "p");
  // An existing file of another case is written under its own name.
  fs.AppendFile(t / "out/00FA0065.HUT", "q");
  EXPECT_EQ(t.Read("Out/00fa0065.hut"), "pq");
}

// A folder's names are kept after the first lookup that lists it; every
// change made to it afterwards, by any program, must be seen by the next
// lookup.
TEST(HostFileSystem, LookupsSeeEveryLaterChangeOfTheFolder) {
  namespace sfs = std::filesystem;
  TempDir t;
  t.Write("d/Foo.txt", "");
  HostFileSystem fs;
  auto resolve = [&](const std::string& name) {
    return fs.Resolve(t / name).value_or("(none)");
  };
  EXPECT_EQ(resolve("d/foo.TXT"), t / "d/Foo.txt");

  t.Write("d/BAR.PKT", "");
  EXPECT_EQ(resolve("d/bar.pkt"), t / "d/BAR.PKT");
  sfs::remove(t / "d/Foo.txt");
  EXPECT_EQ(resolve("d/foo.txt"), "(none)");
  sfs::rename(t / "d/BAR.PKT", t / "d/Baz.pkt");
  EXPECT_EQ(resolve("d/bar.pkt"), "(none)");
  EXPECT_EQ(resolve("d/BAZ.PKT"), t / "d/Baz.pkt");
  // Two spellings of one name: the first in byte order.
  t.Write("d/qUx", "");
  t.Write("d/QuX", "");
  EXPECT_EQ(resolve("d/qux"), t / "d/QuX");
  // A busy flag another program made in capitals makes the node busy.
  t.Write("d/00FA0065.BSY", "1 binkd");
  EXPECT_THROW(fs.Open(t / "d/00fa0065.bsy", OpenMode::kCreateExclusive),
               RunError);
  // Through this file system too.
  fs.WriteFile(t / "d/New.Hut", "");
  EXPECT_EQ(resolve("d/new.hut"), t / "d/New.Hut");
  fs.Remove(t / "d/NEW.HUT");
  EXPECT_EQ(resolve("d/new.hut"), "(none)");

  // Another folder under the same path.
  sfs::rename(t / "d", t / "d.old");
  t.Write("d/Other.Msg", "");
  EXPECT_EQ(resolve("d/baz.pkt"), "(none)");
  EXPECT_EQ(resolve("d/other.msg"), t / "d/Other.Msg");
  sfs::remove_all(t / "d");
  EXPECT_EQ(resolve("d/other.msg"), "(none)");
  t.MakeDir("d");
  t.Write("d/Third", "");
  EXPECT_EQ(resolve("D/THIRD"), t / "d/Third");
  EXPECT_EQ(resolve("d.old/QUX"), t / "d.old/QuX");
}

// More changes than the host queues between two lookups: the names are
// read again.
TEST(HostFileSystem, LookupsSurviveALostEventQueue) {
  int queued = 16384;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queued;
  if (queued > 100000) GTEST_SKIP() << "event queue of " << queued;
  TempDir t;
  t.Write("d/First", "");
  HostFileSystem fs;
  ASSERT_TRUE(fs.Resolve(t / "d/FIRST"));
  for (int i = 0; i <= queued; ++i)
    std::ofstream(t / ("d/N" + std::to_string(i)));
  std::filesystem::remove(t / "d/First");
  EXPECT_FALSE(fs.Resolve(t / "d/FIRST"));
  EXPECT_EQ(fs.Resolve(t / "d/n7"), t / "d/N7");
  EXPECT_EQ(fs.Resolve(t / ("d/n" + std::to_string(queued))),
            t / ("d/N" + std::to_string(queued)));
}

TEST(HostFileSystem, ErrorsMapToDosNumbers) {
  TempDir t;
  HostFileSystem fs;
  try {
    fs.ReadFile(t / "missing.msg");
    FAIL();
  } catch (const RunError& e) {
    EXPECT_EQ(e.dos_error, kFileNotFound);
  }
  try {
    fs.WriteFile(t / "nodir/x.msg", "");
    FAIL();
  } catch (const RunError& e) {
    EXPECT_EQ(e.dos_error, kPathNotFound);
  }
  t.Write("x", "");
  EXPECT_THROW(fs.Open(t / "x", OpenMode::kCreateExclusive), RunError);

  // Deleting and renaming answer as DOS does: 2 for a missing name in a
  // folder that exists, 3 when the folder is missing too.
  const struct {
    const char* what;
    std::function<void()> call;
    int want;
  } kCases[] = {
      {"remove missing", [&] { fs.Remove(t / "none.msg"); }, kFileNotFound},
      {"remove in missing folder", [&] { fs.Remove(t / "nodir/1.msg"); },
       kPathNotFound},
      {"rename missing", [&] { fs.Rename(t / "none.msg", t / "y"); },
       kFileNotFound},
      {"rename from missing folder",
       [&] { fs.Rename(t / "nodir/1.msg", t / "y"); }, kPathNotFound},
      {"rename into missing folder",
       [&] { fs.Rename(t / "x", t / "nodir/y"); }, kPathNotFound},
  };
  for (const auto& c : kCases) {
    try {
      c.call();
      ADD_FAILURE() << c.what;
    } catch (const RunError& e) {
      EXPECT_EQ(e.dos_error, c.want) << c.what;
    }
  }
  EXPECT_EQ(t.Read("x"), "");
}

// Reads end where the file ends, also when the last read is short (the
// end is then known without another read), and go on after a Seek.
TEST(HostFileSystem, ReadsGiveTheWholeFileAndThenItsEnd) {
  TempDir t;
  HostFileSystem fs;
  std::string big;
  for (int i = 0; big.size() < 150000; ++i) big += std::to_string(i) + "\r";
  t.Write("big.msg", big);
  EXPECT_EQ(fs.ReadFile(t / "big.msg"), big);
  t.Write("small", "12345");
  auto f = fs.Open(t / "small", OpenMode::kRead);
  char buf[16];
  EXPECT_EQ(f->Read(buf, 3), 3u);
  EXPECT_EQ(f->Read(buf, sizeof buf), 2u);
  EXPECT_EQ(std::string(buf, 2), "45");
  EXPECT_EQ(f->Read(buf, sizeof buf), 0u);
  f->Seek(1);
  EXPECT_EQ(f->Read(buf, sizeof buf), 4u);
  EXPECT_EQ(f->Read(buf, sizeof buf), 0u);
  // Bytes added after the end was seen are read by a later read.
  std::ofstream(t / "small", std::ios::app) << "678";
  EXPECT_EQ(f->Read(buf, sizeof buf), 3u);
  EXPECT_EQ(std::string(buf, 3), "678");
}

TEST(HostFileSystem, ReplaceFileLeavesNoTemporary) {
  TempDir t;
  t.Write("pack.pld", "old");
  HostFileSystem fs;
  fs.ReplaceFile(t / "PACK.PLD", "new", 0600);
  EXPECT_EQ(t.Read("pack.pld"), "new");
  EXPECT_EQ(fs.Find(t / "*", kAttrAny).size(), 1u);
  struct stat st;
  ASSERT_EQ(stat((t / "pack.pld").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// What the mailer reads (packets, flow and request files, the folders
// made for them) follows the umask; only the routing table with its
// passwords is owner-only whatever the umask.
TEST(HostFileSystem, ModesFollowTheUmask) {
  for (mode_t mask : {002, 022, 027}) {
    TempDir t;
    mode_t old = umask(mask);
    HostFileSystem fs;
    fs.WriteFile(t / "00fa0065.clo", "x");
    fs.AppendFile(t / "00fa0065.req", "x");
    fs.ReplaceFile(t / "00fa0066.flo", "x");
    fs.ReplaceFile(t / "pack.pld", "x", kFileModeOwnerOnly);
    ASSERT_TRUE(fs.MakeDirectory(t / "out.003"));
    umask(old);
    const struct {
      const char* name;
      unsigned mode;
    } kWant[] = {{"00fa0065.clo", 0666u & ~mask},
                 {"00fa0065.req", 0666u & ~mask},
                 {"00fa0066.flo", 0666u & ~mask},
                 {"pack.pld", 0600u},
                 {"out.003", 0777u & ~mask}};
    for (const auto& w : kWant) {
      struct stat st;
      ASSERT_EQ(stat((t / w.name).c_str(), &st), 0) << w.name;
      EXPECT_EQ(st.st_mode & 0777, w.mode) << w.name << " umask " << mask;
    }
  }
}

TEST(HostFileSystem, PackedDateFromModificationTime) {
  TempDir t;
  t.Write("f", "");
  struct tm lt = {};
  lt.tm_year = 94;
  lt.tm_mon = 2;
  lt.tm_mday = 5;
  lt.tm_hour = 14;
  lt.tm_min = 2;
  lt.tm_sec = 9;
  lt.tm_isdst = -1;
  t.SetTime("f", mktime(&lt));
  HostFileSystem fs;
  auto e = fs.Stat(t / "F");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->stamp, (((14u << 9) | (3u << 5) | 5u) << 16) |
                          ((14u << 11) | (2u << 5) | 4u));
}

// Lookups without case answer from an index of the directory's names; these
// check that the index never answers for a directory other than it is.
TEST(HostFileSystem, LookupWithoutCaseFollowsOwnChanges) {
  TempDir t;
  HostFileSystem fs;
  EXPECT_FALSE(fs.Exists(t / "A.MSG"));  // the directory is indexed now
  fs.WriteFile(t / "a.msg", "x");
  EXPECT_EQ(fs.Resolve(t / "A.MSG"), t / "a.msg");
  fs.Rename(t / "A.MSG", t / "B.msg");
  EXPECT_FALSE(fs.Exists(t / "a.MSG"));
  EXPECT_EQ(fs.Resolve(t / "b.MSG"), t / "B.msg");
  fs.Remove(t / "b.msg");
  EXPECT_FALSE(fs.Exists(t / "B.MSG"));
  ASSERT_TRUE(fs.MakeDirectory(t / "Sub"));
  EXPECT_TRUE(fs.IsDirectory(t / "SUB"));
  // Between two folders: gone from one, there in the other.
  fs.WriteFile(t / "c.msg", "y");
  fs.Rename(t / "C.MSG", t / "sub/D.msg");
  EXPECT_FALSE(fs.Exists(t / "C.msg"));
  EXPECT_EQ(fs.Resolve(t / "SUB/d.msg"), t / "Sub/D.msg");
}

TEST(HostFileSystem, LookupWithoutCaseSeesForeignChanges) {
  TempDir t;
  HostFileSystem fs;
  t.Write("keep.msg", "");
  t.Write("other.msg", "");
  EXPECT_FALSE(fs.Exists(t / "X.MSG"));
  // Another program writes and removes files; the folder's change time
  // moves on (set here, so that the clock's tick plays no part).
  t.Write("x.msg", "foreign");
  t.SetTime(".", 1000000000);
  EXPECT_EQ(fs.ReadFile(t / "X.MSG"), "foreign");
  std::remove((t / "x.msg").c_str());
  t.SetTime(".", 1000000001);
  EXPECT_FALSE(fs.Exists(t / "X.MSG"));
  // A foreign change followed by one of this object's own that needs no
  // search (the exact name): the index is not carried over the foreign one.
  t.Write("y.msg", "foreign");
  t.SetTime(".", 1000000002);
  fs.Remove(t / "keep.msg");
  EXPECT_EQ(fs.ReadFile(t / "Y.MSG"), "foreign");
  EXPECT_FALSE(fs.Exists(t / "KEEP.MSG"));
  // The same before a create of a new name, and before a remove of a name
  // in another case.
  t.Write("z.msg", "foreign");
  t.SetTime(".", 1000000003);
  fs.WriteFile(t / "new.msg", "own");
  EXPECT_EQ(fs.ReadFile(t / "Z.MSG"), "foreign");
  EXPECT_EQ(fs.ReadFile(t / "NEW.MSG"), "own");
  t.Write("w.msg", "foreign");
  t.SetTime(".", 1000000004);
  fs.Remove(t / "NEW.MSG");
  EXPECT_EQ(fs.ReadFile(t / "W.MSG"), "foreign");
  EXPECT_FALSE(fs.Exists(t / "New.msg"));
}

// Begun early, the files written up to then go to the disk beside the
// caller; SyncWritten then takes those written since as well, and leaves
// nothing open.
TEST(HostFileSystem, SyncWrittenBegunEarlyTakesTheLaterFilesToo) {
  TempDir t;
  HostFileSystem fs;
  const auto before = OpenDescriptors();
  for (int n = 0; n < 40; ++n)
    fs.WriteFile(t / ("p" + std::to_string(n)), std::string(n, 'x'));
  fs.StartSyncWritten();
  for (int n = 40; n < 80; ++n)
    fs.WriteFile(t / ("p" + std::to_string(n)), std::string(n, 'y'));
  fs.SyncWritten();
  EXPECT_EQ(OpenDescriptors(), before);
  EXPECT_EQ(t.Read("p39"), std::string(39, 'x'));
  EXPECT_EQ(t.Read("p79"), std::string(79, 'y'));
  fs.StartSyncWritten();  // nothing written: the end waits for nothing
  fs.SyncWritten();
}

// The names that appear in `dir` (created or moved there), read from an
// inotify instance made before.
std::vector<std::string> NamesMade(int fd) {
  std::vector<std::string> names;
  alignas(struct inotify_event) char events[4096];
  for (;;) {
    ssize_t got = ::read(fd, events, sizeof events);
    if (got <= 0) return names;
    for (ssize_t at = 0; at < got;) {
      const auto* e = reinterpret_cast<const inotify_event*>(events + at);
      if (e->len > 0) names.push_back(e->name);
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
}

// A file made whole (a busy flag, a new message) appears under its own
// name only, whole, with the mode a create gives; no name beside it is
// ever made (nothing for a kill to leave behind), with or without files
// made ahead. A name there in another case is not replaced. Packets made
// by a create in a folder with files made ahead are the same: named
// files of the umask's mode, empty; an existing one is opened (and cut)
// as before. At the end no descriptor is left open.
TEST(HostFileSystem, NewFilesAppearOnlyUnderTheirNames) {
  for (bool ahead : {false, true}) {
    SCOPED_TRACE(ahead ? "made ahead" : "made at their turn");
    if (ahead && UsableProcessors() < 3) GTEST_SKIP() << "made on 3 processors";
    TempDir t;
    t.MakeDir("out");
    t.Write("out/00FA0009.BSY", "theirs");
    t.Write("out/00FA0009.HUT", "old packet");
    mode_t old_mask = umask(027);
    const auto before = OpenDescriptors();
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(
        inotify_add_watch(watch, (t / "out").c_str(), IN_CREATE | IN_MOVED_TO),
        0);
    {
      HostFileSystem fs;
      if (ahead) {
        fs.RemoveInBackground();
        fs.MakeFilesAhead(t / "out/");
      }
      for (int n = 1; n <= 40; ++n) {
        std::string base = "0000" + std::to_string(1000 + n);
        ASSERT_TRUE(
            fs.CreateWhole(t / ("out/" + base + ".bsy"), "4321 postlark\n"));
        auto packet = fs.Open(t / ("out/" + base + ".hut"), OpenMode::kCreate);
        packet->Write("packet " + base);
        packet->Close();
      }
      EXPECT_FALSE(fs.CreateWhole(t / "out/00fa0009.bsy", "4321 postlark\n"));
      auto packet = fs.Open(t / "out/00fa0009.hut", OpenMode::kCreate);
      packet->Write("new");
      packet->Close();
      fs.EndFilesAhead();
    }
    umask(old_mask);
    std::vector<std::string> made = NamesMade(watch);
    ::close(watch);
    EXPECT_EQ(OpenDescriptors(), before);
    ASSERT_EQ(made.size(), 80u) << ::testing::PrintToString(made);
    for (int n = 1; n <= 40; ++n) {
      std::string base = "0000" + std::to_string(1000 + n);
      EXPECT_EQ(made[2 * (n - 1)], base + ".bsy");
      EXPECT_EQ(made[2 * (n - 1) + 1], base + ".hut");
      EXPECT_EQ(t.Read("out/" + base + ".bsy"), "4321 postlark\n");
      EXPECT_EQ(t.Read("out/" + base + ".hut"), "packet " + base);
      for (const char* ext : {".bsy", ".hut"}) {
        struct stat st;
        ASSERT_EQ(stat((t / ("out/" + base + ext)).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u) << base << ext;
        EXPECT_EQ(st.st_nlink, 1u) << base << ext;
      }
    }
    EXPECT_EQ(t.Read("out/00FA0009.BSY"), "theirs");
    EXPECT_EQ(t.Read("out/00FA0009.HUT"), "new");
  }
}

}  // namespace
}  // namespace postlark

namespace postlark {
namespace {

// A run that adds many files to one directory lists it once, yet a name
// another program adds in another case is still found.
TEST(HostFileSystem, NameIndexFollowsOwnAndForeignChanges) {
  TempDir t;
  t.MakeDir("bad");
  HostFileSystem fs;
  for (int i = 1; i <= 50; ++i)
    fs.WriteFile(t / ("BAD/" + std::to_string(i) + ".msg"), "x");
  EXPECT_EQ(fs.Find(t / "bad/*.msg", 0).size(), 50u);
  fs.Rename(t / "bad/7.msg", t / "bad/70.msg");
  fs.Remove(t / "bad/8.MSG");
  EXPECT_FALSE(fs.Exists(t / "bad/7.msg"));
  EXPECT_FALSE(fs.Exists(t / "bad/8.msg"));
  EXPECT_TRUE(fs.Exists(t / "bad/70.MSG"));
  // Another program's file: the directory's change time moves on.
  struct timespec later[2] = {{2000000000, 0}, {2000000000, 0}};
  t.Write("bad/OTHER.MSG", "y");
  utimensat(AT_FDCWD, (t / "bad").c_str(), later, 0);
  EXPECT_EQ(fs.ReadFile(t / "bad/other.msg"), "y");
}

// The end of a run puts its own writes on the disk: what it wrote under
// any name it gave since, skipping what is gone, never following a link or
// waiting on a fifo planted under a written name. Nothing is changed.
TEST(HostFileSystem, SyncWrittenTakesOnlyTheRunsOwnFilesAsTheyAre) {
  TempDir t;
  HostFileSystem fs;
  fs.WriteFile(t / "packet", "bytes");
  fs.WriteFile(t / "moved", "moved bytes");
  fs.Rename(t / "moved", t / "sub.new");
  fs.WriteFile(t / "gone", "x");
  fs.Remove(t / "gone");
  fs.WriteFile(t / "fifo", "x");
  std::filesystem::remove(t / "fifo");
  ASSERT_EQ(mkfifo((t / "fifo").c_str(), 0600), 0);
  fs.WriteFile(t / "link", "x");
  std::filesystem::remove(t / "link");
  std::filesystem::create_symlink(t / "packet", t / "link");
  fs.SyncWritten();
  EXPECT_EQ(t.Read("packet"), "bytes");
  EXPECT_EQ(t.Read("sub.new"), "moved bytes");
  EXPECT_FALSE(std::filesystem::exists(t / "gone"));
  EXPECT_TRUE(std::filesystem::is_fifo(t / "fifo"));
  EXPECT_TRUE(std::filesystem::is_symlink(t / "link"));
  fs.SyncWritten();  // nothing left to do
}

// Within a work unit a name missing from a folder checked in it is
// missing without a look at the disk; a name another program made there
// meanwhile is found where it matters: the exclusive create, link or
// rename refused for it tells the folder's names anew, so the look after
// it sees the other program's file.
TEST(HostFileSystem, NameMadeByAnotherInTheUnitIsSeenOnceRefused) {
  TempDir t;
  t.MakeDir("out");
  t.Write("out/00fa0001.hut", "");
  t.Write("moved", "mine");
  HostFileSystem fs;
  fs.BeginWorkUnit();
  ASSERT_TRUE(fs.Stat(t / "out/00FA0001.HUT"));  // lists the folder
  EXPECT_FALSE(fs.Stat(t / "out/00fa0002.bsy"));
  EXPECT_FALSE(fs.Stat(t / "out/00fa0003.bsy"));
  EXPECT_FALSE(fs.Stat(t / "out/00fa0004.out"));
  t.Write("out/00fa0002.bsy", "theirs");
  t.Write("out/00fa0003.bsy", "theirs");
  t.Write("out/00fa0004.out", "theirs");
  EXPECT_FALSE(fs.CreateWhole(t / "out/00fa0002.bsy", "mine"));
  ASSERT_TRUE(fs.Stat(t / "out/00fa0002.bsy"));
  EXPECT_FALSE(fs.Stat(t / "out/00fa0005.bsy"));
  EXPECT_EQ(fs.Link(t / "moved", t / "out/00fa0003.bsy"),
            FileSystem::LinkResult::kExists);
  EXPECT_TRUE(fs.Exists(t / "out/00fa0003.bsy"));
  EXPECT_FALSE(fs.Stat(t / "out/00fa0006.bsy"));
  EXPECT_EQ(fs.RenameIfFree(t / "moved", t / "out/00fa0004.out"),
            FileSystem::RenameResult::kTargetExists);
  EXPECT_TRUE(fs.Exists(t / "out/00fa0004.out"));
  fs.EndWorkUnits();
  for (const char* name : {"00fa0002.bsy", "00fa0003.bsy", "00fa0004.out"})
    EXPECT_EQ(t.Read(std::string("out/") + name), "theirs") << name;
  EXPECT_EQ(t.Read("moved"), "mine");
}

// A removal handed to the background is complete before anything could
// see it under way: a look at its name (in any case), a listing, the next
// change. The names are given in another case than on disk, so that the
// removal is only done where it is settled (as Remove, it finds them
// without case); a refusal is thrown by the next change, which is then
// not made.
TEST(HostFileSystem, RemoveSoonIsDoneBeforeItCouldBeSeen) {
  TempDir t;
  HostFileSystem fs;
  fs.RemoveInBackground();
  t.MakeDir("d");
  for (const char* name : {"1.MSG", "2.MSG", "3.MSG", "4.msg"})
    t.Write(std::string("d/") + name, "x");
  fs.RemoveSoon(t / "d/1.msg");
  EXPECT_FALSE(fs.Stat(t / "d/1.msg"));
  fs.RemoveSoon(t / "d/2.msg");
  std::vector<std::string> names;
  for (const auto& e : fs.FindNames(t / "d/*.msg", 0))
    names.emplace_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"3.MSG", "4.msg"}));
  fs.RemoveSoon(t / "d/3.msg");
  EXPECT_TRUE(fs.Exists(t / "d/4.msg"));  // another name: nothing to wait for
  fs.WriteFile(t / "d/5.msg", "y");
  EXPECT_FALSE(std::filesystem::exists(t / "d/3.MSG"));

  fs.RemoveSoon(t / "d/missing.msg");
  try {
    fs.WriteFile(t / "d/6.msg", "w");
    ADD_FAILURE() << "the refused removal was not reported";
  } catch (const RunError& e) {
    EXPECT_EQ(e.dos_error, kFileNotFound);
  }
  EXPECT_FALSE(std::filesystem::exists(t / "d/6.msg"));
  fs.WriteFile(t / "d/6.msg", "w");  // the next change goes ahead
  EXPECT_EQ(t.Read("d/6.msg"), "w");
}

// A rename from one folder into another handed to the background is
// complete before a look could see it under way: at either name (in any
// case, through the names the work unit keeps), at the target's folder, a
// listing; it never replaces a file, and its result is kept until asked.
TEST(HostFileSystem, RenameSoonIsDoneBeforeItCouldBeSeen) {
  using R = FileSystem::RenameResult;
  TempDir t;
  HostFileSystem fs;
  fs.RemoveInBackground();
  t.MakeDir("net");
  t.MakeDir("bad");
  for (const char* name : {"1.msg", "2.msg", "3.msg", "4.msg"})
    t.Write(std::string("net/") + name, name);
  t.Write("bad/1.msg", "taken");
  fs.BeginWorkUnit();
  // Both folders' names are kept for the unit: looked up without case.
  EXPECT_FALSE(fs.Stat(t / "BAD/5.MSG"));
  EXPECT_TRUE(fs.Stat(t / "NET/1.MSG"));
  EXPECT_TRUE(fs.RenameSoon(t / "net/1.msg", t / "bad/5.msg"));
  EXPECT_TRUE(fs.Exists(t / "BAD/5.MSG"));
  EXPECT_FALSE(fs.Exists(t / "NET/1.MSG"));
  EXPECT_EQ(fs.RenameSoonResult(), R::kRenamed);
  EXPECT_EQ(t.Read("bad/5.msg"), "1.msg");

  EXPECT_TRUE(fs.RenameSoon(t / "net/2.msg", t / "bad/1.msg"));
  EXPECT_EQ(fs.RenameSoonResult(), R::kTargetExists);
  EXPECT_EQ(t.Read("bad/1.msg"), "taken");
  EXPECT_EQ(t.Read("net/2.msg"), "2.msg");

  fs.RenameSoon(t / "net/2.msg", t / "bad/6.msg");
  std::vector<std::string> names;
  for (const auto& e : fs.FindNames(t / "bad/*.msg", 0))
    names.emplace_back(e.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"1.msg", "5.msg", "6.msg"}));

  fs.RenameSoon(t / "net/3.msg", t / "bad/7.msg");
  EXPECT_TRUE(fs.IsDirectory(t / "bad"));  // the folder itself: its time
  EXPECT_TRUE(std::filesystem::exists(t / "bad/7.msg"));
  fs.RenameSoon(t / "net/4.msg", t / "bad/8.msg");
  fs.WriteFile(t / "other", "x");  // any change
  EXPECT_TRUE(std::filesystem::exists(t / "bad/8.msg"));
  EXPECT_EQ(fs.RenameSoonResult(), R::kRenamed);

  // Within one folder the rename is made at once.
  EXPECT_FALSE(fs.RenameSoon(t / "bad/8.msg", t / "bad/9.msg"));
  EXPECT_EQ(fs.RenameSoonResult(), R::kRenamed);
  EXPECT_TRUE(fs.RenameSoon(t / "net/missing.msg", t / "bad/10.msg"));
  EXPECT_EQ(fs.RenameSoonResult(), R::kFailed);
  fs.EndWorkUnits();
}

// Reading ahead gives a file's bytes and its entry at the open only for
// a plain file under its own name, read whole; everything else is left
// for the caller to open (a link, a fifo, which must not hold the reader,
// a large file, a name not wanted). Takes may pass over names; a reading
// stopped half way, or never taken from, ends at once.
TEST(HostFileSystem, ReadAheadGivesPlainFilesOnly) {
  using namespace std::string_literals;
  if (UsableProcessors() < 3) GTEST_SKIP() << "reads ahead on 3 processors";
  TempDir t;
  t.MakeDir("d");
  t.Write("d/1.msg", "one");
  t.Write("elsewhere", "not in the folder");
  std::filesystem::create_symlink(t / "elsewhere", t / "d/2.msg");
  ASSERT_EQ(::mkfifo((t / "d/3.msg").c_str(), 0644), 0);
  t.Write("d/4.MSG", "not wanted");
  t.Write("d/5.msg", std::string(200000, 'x'));
  t.Write("d/6.msg", "six\0six"s);
  std::filesystem::create_hard_link(t / "d/6.msg", t / "d/six");
  t.Write("d/7.msg", "");
  const auto wanted = [](std::string_view name) {
    return std::none_of(name.begin(), name.end(),
                        [](char c) { return c >= 'A' && c <= 'Z'; });
  };
  HostFileSystem fs;
  fs.RemoveInBackground();
  // As a listing that took the fifo for a file would give them.
  NameList names;
  for (const char* name :
       {"1.msg", "2.msg", "3.msg", "4.MSG", "5.msg", "6.msg", "7.msg"})
    names.Add(name, 0);
  fs.StartReadAhead(t / "d/", names, wanted);
  auto one = fs.TakeReadAhead(0);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->bytes, "one");
  EXPECT_EQ(one->entry.name, "1.msg");
  EXPECT_EQ(one->entry.size, 3);
  EXPECT_EQ(one->entry.inode, fs.Stat(t / "d/1.msg")->inode);
  for (size_t i : {1, 2, 3, 4}) EXPECT_FALSE(fs.TakeReadAhead(i)) << i;
  auto six = fs.TakeReadAhead(5);
  ASSERT_TRUE(six);
  EXPECT_EQ(six->bytes, "six\0six"s);
  EXPECT_EQ(six->entry.links, 2u);  // the caller judges the second name
  auto seven = fs.TakeReadAhead(6);
  ASSERT_TRUE(seven);
  EXPECT_EQ(seven->bytes, "");
  EXPECT_FALSE(fs.TakeReadAhead(7));  // past the listing
  fs.EndReadAhead();

  // Over names: what the caller passes over is not given later.
  fs.StartReadAhead(t / "d/", names, wanted);
  auto again = fs.TakeReadAhead(5);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->bytes, "six\0six"s);
  EXPECT_FALSE(fs.TakeReadAhead(0));
  // Started again, and ended unasked, while the reader may be at work.
  fs.StartReadAhead(t / "d/", names, wanted);
  fs.StartReadAhead(t / "d/", names, wanted);
  fs.EndReadAhead();
  EXPECT_FALSE(fs.TakeReadAhead(0));

  // A listing longer than the reader's ring, taken to its end.
  t.MakeDir("many");
  for (int n = 1; n <= 200; ++n)
    t.Write("many/" + std::to_string(n) + ".msg", std::to_string(n * n));
  NameList many = fs.FindNames(t / "many/*.msg", 0);
  fs.StartReadAhead(t / "many/", many, wanted);
  for (size_t i = 0; i < many.size(); ++i) {
    auto got = fs.TakeReadAhead(i);
    ASSERT_TRUE(got) << i;
    EXPECT_EQ(got->entry.name, many[i].name);
    int n = std::stoi(std::string(many[i].name));
    EXPECT_EQ(got->bytes, std::to_string(n * n));
  }
  {
    // Left running: the file system's end ends it.
    HostFileSystem short_lived;
    short_lived.RemoveInBackground();
    short_lived.StartReadAhead(t / "many/", many, wanted);
  }

  // Without leave for threads of its own it reads nothing ahead.
  HostFileSystem plain;
  plain.StartReadAhead(t / "d/", names, wanted);
  EXPECT_FALSE(plain.TakeReadAhead(0));
}

// The reader keeps the files it read open for a while behind the caller
// (so that freeing a removed one is its work): every one is closed by the
// end of the read ahead, however it ends, and never more than a few
// dozen are open at once.
TEST(HostFileSystem, ReadAheadLeavesNoFileOpen) {
  TempDir t;
  if (UsableProcessors() < 3) GTEST_SKIP() << "reads ahead on 3 processors";
  t.MakeDir("many");
  for (int n = 1; n <= 300; ++n)
    t.Write("many/" + std::to_string(n) + ".msg", std::to_string(n));
  auto wanted = [](std::string_view) { return true; };
  HostFileSystem fs;
  fs.RemoveInBackground();
  NameList many = fs.FindNames(t / "many/*.msg", 0);
  const auto before = OpenDescriptors();
  // Taken and removed one by one, as the scan pass does.
  fs.StartReadAhead(t / "many/", many, wanted);
  long most = 0;
  for (size_t i = 0; i < many.size(); ++i) {
    auto got = fs.TakeReadAhead(i);
    ASSERT_TRUE(got) << i;
    EXPECT_EQ(got->bytes,
              std::string(many[i].name.substr(0, many[i].name.size() - 4)));
    fs.RemoveSoon(t / ("many/" + std::string(many[i].name)));
    most = std::max<long>(most, OpenDescriptors() - before);
  }
  fs.FinishRemoveSoon();
  EXPECT_TRUE(fs.FindNames(t / "many/*.msg", 0).empty());
  fs.EndReadAhead();
  EXPECT_EQ(OpenDescriptors(), before);
  EXPECT_LE(most, 100);

  // Ended early, and left to the file system's end.
  for (int n = 1; n <= 300; ++n)
    t.Write("many/" + std::to_string(n) + ".msg", std::to_string(n));
  many = fs.FindNames(t / "many/*.msg", 0);
  fs.StartReadAhead(t / "many/", many, wanted);
  ASSERT_TRUE(fs.TakeReadAhead(0));
  ASSERT_TRUE(fs.TakeReadAhead(1));
  fs.EndReadAhead();
  EXPECT_EQ(OpenDescriptors(), before);
  {
    HostFileSystem short_lived;
    short_lived.RemoveInBackground();
    short_lived.StartReadAhead(t / "many/", many, wanted);
    ASSERT_TRUE(short_lived.TakeReadAhead(0));
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

// A watch of a name tells of what would change a stat of it, and of
// names made or gone in its folder; writes to other files of the folder
// (the journal beside the log) are not told.
TEST(HostFileSystem, WatchNamesTellsOfChangesToTheNames) {
  TempDir t;
  namespace fs = std::filesystem;
  t.MakeDir("d");
  t.Write("d/f", "one");
  t.Write("d/other", "x");
  HostFileSystem hfs;
  auto watch = hfs.WatchNames({t / "d/F"});  // found without case
  if (!watch) GTEST_SKIP() << "no inotify here";
  EXPECT_FALSE(watch->Changed());
  auto append = [&](const std::string& name) {
    std::ofstream(t / name, std::ios::app) << "more";
  };
  const std::vector<std::pair<std::string, std::function<void()>>> kCases = {
      {"written", [&] { append("d/f"); }},
      {"cut", [&] { fs::resize_file(t / "d/f", 1); }},
      {"mode changed",
       [&] { fs::permissions(t / "d/f", fs::perms::owner_all); }},
      {"name made beside", [&] { t.Write("d/g", ""); }},
      {"name renamed beside", [&] { fs::rename(t / "d/g", t / "d/h"); }},
      {"name removed beside", [&] { fs::remove(t / "d/h"); }},
      {"renamed", [&] { fs::rename(t / "d/f", t / "d/f.1"); }},
  };
  for (const auto& [what, change] : kCases) {
    SCOPED_TRACE(what);
    change();
    EXPECT_TRUE(watch->Changed());
    EXPECT_FALSE(watch->Changed());  // told once
    append("d/other");
    EXPECT_FALSE(watch->Changed());
  }

  // A name not there: its making, in any spelling, is told.
  auto missing = hfs.WatchNames({t / "d/new"});
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->Changed());
  t.Write("d/NEW", "");
  EXPECT_TRUE(missing->Changed());
  // The folder renamed.
  fs::rename(t / "d", t / "e");
  EXPECT_TRUE(missing->Changed());
  // No folder: no watch.
  EXPECT_FALSE(hfs.WatchNames({t / "d/f"}));

  // A watch dropped with changes untold, and others made after it: none
  // of them is told of the dropped one's changes.
  t.MakeDir("k");
  t.Write("k/x", "");
  for (int round = 0; round < 3; ++round) {
    auto dropped = hfs.WatchNames({t / "e/f.1"});
    ASSERT_TRUE(dropped);
    append("e/f.1");
    t.Write("e/made" + std::to_string(round), "");
    dropped.reset();
    auto next = hfs.WatchNames({t / "k/x"});
    ASSERT_TRUE(next);
    append("e/f.1");
    EXPECT_FALSE(next->Changed());
    append("k/x");
    EXPECT_TRUE(next->Changed());
  }
}

// The watches of one file system share what is read of the disk's
// changes: within a work unit the unit's first question looks, and a
// change after it is told at the next unit's first question, to every
// watch it concerns; outside units every question looks. Watches that
// name the same folder or file keep it watched for each other.
TEST(HostFileSystem, WatchesShareOneLookPerWorkUnit) {
  TempDir t;
  t.MakeDir("d");
  t.Write("d/log", "");
  t.Write("d/table", "");
  t.MakeDir("n");
  t.Write("n/index", "");
  HostFileSystem hfs;
  auto log = hfs.WatchNames({t / "d/log"}, /*identity=*/true);
  if (!log) GTEST_SKIP() << "no inotify here";
  auto table = hfs.WatchNames({t / "d/table"});
  auto index = hfs.WatchNames({t / "n/index"});
  ASSERT_TRUE(table && index);
  auto append = [&](const std::string& name) {
    std::ofstream(t / name, std::ios::app) << "more";
  };

  hfs.BeginWorkUnit();
  EXPECT_FALSE(log->Changed());
  append("d/table");
  append("n/index");
  EXPECT_FALSE(table->Changed());  // as of the unit's look
  EXPECT_FALSE(index->Changed());
  hfs.BeginWorkUnit();
  EXPECT_TRUE(table->Changed());
  EXPECT_TRUE(index->Changed());
  EXPECT_FALSE(log->Changed());  // its file was not changed
  t.Write("d/new", "");
  hfs.BeginWorkUnit();
  EXPECT_TRUE(log->Changed());  // a name made in its folder, told to both
  EXPECT_TRUE(table->Changed());
  EXPECT_FALSE(index->Changed());
  hfs.EndWorkUnits();
  append("n/index");
  EXPECT_TRUE(index->Changed());
  EXPECT_FALSE(index->Changed());

  // Dropping a watch leaves the folder and file it shared watched.
  auto again = hfs.WatchNames({t / "d/table"});
  ASSERT_TRUE(again);
  table.reset();
  log.reset();
  EXPECT_FALSE(again->Changed());
  append("d/table");
  EXPECT_TRUE(again->Changed());
  t.Write("d/other", "");
  EXPECT_TRUE(again->Changed());

  // A watched file removed, made again and watched anew is told again.
  std::filesystem::remove(t / "n/index");
  EXPECT_TRUE(index->Changed());
  t.Write("n/index", "");
  index = hfs.WatchNames({t / "n/index"});
  ASSERT_TRUE(index);
  EXPECT_FALSE(index->Changed());
  append("n/index");
  EXPECT_TRUE(index->Changed());
  EXPECT_FALSE(again->Changed());
}

// A handle that maps its start writes there by copies into memory: every
// reader sees them at once, a process killed just after leaves them in
// the file, and writes past the mapped start, cuts and closes go on as
// without it.
TEST(HostFileSystem, MappedStartIsTheFileForEveryReader) {
  TempDir t;
  HostFileSystem fs;
  auto file = fs.Open(t / "journal", OpenMode::kCreate);
  file->MapStartForRewrites();
  file->WriteAt(0, "first entry");
  EXPECT_TRUE(t.Read("journal").starts_with("first entry"));
  // Really mapped: a handle made to create the file can be mapped too.
  std::stringstream maps;
  maps << std::ifstream("/proc/self/maps").rdbuf();
  EXPECT_NE(maps.str().find(t / "journal"), std::string::npos);
  file->WriteAt(0, "second");
  EXPECT_TRUE(t.Read("journal").starts_with("secondentry"));
  const std::string large(5000, 'L');  // beyond the mapped start
  file->WriteAt(0, large);
  EXPECT_EQ(t.Read("journal"), large);
  file->WriteAt(1, "x");
  EXPECT_EQ(t.Read("journal"), "L" + std::string("x") + large.substr(2));
  file->Truncate(0);
  EXPECT_EQ(t.Read("journal"), "");
  file->WriteAt(0, "again");
  EXPECT_TRUE(t.Read("journal").starts_with("again"));

  // Written, then killed: the bytes stay.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    file->WriteAt(0, "killed after");
    std::raise(SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_TRUE(t.Read("journal").starts_with("killed after"));
  file->Close();
  EXPECT_TRUE(t.Read("journal").starts_with("killed after"));
}

// A write handed to the background (the log's lines) is complete before
// the handle is used or closed again and before the next change of the
// disk, in the order written; a write through another bookkeeping handle
// need not wait for it. One that failed is thrown by the next write
// through its handle, which then writes again.
TEST(HostFileSystem, WriteSoonIsDoneBeforeItCouldBeSeen) {
  TempDir t;
  HostFileSystem fs;
  fs.RemoveInBackground();
  auto bookkeeping = [&](const std::string& name, OpenMode mode) {
    auto file = fs.Open(t / name, mode);
    file->MarkBookkeeping();
    return file;
  };
  auto log = bookkeeping("log", OpenMode::kAppend);
  auto journal = bookkeeping("journal", OpenMode::kCreate);
  log->WriteSoon("one\n");
  journal->WriteAt(0, "entry");
  fs.WriteFile(t / "packet", "p");  // a change
  EXPECT_EQ(t.Read("log"), "one\n");
  log->WriteSoon("two\n");
  log->Write("three\n");
  EXPECT_EQ(t.Read("log"), "one\ntwo\nthree\n");
  log->WriteSoon("four\n");
  log->Close();
  EXPECT_EQ(t.Read("log"), "one\ntwo\nthree\nfour\n");
  {
    auto again = bookkeeping("log", OpenMode::kAppend);
    again->WriteSoon("five\n");
  }  // dropped without a close
  EXPECT_EQ(t.Read("log"), "one\ntwo\nthree\nfour\nfive\n");
  EXPECT_EQ(t.Read("journal"), "entry");

  // A handle that cannot write: the failure comes with the next write.
  auto read_only = bookkeeping("log", OpenMode::kRead);
  read_only->WriteSoon("lost\n");
  EXPECT_THROW(read_only->Write("next\n"), RunError);
  EXPECT_THROW(read_only->Write("next\n"), RunError);  // as Write fails
  EXPECT_EQ(t.Read("log"), "one\ntwo\nthree\nfour\nfive\n");

  // A packet that the journal undoes grows beside the lines; the lines
  // are out before the message, the next change, leaves.
  t.Write("1.msg", "message");
  auto lines = bookkeeping("log", OpenMode::kAppend);
  auto packet = fs.Open(t / "packet", OpenMode::kReadWrite);
  packet->MarkUndoneByJournal();
  lines->WriteSoon("six\n");
  packet->WriteAt(1, "acket");
  EXPECT_EQ(t.Read("packet"), "packet");
  fs.RemoveSoon(t / "1.msg");
  fs.FinishRemoveSoon();
  EXPECT_FALSE(std::filesystem::exists(t / "1.msg"));
  EXPECT_EQ(t.Read("log"), "one\ntwo\nthree\nfour\nfive\nsix\n");
  lines->Close();

  // Without the background it is Write.
  HostFileSystem plain;
  auto direct = plain.Open(t / "direct", OpenMode::kAppend);
  direct->MarkBookkeeping();
  direct->WriteSoon("at once");
  EXPECT_EQ(t.Read("direct"), "at once");
}

// Many files at once, as a run that packed for hundreds of nodes leaves
// them: each is synced and closed once, with nothing left open.
TEST(HostFileSystem, SyncWrittenOfManyFilesLeavesNoneOpen) {
  TempDir t;
  HostFileSystem fs;
  for (int n = 0; n < 300; ++n)
    fs.WriteFile(t / ("p" + std::to_string(n)), std::string(n, 'x'));
  const auto before = OpenDescriptors();
  fs.SyncWritten();
  EXPECT_EQ(OpenDescriptors(), before);
  for (int n = 0; n < 300; n += 37)
    EXPECT_EQ(t.Read("p" + std::to_string(n)), std::string(n, 'x'));
}

}  // namespace
}  // namespace postlark
