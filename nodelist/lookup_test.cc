#include "nodelist/lookup.h"

#include <gtest/gtest.h>

#include <random>

#include "nodelist/compiler.h"
#include "nodelist/node_record_format.h"
#include "nodelist/nodelist_test_util.h"
#include "platform/run_error.h"
#include "platform/test_data.h"

namespace postlark {
namespace {

using testing_util::RecordsOf;
using testing_util::ScratchDir;
using testing_util::TestRun;

constexpr const char* kMissing =
    "Nodelist file missing... Please compile! Aborting /TRACK!";

// Keeps the order and the repeats of the given records, so a test can feed the index unsorted or
// duplicate input.
std::string IndexOf(std::initializer_list<NodeRecord> records) {
  std::string bytes;
  for (const NodeRecord& r : records) AppendNodeRecord(bytes, r);
  return bytes;
}

struct LookupRun {
  ScratchDir d;
  TestRun run;
  LookupRun() {
    run.settings.NodelistDir = d.dir();
    run.settings.Track = true;
  }
  void Index(std::string_view bytes) { d.Write("NODELIST.PLD", bytes); }
  NodeLookup Find(const FtnAddress& a, const FtnAddress& b) {
    return run.FindNode(a, b);
  }
  // As at the start of a batch: the next lookup looks at the file again.
  void CheckAgain() { run.node_index.CheckAgain(); }
};

TEST(FindNode, Cases) {
  const struct {
    const char* what;
    FtnAddress first, second;
    NodeLookup want;
  } kCases[] = {
      {"listed and unlisted", {2, 241, 7}, {1, 1, 1}, {true, false}},
      {"unlisted and listed", {1, 1, 1}, {2, 241, 0}, {false, true}},
      {"a point is looked up by its node",
       {1, 1, 1},
       {2, 241, 7, 3},
       {false, true}},
      {"the same listed address twice", {2, 241, 7}, {2, 241, 7}, {true, true}},
      {"an address held twice", {2, 250, 12}, {2, 241, 7}, {true, true}},
      {"all three parts must match", {2, 241, 8}, {3, 241, 7}, {false, false}},
      {"16-bit values as stored",
       {65535, 32768, 40000},
       {2, 2, 2},
       {true, false}},
  };
  LookupRun r;
  r.Index(IndexOf({{2, 241, 0},
                   {2, 241, 7},
                   {2, 250, 12},
                   {2, 250, 12},
                   {-1, -32768, static_cast<int16_t>(40000)}}));
  for (const auto& c : kCases)
    EXPECT_EQ(r.Find(c.first, c.second), c.want) << c.what;
  EXPECT_TRUE(r.run.reporter.log.empty());
  EXPECT_TRUE(r.run.settings.Track);
}

TEST(FindNode, EmptyIndexListsNothing) {
  LookupRun r;
  r.Index("");
  EXPECT_EQ(r.Find({2, 241, 7}, {0, 0, 0}), (NodeLookup{false, false}));
  EXPECT_TRUE(r.run.settings.Track);
}

TEST(FindNode, TrailingPieceIsIgnored) {
  LookupRun r;
  // One whole record, then the first 4 bytes of 2:241/7.
  r.Index(IndexOf({{1, 1, 1}}) + std::string("\x02\x00\xF1\x00", 4));
  EXPECT_EQ(r.Find({1, 1, 1}, {2, 241, 7}), (NodeLookup{true, false}));
  // Had the piece been filled up with zero bytes, it would decode as 2:241/0, so that address is
  // asked for as well.
  EXPECT_EQ(r.Find({2, 241, 0}, {0, 0, 0}), (NodeLookup{false, false}));
}

TEST(FindNode, MissingIndexStopsTracking) {
  LookupRun r;
  EXPECT_EQ(r.Find({2, 241, 7}, {1, 1, 1}), (NodeLookup{true, true}));
  EXPECT_EQ(r.run.reporter.log, (std::vector<LoggedLine>{{'!', kMissing}}));
  EXPECT_EQ(r.run.reporter.status,
            std::vector<std::string>{" " + std::string(kMissing)});
  EXPECT_FALSE(r.run.settings.Track);
}

TEST(FindNode, IndexGoneDuringTheRun) {
  LookupRun r;
  r.Index(IndexOf({{2, 241, 7}}));
  EXPECT_EQ(r.Find({2, 241, 7}, {1, 1, 1}), (NodeLookup{true, false}));
  std::remove((r.d / "NODELIST.PLD").c_str());
  // The copy in memory does not answer for a file that is gone, from the
  // next look at it on.
  r.CheckAgain();
  EXPECT_EQ(r.Find({2, 241, 7}, {1, 1, 1}), (NodeLookup{true, true}));
  EXPECT_EQ(r.run.reporter.log, (std::vector<LoggedLine>{{'!', kMissing}}));
  EXPECT_FALSE(r.run.settings.Track);
}

TEST(FindNode, IndexThatIsADirectoryCountsAsMissing) {
  LookupRun r;
  ::mkdir((r.d / "NODELIST.PLD").c_str(), 0755);
  EXPECT_EQ(r.Find({2, 241, 7}, {1, 1, 1}), (NodeLookup{true, true}));
  EXPECT_FALSE(r.run.settings.Track);
}

TEST(FindNode, IndexFoundWithoutCase) {
  LookupRun r;
  // NodelistIndexPath asks for the name in capitals, so finding this file rests on the file system
  // ignoring case.
  r.d.Write("nodelist.pld", IndexOf({{2, 241, 7}}));
  EXPECT_EQ(r.Find({2, 241, 7}, {1, 1, 1}), (NodeLookup{true, false}));
}

// At each look the copy in memory must answer as a fresh read of the file
// would: a changed file is read again, an unchanged one is not.
TEST(FindNode, ReadAgainWhenTheFileChanges) {
  LookupRun r;
  r.Index(IndexOf({{2, 241, 7}}));
  r.d.SetTime("NODELIST.PLD", 852000000);
  EXPECT_EQ(r.Find({2, 241, 7}, {2, 241, 8}), (NodeLookup{true, false}));
  for (int i = 0; i < 100; ++i) {
    r.CheckAgain();
    r.Find({2, 241, 7}, {2, 241, 8});
  }
  EXPECT_EQ(r.run.node_index.loads(), 1);

  // Rewritten in place with the same size: only the time tells.
  r.Index(IndexOf({{2, 241, 8}}));
  r.d.SetTime("NODELIST.PLD", 852000000, 1);
  r.CheckAgain();
  EXPECT_EQ(r.Find({2, 241, 7}, {2, 241, 8}), (NodeLookup{false, true}));

  // Replaced by a new file with the same size and time: its identity
  // tells.
  r.d.Write("new.pld", IndexOf({{2, 241, 9}}));
  r.d.SetTime("new.pld", 852000000, 1);
  std::rename((r.d / "new.pld").c_str(), (r.d / "NODELIST.PLD").c_str());
  r.CheckAgain();
  EXPECT_EQ(r.Find({2, 241, 9}, {2, 241, 8}), (NodeLookup{true, false}));

  // Grown by a record (a second compile appends): its size tells.
  r.Index(IndexOf({{2, 241, 9}, {2, 241, 10}}));
  r.d.SetTime("NODELIST.PLD", 852000000, 1);
  r.CheckAgain();
  EXPECT_EQ(r.Find({2, 241, 10}, {2, 241, 8}), (NodeLookup{true, false}));
  EXPECT_EQ(r.run.node_index.loads(), 4);
}

// Counts the looks at (Stat) and the reads (Open) of the index file.
class CountingIndexLooks : public FileSystemWrapper {
 public:
  using FileSystemWrapper::FileSystemWrapper;
  std::optional<DirEntry> Stat(std::string_view path) override {
    if (BaseName(path) == "NODELIST.PLD") ++stats;
    return FileSystemWrapper::Stat(path);
  }
  int stats = 0;
};

// A compile during a run is seen from the next batch on: after
// CheckAgain, not before. Between two looks the copy in memory answers
// without a look at the file.
TEST(FindNode, RecompileDuringTheRunIsSeenAfterCheckAgain) {
  LookupRun r;
  CountingIndexLooks fs(r.run.fs);
  auto find = [&](const FtnAddress& a, const FtnAddress& b) {
    return FindNode(fs, r.run.reporter, r.run.node_index,
                    r.run.settings.NodelistDir, &r.run.settings.Track, a, b);
  };
  r.run.settings.NodelistSegments[0] = "NODELIST";
  r.d.Write("NODELIST.001", "Zone,2\r\nHost,241\r\n,7\r\n");
  r.run.Compile();
  EXPECT_EQ(find({2, 241, 7}, {2, 241, 8}), (NodeLookup{true, false}));
  EXPECT_EQ(fs.stats, 1);
  EXPECT_EQ(r.run.node_index.loads(), 1);

  r.d.Write("NODELIST.001", "Zone,2\r\nHost,241\r\n,8\r\n");
  r.run.Compile();
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(find({2, 241, 7}, {2, 241, 8}), (NodeLookup{true, false})) << i;
  EXPECT_EQ(fs.stats, 1);
  EXPECT_EQ(r.run.node_index.loads(), 1);

  r.CheckAgain();
  EXPECT_EQ(find({2, 241, 7}, {2, 241, 8}), (NodeLookup{false, true}));
  EXPECT_EQ(fs.stats, 2);
  EXPECT_EQ(r.run.node_index.loads(), 2);
  for (int i = 0; i < 10; ++i) find({2, 241, 7}, {2, 241, 8});
  EXPECT_EQ(fs.stats, 2);

  // A look with nothing changed reads nothing.
  r.CheckAgain();
  EXPECT_EQ(find({2, 241, 7}, {2, 241, 8}), (NodeLookup{false, true}));
  EXPECT_EQ(fs.stats, 3);
  EXPECT_EQ(r.run.node_index.loads(), 2);
  EXPECT_TRUE(r.run.settings.Track);
}

// Every answer of the copy in memory equals a plain scan of the records
// of the real 1996 world list, for listed addresses, their neighbours and
// random ones.
TEST(FindNode, AgreesWithAScanOfTheRealIndex) {
  LookupRun r;
  std::string source = TestDataFile("nodelist/fidonet-1997/nodelist.362");
  ASSERT_FALSE(source.empty());
  CompileNodelistFile(r.run.fs, r.run.screen, source, r.d / "NODELIST.PLD",
                      true);
  std::vector<NodeRecord> records = RecordsOf(r.d.Read("NODELIST.PLD"));
  ASSERT_EQ(records.size(), 33699u);
  auto scan = [&](const FtnAddress& a) {
    for (const NodeRecord& n : records)
      if (static_cast<uint16_t>(n.zone) == a.zone &&
          static_cast<uint16_t>(n.net) == a.net &&
          static_cast<uint16_t>(n.node) == a.node)
        return true;
    return false;
  };
  std::mt19937 rng(362);
  std::vector<FtnAddress> probes;
  for (int i = 0; i < 300; ++i) {
    const NodeRecord& n = records[rng() % records.size()];
    FtnAddress a{static_cast<uint16_t>(n.zone), static_cast<uint16_t>(n.net),
                 static_cast<uint16_t>(n.node)};
    probes.push_back(a);
    probes.push_back({a.zone, a.net, static_cast<uint16_t>(a.node + 1)});
    probes.push_back({a.zone, static_cast<uint16_t>(a.net + 1), a.node});
    probes.push_back({static_cast<uint16_t>(a.zone + 1), a.net, a.node});
    probes.push_back({static_cast<uint16_t>(rng() % 7),
                      static_cast<uint16_t>(rng() % 1000),
                      static_cast<uint16_t>(rng() % 300)});
  }
  for (size_t i = 0; i + 1 < probes.size(); i += 2) {
    NodeLookup got = r.Find(probes[i], probes[i + 1]);
    EXPECT_EQ(got, (NodeLookup{scan(probes[i]), scan(probes[i + 1])})) << i;
  }
  EXPECT_EQ(r.run.node_index.loads(), 1);
  EXPECT_EQ(r.run.node_index.size(), 33699u);
}

}  // namespace
}  // namespace postlark
