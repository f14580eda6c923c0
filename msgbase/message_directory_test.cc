/*
 * Checks the message directory operations against real files in a temporary folder, which each
 * case makes anew. The renumbering tests write each file's starting name, or its rank, into it as
 * contents, so a later listing shows where every message went and whether one was lost or
 * overwritten. Failures come from file systems layered on the host one: they refuse chosen
 * renames, refuse the k-th rename, or slip in a foreign file just before a rename.
 * RenumberMessages needs a Screen for its status line, so those tests build one on a scripted
 * backend.
 */
#include "msgbase/message_directory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "msgbase/msg_files.h"
#include "msgbase/msg_test_support.h"
#include "platform/fault_file_system.h"
#include "platform/run_error.h"
#include "platform/temp_dir.h"

namespace postlark {
namespace {

// Name and contents of every entry of a directory (a folder shows as
// "<dir>").
std::map<std::string, std::string> Contents(FileSystem& fs, const TempDir& t) {
  std::map<std::string, std::string> out;
  // kAttrAny brings hidden entries and folders into the listing. Without it a lost ".2.msg" or a
  // renamed folder "1.msg" would go unseen by the comparison of the whole folder.
  for (const auto& e : fs.Find(t / "*", kAttrAny))
    out[e.name] = e.IsDirectory() ? "<dir>" : t.Read(e.name);
  return out;
}

// Three entries count: 1.msg, 2.MSG and ABC.Msg, since a message file needs the extension in any
// case but no number. The dot file is left out as hidden and 5.MSG as a folder.
TEST(MessageCount, CountsMessageFilesOnly) {
  TempDir t;
  t.Write("1.msg", "");
  t.Write("2.MSG", "");
  t.Write("ABC.Msg", "");
  t.Write("note.txt", "");
  t.Write(".hidden.msg", "");
  t.MakeDir("5.MSG");
  HostFileSystem fs;
  EXPECT_EQ(MessageCount(fs, t.path() + "/"), 3u);
  EXPECT_EQ(MessageCount(fs, t / "missing/"), 0u);
}

// The number is one above the highest, not the first gap: 3, 10 and 7 give 11, where a comparison
// as text would take 7 for the highest. 65535 must go on to 65536 and not wrap at 16 bits.
// NOTE.MSG and -5.msg do not read as numbers, so they leave the result at 1.
TEST(NextMsgNumber, HighestPlusOne) {
  const struct {
    std::vector<std::string> names;
    const char* want;
  } kCases[] = {
      {{}, "1"},
      {{"2.MSG", "5.msg"}, "6"},
      {{"3.MSG", "10.MSG", "7.MSG"}, "11"},
      {{"65535.MSG"}, "65536"},
      {{"NOTE.MSG"}, "1"},
      {{"-5.msg"}, "1"},
      {{"40000.msg", "2.msg"}, "40001"},
  };
  for (const auto& c : kCases) {
    TempDir t;
    for (const auto& n : c.names) t.Write(n, "");
    t.MakeDir("99.msg");  // a folder is not a message
    HostFileSystem fs;
    EXPECT_EQ(NextMsgNumber(fs, t.path()), c.want) << c.want;
    // The second call gives the same number because asking neither creates a file nor reserves the
    // number. It also shows that a trailing separator makes no difference.
    EXPECT_EQ(NextMsgNumber(fs, t.path() + "/"), c.want) << c.want;
  }
}

TEST(NextMsgNumber, CreatesAMissingDirectory) {
  TempDir t;
  HostFileSystem fs;
  EXPECT_EQ(NextMsgNumber(fs, t / "sent/"), "1");
  EXPECT_TRUE(fs.IsDirectory(t / "sent"));
  try {
    // Only the last part of a path is created. Here the parent is missing too, so the creation
    // fails and the error carries the path code.
    NextMsgNumber(fs, t / "no/such/dir");
    FAIL() << "no error";
  } catch (const RunError& e) {
    EXPECT_EQ(e.dos_error, kPathNotFound);
  }
  // An ordinary file under the name is not a directory, and none can be made in its place, so this
  // must throw too.
  t.Write("file", "");
  EXPECT_THROW(NextMsgNumber(fs, t / "file"), RunError);
}

struct RenumberCase {
  const char* name;
  std::vector<std::string> files;  // contents are the names themselves
  std::vector<std::string> dirs;
  // Maps each name in the folder afterwards to the name the file had before: {"2.msg", "5.MSG"}
  // says that 5.MSG became 2.msg.
  std::map<std::string, std::string> want;
};

TEST(RenumberMessages, RenamesInNumberOrderAndLosesNothing) {
  const RenumberCase kCases[] = {
      {"gaps",
       {"2.MSG", "5.MSG", "9.MSG"},
       {},
       {{"1.msg", "2.MSG"}, {"2.msg", "5.MSG"}, {"3.msg", "9.MSG"}}},
      {"one gap",
       {"1.msg", "3.msg"},
       {},
       {{"1.msg", "1.msg"}, {"2.msg", "3.msg"}}},
      {"no gaps",
       {"1.msg", "2.msg", "3.msg"},
       {},
       {{"1.msg", "1.msg"}, {"2.msg", "2.msg"}, {"3.msg", "3.msg"}}},
      {"capitals become lower case",
       {"1.MSG", "2.Msg", "4.MSG"},
       {},
       {{"1.msg", "1.MSG"}, {"2.msg", "2.Msg"}, {"3.msg", "4.MSG"}}},
      {"names that are not numbers stay",
       {"ABC.MSG", "3.msg", "x.y.msg"},
       {},
       {{"ABC.MSG", "ABC.MSG"}, {"1.msg", "3.msg"}, {"x.y.msg", "x.y.msg"}}},
      {"a repeated number stays",
       {"007.MSG", "7.MSG", "9.msg"},
       {},
       {{"007.MSG", "007.MSG"}, {"1.msg", "7.MSG"}, {"2.msg", "9.msg"}}},
      // Reading message 7 reaches 7.msg only: the others are not renamed
      // in its place, nor given numbers of their own.
      {"leading zeros alone",
       {"007.msg", "9.msg"},
       {},
       {{"007.msg", "007.msg"}, {"1.msg", "9.msg"}}},
      {"a second spelling stays",
       {"7.MSG", "7.msg", "9.msg"},
       {},
       {{"7.MSG", "7.MSG"}, {"1.msg", "7.msg"}, {"2.msg", "9.msg"}}},
      {"of two other spellings the first",
       {"7.Msg", "7.MSG", "9.msg"},
       {},
       {{"1.msg", "7.MSG"}, {"7.Msg", "7.Msg"}, {"2.msg", "9.msg"}}},
      // Regression: 5.MSG was renamed to 2.msg beside 2.MSG, a new pair of
      // one number. A number any spelling of which exists is taken.
      {"a second spelling holds its number",
       {"2.MSG", "2.msg", "5.MSG"},
       {},
       {{"1.msg", "2.msg"}, {"2.MSG", "2.MSG"}, {"3.msg", "5.MSG"}}},
      {"a number with leading zeros is taken",
       {"1.msg", "02.msg", "5.msg", "7.msg"},
       {},
       {{"1.msg", "1.msg"},
        {"02.msg", "02.msg"},
        {"3.msg", "5.msg"},
        {"4.msg", "7.msg"}}},
      {"no case change beside another spelling",
       {"1.MSG", "1.Msg", "3.msg"},
       {},
       {{"1.MSG", "1.MSG"}, {"1.Msg", "1.Msg"}, {"2.msg", "3.msg"}}},
      {"a blank before the number",
       {" 5.msg", "6.msg"},
       {},
       {{" 5.msg", " 5.msg"}, {"1.msg", "6.msg"}}},
      {"numbers above 32767",
       {"40000.msg", "70000.MSG", "5.msg"},
       {},
       {{"1.msg", "5.msg"}, {"2.msg", "40000.msg"}, {"3.msg", "70000.MSG"}}},
      {"a folder holds its name",
       {"2.msg", "3.msg"},
       {"1.msg"},
       {{"1.msg", "<dir>"}, {"2.msg", "2.msg"}, {"3.msg", "3.msg"}}},
      {"other files are untouched",
       {"4.msg", "1.pkt", ".2.msg"},
       {},
       {{"1.msg", "4.msg"}, {"1.pkt", "1.pkt"}, {".2.msg", ".2.msg"}}},
  };
  for (const auto& c : kCases) {
    TempDir t;
    // The cases with two spellings, such as 7.MSG beside 7.msg, need a host whose names differ by
    // case. Elsewhere the second write would replace the first file.
    for (const auto& f : c.files) t.Write(f, f);
    for (const auto& d : c.dirs) t.MakeDir(d);
    HostFileSystem fs;
    ScriptedBackend backend;
    Screen screen(backend);
    RenumberMessages(fs, screen, t.path() + "/");
    EXPECT_EQ(Contents(fs, t), c.want) << c.name;
  }
}

// Refuses every rename onto one of the names in `refused`.
class RefusingRenames : public HostFileSystem {
 public:
  explicit RefusingRenames(std::set<std::string> refused)
      : refused_(std::move(refused)) {}
  void Rename(std::string_view from, std::string_view to) override {
    if (refused_.count(BaseName(to))) throw RunError(kAccessDenied, "x");
    HostFileSystem::Rename(from, to);
  }
  // Reports the refusal through the result and `*error` instead of throwing, which is the path
  // renumbering takes. kFailed is counted in the outcome; kTargetExists would not be.
  RenameResult RenameIfFree(std::string_view from, std::string_view to,
                            int* error = nullptr) override {
    if (refused_.count(BaseName(to))) {
      if (error) *error = kAccessDenied;
      return RenameResult::kFailed;
    }
    return HostFileSystem::RenameIfFree(from, to, error);
  }

