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
  // A folder missing on the way: nothing.
  EXPECT_FALSE(fs.Resolve(t / "fido/none/12.msg"));
  EXPECT_FALSE(fs.Resolve(t / "none/netmail/12.msg"));
  EXPECT_FALSE(fs.Resolve(t / "fido/netmail/12.msg/x"));
  // A missing name in an existing folder: nothing, and a new file gets
  // the name as given in the folder as it is on disk.
  EXPECT_FALSE(fs.Resolve(t / "fido/netmail/13.msg"));
  EXPECT_EQ(fs.PathForWrite(t / "FIDO/NETMAIL/13.Msg"),
            t / "Fido/NetMail/13.Msg");
  EXPECT_EQ(fs.PathForWrite(t / "fido/netmail/12.msg"),
            t / "Fido/NetMail/12.MSG");
  // The folder itself, in any case and with a trailing separator.
  EXPECT_EQ(fs.Resolve(t / "FIDO/NETMAIL"), t / "Fido/NetMail");
  EXPECT_TRUE(fs.IsDirectory(t / "fido/netmail/"));
}

TEST(HostFileSystem, ExactNameWinsOverOtherCase) {
  TempDir t;
  t.Write("a.msg", "lower");
  t.Write("A.MSG", "upper");
  t.Write("a.MSG", "mixed");
  HostFileSystem fs;
  const struct {
    const char* asked;
    const char* want;
  } kCases[] = {
      {"A.MSG", "A.MSG"},  {"a.msg", "a.msg"}, {"a.MSG", "a.MSG"},
      {"A.msg", "A.MSG"},  // first in byte order
      {"A.Msg", "A.MSG"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(fs.Resolve(t / c.asked), t / c.want) << c.asked;
    EXPECT_EQ(fs.ReadFile(t / c.asked), t.Read(c.want)) << c.asked;
  }
  // Also in a folder on the way.
  t.Write("Sub/x", "upper folder");
  t.Write("SUB/x", "capitals");
  EXPECT_EQ(fs.ReadFile(t / "sub/x"), "capitals");
  EXPECT_EQ(fs.ReadFile(t / "Sub/x"), "upper folder");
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

// RenameIfFree never replaces an entry, and says why it did not rename.
TEST(HostFileSystem, RenameIfFreeNeverReplaces) {
  TempDir t;
  t.Write("2.msg", "two");
  t.Write("5.msg", "five");
  HostFileSystem fs;
  using R = FileSystem::RenameResult;
  int error = -1;
  EXPECT_EQ(fs.RenameIfFree(t / "5.msg", t / "2.msg", &error),
            R::kTargetExists);
  EXPECT_EQ(t.Read("2.msg"), "two");
  EXPECT_EQ(t.Read("5.msg"), "five");
  t.MakeDir("folder");
  EXPECT_EQ(fs.RenameIfFree(t / "5.msg", t / "folder"), R::kTargetExists);
  EXPECT_EQ(fs.RenameIfFree(t / "9.msg", t / "1.msg", &error), R::kFailed);
  EXPECT_EQ(error, kFileNotFound);
  error = 0;
  EXPECT_EQ(fs.RenameIfFree(t / "5.msg", t / "nodir/1.msg", &error),
            R::kFailed);
  EXPECT_NE(error, 0);
  EXPECT_EQ(t.Read("5.msg"), "five");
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
  try {
    fs.Open(t / "nodir/x.msg", OpenMode::kRead);
    FAIL();
  } catch (const RunError& e) {
    EXPECT_EQ(e.dos_error, kPathNotFound);
  }
  t.Write("x", "");
  try {
    fs.Open(t / "X", OpenMode::kCreateExclusive);
    FAIL();
  } catch (const RunError& e) {
    EXPECT_EQ(e.dos_error, kAccessDenied);
  }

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
  auto read = [&](const char* name) {
    return fs.TryReadFile(t / name).value_or("(missing)");
  };
  t.Write("keep.msg", "");
  t.Write("other.msg", "");
  EXPECT_FALSE(fs.Exists(t / "X.MSG"));
  // Another program writes and removes files; the folder's change time
  // moves on (set here, so that the clock's tick plays no part).
  t.Write("x.msg", "foreign");
  t.SetTime(".", 1000000000);
  EXPECT_EQ(read("X.MSG"), "foreign");
  std::remove((t / "x.msg").c_str());
  t.SetTime(".", 1000000001);
  EXPECT_FALSE(fs.Exists(t / "X.MSG"));
  // A foreign change followed by one of this object's own that needs no
  // search (the exact name): the index is not carried over the foreign one.
  t.Write("y.msg", "foreign");
  t.SetTime(".", 1000000002);
  fs.Remove(t / "keep.msg");
  EXPECT_EQ(read("Y.MSG"), "foreign");
  EXPECT_FALSE(fs.Exists(t / "KEEP.MSG"));
  // The same before a create of a new name, and before a remove of a name
  // in another case.
  t.Write("z.msg", "foreign");
  t.SetTime(".", 1000000003);
  fs.WriteFile(t / "new.msg", "own");
  EXPECT_EQ(read("Z.MSG"), "foreign");
  EXPECT_EQ(read("NEW.MSG"), "own");
  t.Write("w.msg", "foreign");
  t.SetTime(".", 1000000004);
  fs.Remove(t / "NEW.MSG");
  EXPECT_EQ(read("W.MSG"), "foreign");
  EXPECT_FALSE(fs.Exists(t / "New.msg"));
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
// ever made (nothing for a kill to leave behind), put on the disk first or
// not. A name there in another case is not replaced. Packets made by a
// create are named files of the umask's mode; an existing one is opened
// (and cut) as before. At the end no descriptor is left open.
TEST(HostFileSystem, NewFilesAppearOnlyUnderTheirNames) {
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
    for (int n = 1; n <= 40; ++n) {
      std::string base = "0000" + std::to_string(1000 + n);
      ASSERT_TRUE(fs.CreateWhole(t / ("out/" + base + ".bsy"),
                                 "4321 postlark\n", /*durable=*/n % 2 == 0));
      auto packet = fs.Open(t / ("out/" + base + ".hut"), OpenMode::kCreate);
      packet->Write("packet " + base);
      packet->Close();
    }
    EXPECT_FALSE(fs.CreateWhole(t / "out/00fa0009.bsy", "4321 postlark\n"));
    EXPECT_FALSE(
        fs.CreateWhole(t / "out/00fa0009.bsy", "4321 postlark\n", true));
    auto packet = fs.Open(t / "out/00fa0009.hut", OpenMode::kCreate);
    packet->Write("new");
    packet->Close();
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

// Read in another process while it is made: a file made whole is never
// seen empty or in part, however large.
TEST(HostFileSystem, CreateWholeIsNeverSeenInPart) {
  TempDir t;
  const std::string data(3 << 20, 'w');
  pid_t reader = fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) {
    // Looks until the file is there, then reads it once; an alarm ends
    // it should the file never come.
    alarm(60);
    const std::string path = t / "whole";
    for (;;) {
      int fd = ::open(path.c_str(), O_RDONLY);
      if (fd < 0) continue;
      struct stat st;
      int bad = ::fstat(fd, &st) != 0 ||
                st.st_size != static_cast<off_t>(data.size());
      ::close(fd);
      _exit(bad);
    }
  }
  HostFileSystem fs;
  const bool made = fs.CreateWhole(t / "whole", data);
  if (!made) ::kill(reader, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(reader, &status, 0), reader);
  ASSERT_TRUE(made);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the reader saw the file in part";
  EXPECT_EQ(t.Read("whole"), data);
}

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

// A name missing from a folder that was just looked at, which another
// program makes then (in capitals, as the mailer does), is found where it
// matters: the exclusive create and the link are refused for it, and the
// rename, which takes names exactly, is refused for a name made exactly.
// Nothing of the other program's is touched.
TEST(HostFileSystem, NameMadeByAnotherMeanwhileIsRefused) {
  TempDir t;
  t.MakeDir("out");
  t.Write("out/00fa0001.hut", "");
  t.Write("moved", "mine");
  HostFileSystem fs;
  ASSERT_TRUE(fs.Stat(t / "out/00FA0001.HUT"));  // lists the folder
  EXPECT_FALSE(fs.Stat(t / "out/00fa0002.bsy"));
  EXPECT_FALSE(fs.Stat(t / "out/00fa0003.bsy"));
  EXPECT_FALSE(fs.Stat(t / "out/00fa0004.out"));
  t.Write("out/00FA0002.BSY", "theirs");
  t.Write("out/00FA0003.BSY", "theirs");
  t.Write("out/00fa0004.out", "theirs");
  EXPECT_FALSE(fs.CreateWhole(t / "out/00fa0002.bsy", "mine"));
  EXPECT_THROW(fs.Open(t / "out/00fa0002.bsy", OpenMode::kCreateExclusive),
               RunError);
  ASSERT_TRUE(fs.Stat(t / "out/00fa0002.bsy"));
  EXPECT_EQ(fs.Link(t / "moved", t / "out/00fa0003.bsy"),
            FileSystem::LinkResult::kExists);
  EXPECT_TRUE(fs.Exists(t / "out/00fa0003.bsy"));
  EXPECT_EQ(fs.RenameIfFree(t / "moved", t / "out/00fa0004.out"),
            FileSystem::RenameResult::kTargetExists);
  EXPECT_TRUE(fs.Exists(t / "out/00fa0004.out"));
  for (const char* name : {"00FA0002.BSY", "00FA0003.BSY", "00fa0004.out"})
    EXPECT_EQ(t.Read(std::string("out/") + name), "theirs") << name;
  EXPECT_EQ(t.Read("moved"), "mine");
  EXPECT_EQ(fs.Find(t / "out/*", kAttrAny).size(), 4u);
}

// A folder whose names cannot be read lists nothing, as a missing one
// does, but says why; a missing folder and a readable one say nothing.
TEST(HostFileSystem, FindNamesTellsAFolderThatCannotBeRead) {
  TempDir t;
  t.Write("d/1.msg", "");
  t.Write("file", "not a folder");
  HostFileSystem fs;
  int error = -1;
  EXPECT_EQ(fs.FindNames(t / "d/*.msg", 0, &error).size(), 1u);
  EXPECT_EQ(error, 0);
  error = -1;
  EXPECT_TRUE(fs.FindNames(t / "missing/*.msg", 0, &error).empty());
  EXPECT_EQ(error, 0);
  // A file where the folder should be exists, and cannot be listed.
  error = 0;
  EXPECT_TRUE(fs.FindNames(t / "FILE/*.msg", 0, &error).empty());
  EXPECT_EQ(error, kPathNotFound);
  // A folder the process may not read (a root process reads them all).
  if (geteuid() != 0) {
    ASSERT_EQ(chmod((t / "d").c_str(), 0), 0);
    error = 0;
    EXPECT_TRUE(fs.FindNames(t / "d/*.msg", 0, &error).empty());
    EXPECT_EQ(error, kAccessDenied);
    chmod((t / "d").c_str(), 0755);
  }
}

// Every mode that writes refuses a symbolic link as the last part of the
// path, to a file or to nothing, and leaves the link and what it names as
// they were; only the log's modes go through it.
TEST(HostFileSystem, WritingModesRefuseAFinalLink) {
  const struct {
    const char* name;
    OpenMode mode;
    bool follows;
  } kModes[] = {
      {"read-write", OpenMode::kReadWrite, false},
      {"create", OpenMode::kCreate, false},
      {"append", OpenMode::kAppend, false},
      {"create exclusive", OpenMode::kCreateExclusive, false},
      {"append existing (the log)", OpenMode::kAppendExisting, true},
      {"append following a link (the log)", OpenMode::kAppendFollowLink, true},
  };
  for (const auto& m : kModes) {
    SCOPED_TRACE(m.name);
    TempDir t;
    t.Write("target", "kept");
    ASSERT_EQ(symlink("target", (t / "link").c_str()), 0);
    ASSERT_EQ(symlink("nothing", (t / "dangling").c_str()), 0);
    HostFileSystem fs;
    if (m.follows) {
      auto file = fs.Open(t / "link", m.mode);
      file->Write("+");
      file->Close();
      EXPECT_EQ(t.Read("target"), "kept+");
    } else {
      EXPECT_THROW(fs.Open(t / "link", m.mode), RunError);
      EXPECT_THROW(fs.Open(t / "LINK", m.mode), RunError);
      EXPECT_EQ(t.Read("target"), "kept");
    }
    if (m.mode != OpenMode::kAppendFollowLink) {
      // Where the mode creates, it creates nothing through the link.
      EXPECT_THROW(fs.Open(t / "dangling", m.mode), RunError);
      EXPECT_FALSE(std::filesystem::exists(t / "nothing"));
    }
    EXPECT_TRUE(std::filesystem::is_symlink(t / "link"));
    EXPECT_TRUE(std::filesystem::is_symlink(t / "dangling"));
  }
}

// The modes on a plain file: where each starts, what it keeps, and that
// an exclusive create never opens what is there.
TEST(HostFileSystem, OpenModes) {
  TempDir t;
  HostFileSystem fs;
  const struct {
    const char* name;
    OpenMode mode;
    const char* want;  // after "new" is written to a file holding "old"
  } kCases[] = {
      {"read-write", OpenMode::kReadWrite, "new"},
      {"create", OpenMode::kCreate, "new"},
      {"append", OpenMode::kAppend, "oldnew"},
      {"append existing", OpenMode::kAppendExisting, "oldnew"},
      {"append following a link", OpenMode::kAppendFollowLink, "oldnew"},
  };
  for (const auto& c : kCases) {
    t.Write("f", "old");
    auto file = fs.Open(t / "F", c.mode);
    file->Write("new");
    file->Close();
    EXPECT_EQ(t.Read("f"), c.want) << c.name;
    EXPECT_FALSE(std::filesystem::exists(t / "F")) << c.name;
  }
  t.Write("long", "0123456789");
  auto rw = fs.Open(t / "long", OpenMode::kReadWrite);
  rw->Write("ab");
  rw->Close();
  EXPECT_EQ(t.Read("long"), "ab23456789");

  // Missing: the existing-only modes fail; the others create.
  for (OpenMode mode : {OpenMode::kReadWrite, OpenMode::kAppendExisting})
    EXPECT_THROW(fs.Open(t / "none", mode), RunError);
  EXPECT_FALSE(std::filesystem::exists(t / "none"));
  auto made = fs.Open(t / "excl", OpenMode::kCreateExclusive);
  made->Write("mine");
  made->Close();
  EXPECT_EQ(t.Read("excl"), "mine");
  EXPECT_THROW(fs.Open(t / "excl", OpenMode::kCreateExclusive), RunError);
  EXPECT_THROW(fs.Open(t / "EXCL", OpenMode::kCreateExclusive), RunError);
  EXPECT_EQ(t.Read("excl"), "mine");
  // A folder is no file to read.
  t.MakeDir("folder");
  EXPECT_THROW(fs.Open(t / "folder", OpenMode::kRead), RunError);
}

// Putting a file and a folder on the disk answers without an error on a
// plain file and folder, also for the current folder and for a handle
// opened to read; a folder that is not there is an error.
TEST(HostFileSystem, SyncOfAPlainFileAndFolder) {
  TempDir t;
  t.MakeDir("Out");
  HostFileSystem fs;
  auto file = fs.Open(t / "out/packet", OpenMode::kCreate);
  file->Write("bytes");
  EXPECT_NO_THROW(file->Sync());
  file->Write(" more");
  EXPECT_NO_THROW(file->Sync());
  file->Close();
  EXPECT_EQ(t.Read("Out/packet"), "bytes more");
  auto read = fs.Open(t / "out/packet", OpenMode::kRead);
  EXPECT_NO_THROW(read->Sync());
  EXPECT_NO_THROW(fs.SyncDirectory(t / "Out"));
  EXPECT_NO_THROW(fs.SyncDirectory(t / "OUT"));  // found without case
  EXPECT_NO_THROW(fs.SyncDirectory(t / "Out/"));
  EXPECT_NO_THROW(fs.SyncDirectory(""));
  EXPECT_THROW(fs.SyncDirectory(t / "missing"), RunError);
}

// A file opened to read keeps the entry it had when it was opened, also
// after it grew, was renamed or was removed; Stat tells the file as it is
// now. A file opened to write has no other entry than the current one.
TEST(HostFileSystem, StatAtOpenIsTheEntryAsOpened) {
  TempDir t;
  t.Write("1.msg", "12345");
  HostFileSystem fs;
  auto file = fs.Open(t / "1.MSG", OpenMode::kRead);
  const auto at_open = file->StatAtOpen();
  ASSERT_TRUE(at_open);
  EXPECT_EQ(at_open->size, 5);
  EXPECT_EQ(at_open->name, "1.msg");
  EXPECT_EQ(at_open->inode, fs.Stat(t / "1.msg")->inode);
  EXPECT_EQ(at_open->links, 1u);
  EXPECT_FALSE(at_open->IsDirectory());
  std::ofstream(t / "1.msg", std::ios::app) << "678";
  std::filesystem::rename(t / "1.msg", t / "2.msg");
  EXPECT_EQ(file->StatAtOpen()->size, 5);
  EXPECT_EQ(file->Stat()->size, 8);
  EXPECT_EQ(file->Stat()->inode, at_open->inode);
  std::filesystem::remove(t / "2.msg");
  EXPECT_EQ(file->StatAtOpen()->size, 5);
  EXPECT_EQ(file->Stat()->links, 0u);

  auto written = fs.Open(t / "w", OpenMode::kCreate);
  written->Write("abc");
  ASSERT_TRUE(written->StatAtOpen());
  EXPECT_EQ(written->StatAtOpen()->size, 3);
}

// ReadAt reads at its offset wherever the position is, which stays; it
// gives fewer bytes only at the end of the file.
TEST(HostFileSystem, ReadAtLeavesThePosition) {
  TempDir t;
  std::string data;
  for (int i = 0; data.size() < 200000; ++i) data += std::to_string(i) + ",";
  t.Write("f", data);
  HostFileSystem fs;
  auto file = fs.Open(t / "f", OpenMode::kRead);
  char head[4];
  ASSERT_EQ(file->Read(head, sizeof head), 4u);
  std::string piece(100000, '\0');
  ASSERT_EQ(file->ReadAt(50000, piece.data(), piece.size()), piece.size());
  EXPECT_EQ(piece, data.substr(50000, 100000));
  // Past the end: what there is, then nothing.
  std::string tail(1000, '\0');
  ASSERT_EQ(file->ReadAt(static_cast<int64_t>(data.size()) - 10, tail.data(),
                         tail.size()),
            10u);
  EXPECT_EQ(tail.substr(0, 10), data.substr(data.size() - 10));
  EXPECT_EQ(file->ReadAt(static_cast<int64_t>(data.size()) + 5, tail.data(),
                         tail.size()),
            0u);
  // The position is where the Read left it.
  char next[4];
  ASSERT_EQ(file->Read(next, sizeof next), 4u);
  EXPECT_EQ(std::string(next, 4), data.substr(4, 4));
  // On a handle that writes too.
  auto rw = fs.Open(t / "f", OpenMode::kReadWrite);
  rw->Write("XY");
  char two[2];
  ASSERT_EQ(rw->ReadAt(0, two, 2), 2u);
  EXPECT_EQ(std::string(two, 2), "XY");
  rw->Write("Z");
  rw->Close();
  EXPECT_EQ(t.Read("f").substr(0, 4), "XYZ" + data.substr(3, 1));
}

// Another program's change that leaves the folder's modification time as
// it was when this object listed it must still be seen by the next
// lookup: two changes within one tick of a coarse file clock leave it so
// (kernels that stamp files at the timer's tick), as does a program that
// puts a folder's time back. Here the folder's time is put back to what
// it was at the listing.
TEST(HostFileSystem, LookupSeesAChangeThatKeptTheFolderTime) {
  TempDir t;
  t.Write("d/keep", "");
  HostFileSystem fs;
  EXPECT_FALSE(fs.Exists(t / "d/00fa0065.bsy"));  // lists the folder
  struct stat listed;
  ASSERT_EQ(stat((t / "d").c_str(), &listed), 0);
  t.Write("d/00FA0065.BSY", "1 binkd\n");
  struct timespec same[2] = {listed.st_atim, listed.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, (t / "d").c_str(), same, 0), 0);
  EXPECT_TRUE(fs.Exists(t / "d/00fa0065.bsy"));
  // The node is busy: no second flag of another spelling is made.
  EXPECT_THROW(fs.Open(t / "d/00fa0065.bsy", OpenMode::kCreateExclusive),
               RunError);
  EXPECT_FALSE(std::filesystem::exists(t / "d/00fa0065.bsy"));
  EXPECT_EQ(t.Read("d/00FA0065.BSY"), "1 binkd\n");
}

// A change another program makes just before one of this object's own
// (which takes the folder's new time for its names) must not be hidden
// by it: the own change is made without a lookup, and the foreign name
// is looked up after it. Plain calls, the folder's clock as it runs.
TEST(HostFileSystem, OwnChangeDoesNotHideAForeignOneJustBefore) {
  const struct {
    const char* name;
    std::function<void(HostFileSystem&, const TempDir&)> own;
  } kCases[] = {
      {"create", [](HostFileSystem& fs,
                    const TempDir& t) { fs.WriteFile(t / "d/mine", ""); }},
      {"remove",
       [](HostFileSystem& fs, const TempDir& t) { fs.Remove(t / "d/keep"); }},
      {"rename", [](HostFileSystem& fs,
                    const TempDir& t) { fs.Rename(t / "d/keep", t / "d/k2"); }},
      {"rename if free",
       [](HostFileSystem& fs, const TempDir& t) {
         fs.RenameIfFree(t / "d/keep", t / "d/k3");
       }},
      {"create whole", [](HostFileSystem& fs,
                          const TempDir& t) { fs.CreateWhole(t / "d/w", ""); }},
      {"folder", [](HostFileSystem& fs,
                    const TempDir& t) { fs.MakeDirectory(t / "d/sub"); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    t.Write("d/keep", "");
    HostFileSystem fs;
    EXPECT_FALSE(fs.Exists(t / "d/FOREIGN"));  // lists the folder
    t.Write("d/Foreign", "theirs");
    c.own(fs, t);
    EXPECT_EQ(fs.Resolve(t / "d/FOREIGN"), t / "d/Foreign");
  }
}

}  // namespace
}  // namespace postlark
