/*
 * Runs the table edits against a real file in a temporary directory and reads the file back after
 * them. Most tests write a small table, make one edit and compare the order of the Vias, the raw
 * bytes, the file mode or the directory's contents. A file system that refuses writes stands in
 * for a full disk. The last tests check the list position and the pattern check, which need no
 * file.
 */
#include "config/route_edits.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "platform/host_file_system.h"
#include "platform/refusing_file_system.h"
#include "platform/run_error.h"
#include "platform/temp_dir.h"

namespace postlark {
namespace {

RouteRecord Via(const std::string& via,
                std::vector<std::string> patterns = {}) {
  RouteRecord r = NewRouteRecord();
  r.Via = via;
  // The patterns fill the slots from the first one on, with no bounds check, so at most 24 may be
  // given. The other slots keep what NewRouteRecord puts there.
  for (size_t k = 0; k < patterns.size(); ++k) r.Systems[k] = patterns[k];
  return r;
}

class RouteEditsTest : public ::testing::Test {
 protected:
  std::string Path() const { return t_ / "pack.pld"; }
  // Writes a table of one entry per Via.
  void Table(std::initializer_list<const char*> vias) {
    std::vector<RouteRecord> table;
    for (const char* v : vias) table.push_back(Via(v));
    WriteRouteTable(fs_, Path(), table);
  }
  // The Vias of the table, blank-separated.
  std::string Vias() {
    std::string out;
    for (const auto& r : ReadRouteTable(fs_, Path()))
      out += (out.empty() ? "" : " ") + r.Via;
    return out;
  }
  unsigned Mode() {
    struct stat st;
    EXPECT_EQ(stat(Path().c_str(), &st), 0);
    // Keeps the permission bits only, without the file type, so that the result compares directly
    // with 0600.
    return st.st_mode & 0777;
  }
  // Nothing beside the table: every rewrite renamed its temporary file.
  void ExpectOnlyTable() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(t_.path()))
      names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"pack.pld"});
  }

  TempDir t_;
  HostFileSystem fs_;
};

TEST_F(RouteEditsTest, InsertHereAndAppendOrders) {
  // Index 3 equals the size of the table and 7 lies beyond it; both append and both must return 3.
  // The new Via is given as "9:9/9" and comes back as "9:9/9.0" because the insertion normalises
  // it.
  const struct {
    size_t index;
    const char* want;
  } kCases[] = {
      {0, "9:9/9.0 1:1/1.0 2:2/2.0 3:3/3.0"},
      {1, "1:1/1.0 9:9/9.0 2:2/2.0 3:3/3.0"},
      {2, "1:1/1.0 2:2/2.0 9:9/9.0 3:3/3.0"},
      {3, "1:1/1.0 2:2/2.0 3:3/3.0 9:9/9.0"},
      {7, "1:1/1.0 2:2/2.0 3:3/3.0 9:9/9.0"},
  };
  for (const auto& c : kCases) {
    // Written afresh in every round, so no case sees the insertion of the one before.
    Table({"1:1/1.0", "2:2/2.0", "3:3/3.0"});
    size_t at = InsertRoute(fs_, Path(), c.index, Via("9:9/9"));
    EXPECT_EQ(Vias(), c.want) << c.index;
    EXPECT_EQ(at, std::min<size_t>(c.index, 3)) << c.index;
  }
}

TEST_F(RouteEditsTest, InsertBeforeTheShownOfTwoEqualVias) {
  // W X Y X: "here" is the entry shown, not the last one with its Via.
  Table({"1:1/1.0", "2:2/2.0", "3:3/3.0", "2:2/2.0"});
  InsertRoute(fs_, Path(), 1, Via("9:9/9"));
  EXPECT_EQ(Vias(), "1:1/1.0 9:9/9.0 2:2/2.0 3:3/3.0 2:2/2.0");
  // The last entry moved from 3 to 4 when the new one went in ahead of it.
  EXPECT_EQ(LastRouteWithVia(ReadRouteTable(fs_, Path()), "2:2/2.0"), 4u);
}

TEST_F(RouteEditsTest, DeleteOrders) {
  // Two entries share a Via, so deleting 3 and keeping 1 shows that an entry is removed by its
  // number, not by its Via.
  const struct {
    size_t index;
    const char* want;
    size_t shown_after;
  } kCases[] = {
      {0, "2:2/2.0 3:3/3.0 2:2/2.0", 0},
      {1, "1:1/1.0 3:3/3.0 2:2/2.0", 0},
      {3, "1:1/1.0 2:2/2.0 3:3/3.0", 2},
  };
  for (const auto& c : kCases) {
    Table({"1:1/1.0", "2:2/2.0", "3:3/3.0", "2:2/2.0"});
    EXPECT_TRUE(DeleteRoute(fs_, Path(), c.index));
    EXPECT_EQ(Vias(), c.want) << c.index;
    EXPECT_EQ(ListIndexAfter(RouteAction::kDelete, c.index), c.shown_after);
  }
  // The last round left three entries, numbered 0 to 2, so 3 is just past the end. The refusal
  // must leave the table as it is.
  EXPECT_FALSE(DeleteRoute(fs_, Path(), 3));
  EXPECT_EQ(Vias(), "1:1/1.0 2:2/2.0 3:3/3.0");
}