 private:
  // Compared with exact case: refusing "1.msg" still lets a file go back to "1.MSG", which the
  // second step of a case change relies on.
  std::set<std::string> refused_;
};

TEST(RenumberMessages, ARefusedRenameLeavesTheFileWhereItWas) {
  const struct {
    const char* name;
    std::vector<std::string> files;
    std::set<std::string> refused;
    std::map<std::string, std::string> want;
    size_t failed;      // refused renames counted
    // The name at the moment of the refusal, which may be the spare one: 1.MSG has already become
    // 2.msg when its second step fails, so "2.msg" is reported.
    const char* first;  // the name of the first
  } kCases[] = {
      {"plain rename",
       {"2.msg", "5.msg", "9.msg"},
       {"2.msg"},
       {{"1.msg", "2.msg"}, {"5.msg", "5.msg"}, {"3.msg", "9.msg"}},
       1,
       "5.msg"},
      // The file goes back from the spare name it passed through.
      {"case change, second step",
       {"1.MSG"},
       {"1.msg"},
       {{"1.MSG", "1.MSG"}},
       1,
       "2.msg"},
      {"case change, first step",
       {"1.MSG"},
       {"2.msg"},
       {{"1.MSG", "1.MSG"}},
       1,
       "1.MSG"},
      {"case change through a name above the highest",
       {"1.MSG", "2.msg", "5.msg"},
       {"1.msg"},
       {{"1.MSG", "1.MSG"}, {"2.msg", "2.msg"}, {"3.msg", "5.msg"}},
       1,
       "6.msg"},
      // 5.msg is not renamed onto 2.msg, which stayed, but onto 3.msg.
      {"two refused",
       {"2.msg", "5.msg", "9.msg"},
       {"1.msg", "3.msg"},
       {{"2.msg", "2.msg"}, {"5.msg", "5.msg"}, {"4.msg", "9.msg"}},
       2,
       "2.msg"},
  };
  for (const auto& c : kCases) {
    TempDir t;
    for (const auto& f : c.files) t.Write(f, f);
    RefusingRenames fs(c.refused);
    ScriptedBackend backend;
    Screen screen(backend);
    RenumberOutcome outcome = RenumberMessages(fs, screen, t.path());
    EXPECT_EQ(Contents(fs, t), c.want) << c.name;
    EXPECT_EQ(outcome.failed, c.failed) << c.name;
    EXPECT_EQ(outcome.error, kAccessDenied) << c.name;
    EXPECT_EQ(outcome.first, c.first) << c.name;
  }
}

// A rename the host refuses (here the k-th of the run) is counted with
// its error and the name it would have renamed, so that the run can say
// so; the renames around it are made.
TEST(RenumberMessages, ARefusedRenameIsCounted) {
  for (int k = 1; k <= 3; ++k) {
    SCOPED_TRACE("rename " + std::to_string(k) + " refused");
    TempDir t;
    for (const char* f : {"4.msg", "5.msg", "6.msg"}) t.Write(f, f);
    HostFileSystem host;
    FaultFileSystem fs(host);
    fs.Fail(FaultFileSystem::Call::kRename, k, kWriteProtected);
    ScriptedBackend backend;
    Screen screen(backend);
    RenumberOutcome outcome = RenumberMessages(fs, screen, t.path());
    // One call per file, the refused one included: the run neither stops at a refusal nor repeats
    // it.
    EXPECT_EQ(fs.count(FaultFileSystem::Call::kRename), 3);
    EXPECT_EQ(outcome.failed, 1u);
    EXPECT_EQ(outcome.error, kWriteProtected);
    const char* const kFrom[] = {"4.msg", "5.msg", "6.msg"};
    EXPECT_EQ(outcome.first, kFrom[k - 1]);
    std::map<std::string, std::string> want;
    for (int i = 0; i < 3; ++i) {
      std::string target = MsgFileName(static_cast<uint32_t>(i + 1));
      // The refused file stays under its old name, the others still get their rank. With k = 2 the
      // folder ends as 1.msg, 5.msg and 3.msg.
      want[i + 1 == k ? kFrom[i] : target] = kFrom[i];
    }
    EXPECT_EQ(Contents(host, t), want);
  }
  // Nothing refused: nothing counted.
  TempDir t;
  for (const char* f : {"2.msg", "5.msg"}) t.Write(f, f);
  HostFileSystem fs;
  ScriptedBackend backend;
  Screen screen(backend);
  RenumberOutcome outcome = RenumberMessages(fs, screen, t.path());
  EXPECT_EQ(outcome.failed, 0u);
  EXPECT_EQ(outcome.error, 0);
  EXPECT_EQ(outcome.first, "");
}

// Another program writes a message under the free name just before the
// rename: the rename does not replace it, and the file keeps its name.
TEST(RenumberMessages, ANameTakenMeanwhileIsNotReplaced) {
  class ForeignWriter : public HostFileSystem {
   public:
    explicit ForeignWriter(TempDir& t) : t_(t) {}
    RenameResult RenameIfFree(std::string_view from, std::string_view to,
                              int* error = nullptr) override {
      // By now renumbering has found number 2 free in its own count, taken from the listing, so
      // only the host's refusal to replace a file can save the foreign one. 5.msg then keeps its
      // name, and 9.msg takes 3.msg, which the first rename left free.
      if (BaseName(to) == "2.msg") t_.Write("2.msg", "foreign");
      return HostFileSystem::RenameIfFree(from, to, error);
    }
    // A reference, so the folder must outlive this object; the test declares it first.
    TempDir& t_;
  };
  TempDir t;
  for (const char* f : {"3.msg", "5.msg", "9.msg"}) t.Write(f, f);
  ForeignWriter fs(t);
  ScriptedBackend backend;
  Screen screen(backend);
  RenumberOutcome outcome = RenumberMessages(fs, screen, t.path());
  // A taken name is no failure of the host: nothing to report.
  EXPECT_EQ(outcome.failed, 0u);
  EXPECT_EQ(Contents(fs, t),
            (std::map<std::string, std::string>{{"1.msg", "3.msg"},
                                                {"2.msg", "foreign"},
                                                {"3.msg", "9.msg"},
                                                {"5.msg", "5.msg"}}));
}

TEST(RenumberMessages, ManyFiles) {
  TempDir t;
  // Numbers 3 to 1500 in steps of three, each file holding its rank. Many targets are names that
  // earlier renames gave up: 9.msg becomes 3.msg only after 3.msg has become 1.msg. Sorting by
  // text would put 12.msg before 3.msg and show up as wrong contents.
  for (int n = 1; n <= 500; ++n) t.Write(MsgFileName(n * 3), std::to_string(n));
  HostFileSystem fs;
  ScriptedBackend backend;
  Screen screen(backend);
  RenumberMessages(fs, screen, t.path());
  auto files = ListMsgFiles(fs, t.path());
  ASSERT_EQ(files.size(), 500u);
  for (int n = 1; n <= 500; ++n)
    ASSERT_EQ(t.Read(MsgFileName(n)), std::to_string(n)) << n;
}

TEST(RenumberMessages, NothingToRenumberEndsItsLine) {
  const struct {
    const char* name;
    std::vector<std::string> files;
  } kCases[] = {{"empty", {}}, {"no message files", {"a.txt", "1.pkt"}}};
  for (const auto& c : kCases) {
    TempDir t;
    for (const auto& f : c.files) t.Write(f, f);
    HostFileSystem fs;
    ScriptedBackend backend;
    Screen screen(backend);
    screen.SetWindow(2, 5, 60, 10);
    // Text already on the line shows that the message is written at the cursor. The two characters
    // and the 19 of the message make the 21 read back below.
    screen.Write("> ");
    RenumberMessages(fs, screen, t.path());
    EXPECT_EQ(screen.TextAt(2, 5, 21), "> Nothing to renumber") << c.name;
    // The line is ended, so the next status line starts on a line of its
    // own (a cron run's output read "Nothing to renumber 14:02:09 End.").
    EXPECT_EQ(screen.WindowY(), 2) << c.name;
    EXPECT_EQ(screen.WindowX(), 1) << c.name;
  }
}

// A name is found whatever its case, with or without a wildcard. The folder dir.msg does not count
// even when named outright, and a mask over the empty folder matches nothing.
TEST(FileExists, OrdinaryAndReadOnlyFilesByNameOrMask) {
  TempDir t;
  t.Write("a.msg", "");
  t.Write(".hidden", "");
  t.MakeDir("dir.msg");
  t.MakeDir("sub");
  HostFileSystem fs;
  const struct {
    std::string path;
    bool want;
  } kCases[] = {
      {t / "a.msg", true},    {t / "A.MSG", true},    {t / "b.msg", false},
      {t / "dir.msg", false}, {t / "*.msg", true},    {t / "*.pkt", false},
      {t / ".hidden", false}, {t / "sub/*.*", false}, {t / "?.MSG", true},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(FileExists(fs, c.path), c.want) << c.path;
}

TEST(AppendTextFile, LinesOfAnyEndingGetCrLf) {
  TempDir t;
  // Holds each kind of line ending once. The last line has none and is cut off by the Ctrl-Z, yet
  // it gets CR LF as well, and "junk" behind it is dropped.
  t.Write("src.txt", "one\r\ntwo\nthree\rfour\x1Ajunk");
  t.Write("target", "old\r\n");
  HostFileSystem fs;
  AppendTextFile(fs, t / "src.txt", t / "target");
  EXPECT_EQ(t.Read("target"), "old\r\none\r\ntwo\r\nthree\r\nfour\r\n");
  // A missing source appends nothing but still creates the target. A target in a missing folder
  // cannot be created, so that call throws.
  AppendTextFile(fs, t / "missing", t / "new");
  EXPECT_TRUE(fs.FileExists(t / "new"));
  EXPECT_EQ(t.Read("new"), "");
  EXPECT_THROW(AppendTextFile(fs, t / "src.txt", t / "no/target"), RunError);
}

TEST(FileStamp, PackedTimeOfTheEntry) {
  TempDir t;
  t.Write("NODELIST.362", "x");
  t.SetTime("NODELIST.362", 800000000);
  HostFileSystem fs;
  // The lower case name finds the upper case file, and the expected stamp is packed from the same
  // time that was set on it.
  EXPECT_EQ(FileStamp(fs, t / "nodelist.362"), PackDosTime(800000000));
  EXPECT_THROW(FileStamp(fs, t / "none"), RunError);
}

}  // namespace
}  // namespace postlark
