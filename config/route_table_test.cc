/*
 * Checks the routing table from its bytes up to the run's lookups: the record layout, address
 * normalising, writing and reading the file, which destinations a record covers, and what a
 * failing open or read leads to. The plain tests build records with the Route helper and call the
 * functions directly on files in a temporary directory. The fixture tests go through RouteFor with
 * a run context whose StartDir is such a directory, so they also exercise the table copy the run
 * keeps between lookups. Small file systems derived from the host one count opens and looks, or
 * make them fail.
 */
#include "config/route_table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "msgbase/address.h"
#include "platform/host_file_system.h"
#include "platform/run_error.h"
#include "platform/temp_dir.h"
#include "screen/screen.h"

namespace postlark {
namespace {

// Starts from NewRouteRecord, so the slots not given keep "0:0/0.*", which covers node 0:0/0
// alone; left empty they would cover everything. At most 24 patterns may be passed, as the index
// is not checked against the array.
RouteRecord Route(const std::string& via,
                  std::vector<std::string> patterns = {},
                  const std::string& password = "") {
  RouteRecord r = NewRouteRecord();
  r.Via = via;
  for (size_t k = 0; k < patterns.size(); ++k) r.Systems[k] = patterns[k];
  r.Password = password;
  return r;
}

// Every address text has 31 bytes, a length byte and up to 30 characters: Via at 0, pattern slot k
// at 31 * (k + 1), so slot 23 is at 744. The password's 9 bytes follow at 775 and end the record
// at 784.
TEST(RouteRecord, EncodesFieldByField) {
  RouteRecord r = Route("2:250/101.0", {"2:250/*.*"}, "SECRET");
  r.Systems[23] = "*:*/*.*";
  std::string b = EncodeRouteRecord(r);
  ASSERT_EQ(b.size(), 784u);
  // The length byte has a literal of its own: joined to the text, the escape would take in the
  // digit 2 that follows it.
  EXPECT_EQ(b.substr(0, 12), std::string("\x0b") + "2:250/101.0");
  EXPECT_EQ(b.substr(31, 10), std::string("\x09") + "2:250/*.*");
  EXPECT_EQ(b.substr(62, 8), std::string("\x07") + "0:0/0.*");
  EXPECT_EQ(b.substr(744, 8), std::string("\x07") + "*:*/*.*");
  // The explicit count of 9 keeps the two zero bytes, where a plain C string would end after
  // SECRET.
  EXPECT_EQ(b.substr(775, 9), std::string("\x06"
                                          "SECRET\0\0",
                                          9));
  EXPECT_EQ(DecodeRouteRecord(b), r);
}

// A length byte may claim more than its field holds. 200 is negative where char is signed, so the
// decoder has to take it as unsigned and then cut it to 30 for an address and 8 for the password.
TEST(RouteRecord, DecodeCutsOverlongLengthsAndEncodeCutsTexts) {
  std::string b(784, 'x');
  b[0] = static_cast<char>(200);
  b[775] = static_cast<char>(200);
  RouteRecord r = DecodeRouteRecord(b);
  EXPECT_EQ(r.Via, std::string(30, 'x'));
  EXPECT_EQ(r.Password, std::string(8, 'x'));
  r.Password = "123456789";
  EXPECT_EQ(DecodeRouteRecord(EncodeRouteRecord(r)).Password, "12345678");
}

TEST(RouteRecord, NormaliseRouteAddresses) {
  RouteRecord r = Route("1:234/*", {"1:234/*", "01:0234/056.0", "1:*/*.*",
                                    "2:250/101.3", ""});
  r.Password = "SECRET";
  NormaliseRouteAddresses(r);
  RouteRecord want = Route("1:234/0.0", {"1:234/*.*", "1:234/56.*", "1:*/*.*",
                                         "2:250/101.3", "0:0/0.*"});
  want.Password = "SECRET";
  EXPECT_EQ(r, want);
}

TEST(RouteTable, WriteAndReadBackOwnerOnly) {
  TempDir t;
  HostFileSystem fs;
  std::vector<RouteRecord> table = {Route("2:250/0.0", {"2:250/*.*"}, "pw"),
                                    Route("1:1/0.0", {"*:*/*.*"})};
  WriteRouteTable(fs, t / "pack.pld", table);
  // The file is nothing but records, with no header: two entries make 1568 bytes.
  EXPECT_EQ(t.Read("pack.pld").size(), 2u * 784u);
  EXPECT_EQ(ReadRouteTable(fs, t / "pack.pld"), table);
  auto perms = std::filesystem::status(t / "pack.pld").permissions();
  EXPECT_EQ(perms & (std::filesystem::perms::group_all |
                     std::filesystem::perms::others_all),
            std::filesystem::perms::none);
  // A trailing piece is dropped; a missing table reads as empty.
  t.Write("pack.pld", t.Read("pack.pld") + "tail");
  EXPECT_EQ(ReadRouteTable(fs, t / "pack.pld").size(), 2u);
  EXPECT_TRUE(ReadRouteTable(fs, t / "none.pld").empty());
}

// The closing dot marks the end of the node number, so the key of 2:250/101 is no prefix of
// anything in 2:250/1010. An empty destination still gives a key, the dot alone.
TEST(RouteTable, KeyEndsAtFirstDot) {
  EXPECT_EQ(RouteKey("2:250/101"), "2:250/101.");
  EXPECT_EQ(RouteKey("2:250/101.3"), "2:250/101.");
  EXPECT_EQ(RouteKey(""), ".");
}

TEST(RouteTable, PatternsCoverByPrefixAndDelimiter) {
  const struct {
    const char* pattern;
    const char* destination;
    bool covers;
  } kCases[] = {
      {"*:*/*.*", "3:1/1", true},
      {"2:*/*.*", "2:250/101", true},
      {"2:*/*.*", "21:250/101", false},
      {"2:250/*.*", "2:250/101", true},
      {"2:250/*.*", "2:2500/1", false},
      {"2:250/101.*", "2:250/101", true},
      {"2:250/101.*", "2:250/101.7", true},
      {"2:250/101.*", "2:250/1010", false},
      {"0:0/0.*", "2:250/101", false},
      {"0:0/0.*", "0:0/0", true},
      // A pattern without "*", or an empty slot, covers everything.
      {"2:250/101.3", "1:1/1", true},
      {"", "1:1/1", true},
      // The delimiter is the prefix's last character: "2:2" ends in "2",
      // whose first occurrence cuts the key to "2", never "2:2".
      {"2:2*", "2:250/1", false},
  };
  for (const auto& c : kCases) {
    // No destination in the list is 9:9/9, so the Via test cannot match and the result comes from
    // the patterns.
    RouteRecord r = Route("9:9/9.0", {c.pattern});
    EXPECT_EQ(RouteCovers(r, RouteKey(c.destination)), c.covers)
        << c.pattern << " / " << c.destination;
  }
}

// The Via must begin with the whole key. "2:250/101.0" begins with "2:250/101.", the key of the
// node and of its points alike, but not with "2:250/1010.". In the last case the Via "2:250/10" is
// shorter than the key and fails too.
TEST(RouteTable, ViaCoversItselfAndItsPoints) {
  RouteRecord r = Route("2:250/101.0");
  EXPECT_TRUE(RouteCovers(r, RouteKey("2:250/101")));
  EXPECT_TRUE(RouteCovers(r, RouteKey("2:250/101.4")));
  EXPECT_FALSE(RouteCovers(r, RouteKey("2:250/1010")));
  EXPECT_FALSE(RouteCovers(Route("2:250/10"), RouteKey("2:250/101")));
}

class RouteForTest : public ::testing::Test {
 protected:
  RouteForTest()
      : clock_({2026, 3, 5, 14, 2, 9, 0}),
        screen_(backend_),
        ctx_(fs_, clock_, reporter_, screen_) {
    ctx_.StartDir = t_.path() + "/";
  }
  // Writes through fs_ even in the test whose context has a counting file system, so these writes
  // do not add to its counts.
  void Table(const std::vector<RouteRecord>& records) {
    WriteRouteTable(fs_, t_ / "pack.pld", records);
  }
  // The target and password after routing a message to `destination`.
  std::pair<std::string, std::string> Route(const std::string& destination) {
    FtnAddress target = ParseFullAddress(destination);
    // Eight blanks mark a password that RouteFor left alone, which tells "no entry matched" from
    // "matched an entry without a password", where it becomes empty. Setting it on each call keeps
    // one lookup's password out of the next.
    ctx_.PacketPassword = "        ";
    RouteFor(ctx_, destination, target);
    return {FullAddressText(target), ctx_.PacketPassword};
  }