TEST_F(RouteEditsTest, DeletingTheLastEntryLeavesAnEmptyTable) {
  Table({"1:1/1.0"});
  EXPECT_TRUE(RouteTableHasEntries(fs_, Path()));
  EXPECT_TRUE(DeleteRoute(fs_, Path(), 0));
  // The file itself must stay; an empty table is not the same as a missing one on disk, though
  // both hold no entries.
  EXPECT_TRUE(fs_.FileExists(Path()));
  EXPECT_EQ(t_.Read("pack.pld"), "");
  EXPECT_FALSE(RouteTableHasEntries(fs_, Path()));
  // An entry inserted into the empty table is its only one.
  EXPECT_EQ(InsertRoute(fs_, Path(), 0, Via("2:2/2")), 0u);
  EXPECT_EQ(Vias(), "2:2/2.0");
}

TEST_F(RouteEditsTest, TablesWithoutWholeEntries) {
  EXPECT_FALSE(RouteTableHasEntries(fs_, Path()));
  // One byte short of a whole record of 784.
  t_.Write("pack.pld", std::string(783, 'x'));
  EXPECT_FALSE(RouteTableHasEntries(fs_, Path()));
  EXPECT_FALSE(ReadRouteEntry(fs_, Path(), 0));
  // Inserting into a missing table creates it.
  std::filesystem::remove(Path());
  InsertRoute(fs_, Path(), 5, Via("2:250/101"));
  EXPECT_EQ(Vias(), "2:250/101.0");
}

TEST_F(RouteEditsTest, StoredEntriesAreNormalised) {
  Table({"1:1/1.0"});
  RouteRecord r = Via("2:250/101", {"2:250/*", "", "01:0234/056.0", "3:*"});
  // The last of the 24 slots, to show that normalising reaches the end of the array.
  r.Systems[23] = "";
  StoreRoute(fs_, Path(), 0, r);
  RouteRecord got = *ReadRouteEntry(fs_, Path(), 0);
  EXPECT_EQ(got.Via, "2:250/101.0");
  EXPECT_EQ(got.Systems[0], "2:250/*.*");
  EXPECT_EQ(got.Systems[1], "0:0/0.*") << "an empty slot covers nothing";
  // The leading zeros go and the point 0 turns into "*", so the pattern covers every point of that
  // node.
  EXPECT_EQ(got.Systems[2], "1:234/56.*");
  EXPECT_EQ(got.Systems[23], "0:0/0.*");
  // An empty Via reads as the placeholder's.
  StoreRoute(fs_, Path(), 0, Via(""));
  EXPECT_EQ(Vias(), "0:0/0.0");
}

TEST_F(RouteEditsTest, EntriesNotEditedKeepTheirBytes) {
  // Bytes after a counted text mean nothing but are the sysop's file; an
  // edit of another entry must not touch them.
  std::string first = EncodeRouteRecord(Via("1:1/1.0"));
  first[20] = 'G';
  // The last byte of the record, so the comparison below covers it from end to end.
  first[783] = 'H';
  std::string last = EncodeRouteRecord(Via("3:3/3.0"));
  last[700] = 'J';
  t_.Write("pack.pld", first + EncodeRouteRecord(Via("2:2/2.0")) + last);
  // The three edits build on each other: the store gives 1:1, 5:5, 3:3, the insertion makes that
  // 1:1, 4:4, 5:5, 3:3, and so the password for entry 3 lands on 3:3.
  StoreRoute(fs_, Path(), 1, Via("5:5/5"));
  InsertRoute(fs_, Path(), 1, Via("4:4/4"));
  SetRoutePassword(fs_, Path(), 3, "pw");
  std::string now = t_.Read("pack.pld");
  ASSERT_EQ(now.size(), 4 * kRouteRecordBytes);
  // Only the first entry is compared as raw bytes, since it is the one that none of the three
  // edits stored.
  EXPECT_EQ(now.substr(0, 784), first);
  EXPECT_EQ(DecodeRouteRecord(now.substr(784)).Via, "4:4/4.0");
  EXPECT_EQ(DecodeRouteRecord(now.substr(2 * 784)).Via, "5:5/5.0");
  // The last entry was stored again by the password edit, so it is judged by its decoded fields.
  RouteRecord pw = DecodeRouteRecord(now.substr(3 * 784));
  EXPECT_EQ(pw.Via, "3:3/3.0");
  EXPECT_EQ(pw.Password, "PW");
}

TEST_F(RouteEditsTest, PasswordIsUpperCaseAndCut) {
  Table({"1:1/1.0", "2:2/2.0"});
  // Eleven characters, of which the first eight are kept and put in upper case.
  EXPECT_TRUE(SetRoutePassword(fs_, Path(), 1, "secret12xyz"));
  EXPECT_EQ(ReadRouteEntry(fs_, Path(), 1)->Password, "SECRET12");
  // The neighbouring entry must not pick up the password.
  EXPECT_EQ(ReadRouteEntry(fs_, Path(), 0)->Password, "");
  EXPECT_TRUE(SetRoutePassword(fs_, Path(), 1, ""));
  EXPECT_EQ(ReadRouteEntry(fs_, Path(), 1)->Password, "");
  EXPECT_FALSE(SetRoutePassword(fs_, Path(), 2, "x"));
}

TEST_F(RouteEditsTest, OwnerOnlyAfterEveryRewrite) {
  t_.Write("pack.pld", EncodeRouteRecord(Via("1:1/1.0")));
  // Opens the file to other users first, so that 0600 afterwards can only come from the rewrite.
  // The loop does the same again after each edit.
  chmod(Path().c_str(), 0644);
  const struct {
    const char* what;
    std::function<void()> edit;
  } kEdits[] = {
      {"store", [&] { StoreRoute(fs_, Path(), 0, Via("2:2/2")); }},
      {"password", [&] { SetRoutePassword(fs_, Path(), 0, "x"); }},
      {"insert", [&] { InsertRoute(fs_, Path(), 0, Via("3:3/3")); }},
      {"append", [&] { InsertRoute(fs_, Path(), 9, Via("4:4/4")); }},
      {"delete", [&] { DeleteRoute(fs_, Path(), 0); }},
  };
  // The edits run in this order on one table: the store and the password keep it at one entry, the
  // insertion and the append make three, and the deletion leaves two.
  for (const auto& e : kEdits) {
    e.edit();
    EXPECT_EQ(Mode(), 0600u) << e.what;
    ExpectOnlyTable();
    chmod(Path().c_str(), 0644);
  }
  // With no old file there is no mode to carry over, so this checks how a table is created.
  std::filesystem::remove(Path());
  InsertRoute(fs_, Path(), 0, Via("5:5/5"));
  EXPECT_EQ(Mode(), 0600u) << "a new table";
}

TEST_F(RouteEditsTest, AFailedWriteLeavesTheOldTable) {
  Table({"1:1/1.0", "2:2/2.0"});
  std::string before = t_.Read("pack.pld");
  RefusingFileSystem full;
  // The refusal is set on the whole directory, not on the table's name alone, so it also concerns
  // a temporary file written beside the table.
  full.refuse = {{t_.path(), kDiskWriteError}};
  try {
    DeleteRoute(full, Path(), 0);
    // Reached only when the deletion did not throw; without it the test would pass on an edit that
    // reported no failure.
    FAIL() << "no RunError";
  } catch (const RunError& e) {
    EXPECT_EQ(e.dos_error, kDiskWriteError);
  }
  // Both halves matter: the old table is unchanged byte for byte, and the failed attempt left no
  // other file behind.
  EXPECT_EQ(t_.Read("pack.pld"), before);
  ExpectOnlyTable();
}

TEST_F(RouteEditsTest, FindTakesTheLastEqualViaElseTheFirstEntry) {
  std::vector<RouteRecord> table = {Via("1:1/1.0"), Via("2:250/101.0"),
                                    Via("3:3/3.0"), Via("2:250/101.0")};
  EXPECT_EQ(FindRouteIndex(table, "2:250/101"), 3u);
  // The Via searched for is normalised before it is compared, so a leading zero or a missing point
  // makes no difference.
  EXPECT_EQ(FindRouteIndex(table, "02:250/101.0"), 3u);
  EXPECT_EQ(FindRouteIndex(table, "3:3/3"), 2u);
  // A Via that is not in the table gives 0, the same number a match on the first entry would give.
  EXPECT_EQ(FindRouteIndex(table, "4:4/4"), 0u);
  EXPECT_EQ(FindRouteIndex(table, ""), 0u);
  // The result is 0 even for an empty table, where no entry 0 exists.
  EXPECT_EQ(FindRouteIndex({}, "1:1/1"), 0u);
}

TEST(RouteListPositions, AfterEachAction) {
  // Only a deletion moves the position. The last row checks that it stops at 0 rather than
  // wrapping round.
  const struct {
    RouteAction action;
    size_t current, want;
  } kCases[] = {
      {RouteAction::kEdit, 2, 2},       {RouteAction::kPassword, 2, 2},
      {RouteAction::kFind, 2, 2},       {RouteAction::kInsertHere, 2, 2},
      {RouteAction::kAppend, 2, 2},     {RouteAction::kDelete, 2, 1},
      {RouteAction::kDelete, 0, 0},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(ListIndexAfter(c.action, c.current), c.want)
        << static_cast<int>(c.action) << " at " << c.current;
}

TEST(RoutePatterns, ThatCoverEverything) {
  EXPECT_TRUE(PatternCoversEverything("2:250/101.3"));
  EXPECT_TRUE(PatternCoversEverything("*:250/*.*"));
  EXPECT_FALSE(PatternCoversEverything("*:*/*.*"));
  EXPECT_FALSE(PatternCoversEverything("2:250/*.*"));
  // The filler of an unused slot has its "*" at the end, behind "0:0/0.", so it does not count as
  // covering everything.
  EXPECT_FALSE(PatternCoversEverything("0:0/0.*"));
}

}  // namespace
}  // namespace postlark