  TempDir t_;
  HostFileSystem fs_;
  FixedClock clock_;
  RecordingReporter reporter_;
  HeadlessBackend backend_;
  Screen screen_;
  // Declared last because it is built from the members above; C++ initialises members in the order
  // of declaration and destroys them in reverse.
  RunContext ctx_;
};

TEST_F(RouteForTest, WithoutTableNothingChanges) {
  EXPECT_EQ(Route("2:250/101"),
            std::make_pair(std::string("2:250/101.0"), std::string(8, ' ')));
}

TEST_F(RouteForTest, FirstCoveringEntryWins) {
  // The fixture's own Route hides the helper of that name, hence the qualified calls. The second
  // entry names 2:250/101 as its Via, yet loses to the first, whose pattern already covers the
  // node.
  Table({::postlark::Route("2:250/0.0", {"2:250/*.*"}, "NETPW"),
         ::postlark::Route("2:250/101.0", {}, "NODEPW"),
         ::postlark::Route("1:1/0.0", {"0:0/0.*", "*:*/*.*"}, "")});
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(Route("2:250/101"), (P{"2:250/0.0", "NETPW"}));
  // A point destination goes to the Via node itself, point 0.
  EXPECT_EQ(Route("2:250/7.3"), (P{"2:250/0.0", "NETPW"}));
  // 2:2500 is not in net 250; the catch-all takes it, with an empty
  // password (no password in the packet).
  EXPECT_EQ(Route("2:2500/1"), (P{"1:1/0.0", ""}));
  EXPECT_TRUE(reporter_.log.empty());
  EXPECT_TRUE(reporter_.status.empty());
}

TEST_F(RouteForTest, ViaTestComesBeforeLaterEntries) {
  Table({::postlark::Route("2:250/101.0", {}, "PW1"),
         ::postlark::Route("2:250/0.0", {"2:*/*.*"}, "PW2")});
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(Route("2:250/101"), (P{"2:250/101.0", "PW1"}));
  EXPECT_EQ(Route("2:250/101.5"), (P{"2:250/101.0", "PW1"}));
  EXPECT_EQ(Route("2:250/1010"), (P{"2:250/0.0", "PW2"}));
}

TEST_F(RouteForTest, TrailingPieceIsNotRead) {
  std::string catch_all =
      EncodeRouteRecord(::postlark::Route("1:1/0.0", {"*:*/*.*"}));
  t_.Write("pack.pld",
           EncodeRouteRecord(::postlark::Route("2:250/0.0", {"2:250/*.*"})) +
               catch_all.substr(0, 783));
  EXPECT_EQ(Route("3:3/3").first, "3:3/3.0");
  EXPECT_EQ(Route("2:250/3").first, "2:250/0.0");
}

// The run reads its routing table once, yet every message is routed by
// the table as it is then: one written anew (as the setup program and
// plkmake do), removed, or put back is seen at the next message.
TEST_F(RouteForTest, TableReadOnceAndAgainWhenItChanges) {
  class CountingOpens : public HostFileSystem {
   public:
    std::unique_ptr<FileHandle> Open(std::string_view path, OpenMode mode,
                                     unsigned perms) override {
      // Counts this spelling only. The table later made as PACK.PLD is therefore not counted here,
      // but looks at it are, below.
      if (BaseName(path) == "pack.pld") ++opens;
      return HostFileSystem::Open(path, mode, perms);
    }
    std::optional<DirEntry> Stat(std::string_view path) override {
      std::string name = BaseName(path);
      if (name == "pack.pld" || name == "PACK.PLD") ++stats;
      return HostFileSystem::Stat(path);
    }
    int opens = 0, stats = 0;
  } fs;
  RunContext ctx(fs, clock_, reporter_, screen_);
  ctx.StartDir = t_.path() + "/";
  // Uses the local ctx, not the fixture's, so that each lookup passes through the counting file
  // system and one table copy.
  auto route = [&](const std::string& destination) {
    FtnAddress target = ParseFullAddress(destination);
    RouteFor(ctx, destination, target);
    return FullAddressText(target);
  };
  Table({::postlark::Route("2:250/0.0", {"2:250/*.*"}, "NETPW")});
  for (int i = 0; i < 5; ++i) EXPECT_EQ(route("2:250/101"), "2:250/0.0");
  EXPECT_EQ(RunViaPassword(ctx, {2, 250, 0, 0}), "NETPW");
  // Five routes and a password lookup share a single read, since RunViaPassword works from the
  // same copy.
  EXPECT_EQ(fs.opens, 1);
  Table({::postlark::Route("2:250/1.0", {"2:250/*.*"}, "")});
  EXPECT_EQ(route("2:250/101"), "2:250/1.0");
  EXPECT_EQ(RunViaPassword(ctx, {2, 250, 0, 0}), std::nullopt);
  std::filesystem::remove(t_ / "pack.pld");
  EXPECT_EQ(route("2:250/101"), "2:250/101.0");
  Table({::postlark::Route("2:250/2.0", {"2:250/*.*"}, "")});
  EXPECT_EQ(route("2:250/101"), "2:250/2.0");
  // One open for each of the three tables written so far; the lookup while the table was gone
  // opened nothing.
  EXPECT_EQ(fs.opens, 3);
  // Written over in place, at the same size and within the same second.
  {
    // Opening for both input and output does not truncate, so the file keeps its identity and size
    // and only its change time can give the new contents away. The block closes the stream, and so
    // flushes it, before the next lookup.
    std::fstream f(t_ / "pack.pld",
                   std::ios::in | std::ios::out | std::ios::binary);
    f.write(EncodeRouteRecord(::postlark::Route("2:250/3.0", {"2:250/*.*"}, ""))
                .data(),
            static_cast<std::streamsize>(t_.Read("pack.pld").size()));
  }
  EXPECT_EQ(route("2:250/101"), "2:250/3.0");
  // Gone, then made under another spelling.
  std::filesystem::remove(t_ / "pack.pld");
  // This lookup makes the copy one of an absent table, which holds the folder's state. The next
  // lookup must then notice the new file through the folder.
  EXPECT_EQ(route("2:250/101"), "2:250/101.0");
  WriteRouteTable(fs, t_ / "PACK.PLD",
                  {::postlark::Route("2:250/4.0", {"2:250/*.*"}, "")});
  EXPECT_EQ(route("2:250/101"), "2:250/4.0");
  // While nothing changes, a host that is told of changes looks no more.
  const int stats = fs.stats;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(route("2:250/101"), "2:250/4.0");
  // WatchNames may give null; the copy then has no watch and has to look at the file each time, so
  // the count is compared only when a watch can be had.
  auto watch = fs.WatchNames({t_ / "pack.pld"});
  if (watch) {
    EXPECT_EQ(fs.stats, stats);
  }
}

// Gives handles whose reads fail after `good_reads` successful ones.
class FailingReadFs : public HostFileSystem {
 public:
  explicit FailingReadFs(int good_reads) : good_reads_(good_reads) {}
  std::unique_ptr<FileHandle> Open(std::string_view path, OpenMode mode,
                                   unsigned perms) override {
    // Each handle starts with the full number of good reads, so an earlier lookup does not use up
    // those of a later one.
    return std::make_unique<Handle>(HostFileSystem::Open(path, mode, perms),
                                    good_reads_);
  }

 private:
  class Handle : public FileHandle {
   public:
    Handle(std::unique_ptr<FileHandle> inner, int good)
        : inner_(std::move(inner)), good_(good) {}
    size_t Read(void* buf, size_t n) override {
      // The count is tested before it drops: with 1, the first read passes and the second throws.
      if (good_-- <= 0) throw RunError(kDiskReadError, inner_->path());
      return inner_->Read(buf, n);
    }
    void Write(std::string_view d) override { inner_->Write(d); }
    void Seek(int64_t o) override { inner_->Seek(o); }
    int64_t Size() override { return inner_->Size(); }
    void Close() override { inner_->Close(); }
    const std::string& path() const override { return inner_->path(); }

   private:
    std::unique_ptr<FileHandle> inner_;
    int good_;
  };
  int good_reads_;
};

// A table this user may not open (written by another, mode 0600) was read
// as no table: all routed mail went to its own node as hold mail, without
// the hub's password. It is a run-time failure with the error of the open.
TEST(RouteTableErrors, TableThatCannotBeOpenedFailsTheLookup) {
  TempDir t;
  HostFileSystem host;
  WriteRouteTable(host, t / "pack.pld", {Route("2:250/0.0", {"2:250/*.*"})});
  // Only the open is refused. Other calls reach the host, so the table is still seen to exist and
  // cannot pass for a missing one.
  struct RefusedFs : HostFileSystem {
    std::unique_ptr<FileHandle> Open(std::string_view path, OpenMode mode,
                                     unsigned perms) override {
      if (BaseName(path) == "pack.pld")
        throw RunError(kAccessDenied, std::string(path));
      return HostFileSystem::Open(path, mode, perms);
    }
  } fs;
  try {
    FindRoute(fs, t / "pack.pld", "2:250/5");
    // Reached if FindRoute returns at all, even with nullopt: an open that fails must not look
    // like a table without a match.
    ADD_FAILURE() << "no failure";
  } catch (const RunError& e) {
    EXPECT_EQ(e.dos_error, kAccessDenied);
    EXPECT_EQ(e.path, t / "pack.pld");
  }
}

TEST(RouteTableErrors, ReadErrorMeansNoFurtherMatch) {
  TempDir t;
  HostFileSystem host;
  WriteRouteTable(
      host, t / "pack.pld",
      {Route("2:250/0.0", {"2:250/*.*"}), Route("1:1/0.0", {"*:*/*.*"})});
  // Relies on each record being fetched by its own read: the first record arrives, the second
  // fails. A reader that fetched both at once would find the catch-all and break the test.
  FailingReadFs fs(1);
  EXPECT_EQ(FindRoute(fs, t / "pack.pld", "2:250/5")->record, 0u);
  EXPECT_FALSE(FindRoute(fs, t / "pack.pld", "3:3/3").has_value());
  // The same table without the failure does match entry 1, so it was the read error that hid it.
  EXPECT_EQ(FindRoute(host, t / "pack.pld", "3:3/3")->record, 1u);
}

}  // namespace
}  // namespace postlark
