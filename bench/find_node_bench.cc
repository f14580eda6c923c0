// Cost of the tracker's lookups: FindNode over 10,000 messages against an
// index of 100,000 nodes, beside the cost of one lookup done as a plain
// read of the whole index file (what every call cost before the index was
// kept in memory). Not a test: run build/postlark_bench.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "nodelist/lookup.h"
#include "nodelist/node_record_format.h"
#include "platform/host_file_system.h"
#include "support/reporter.h"

namespace postlark {
namespace {

constexpr int kIndexNodes = 100000;
constexpr int kLookups = 10000;

// A scratch directory holding NODELIST.PLD of kIndexNodes records spread
// over 6 zones, nets of 100 nodes each, in nodelist order, and the
// addresses of kLookups messages: half listed nodes, half unlisted ones.
class Fixture {
 public:
  Fixture() {
    namespace fs = std::filesystem;
    dir_ = fs::temp_directory_path() /
           ("plk_bench_" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
    std::string bytes;
    std::vector<FtnAddress> listed;
    for (int i = 0; i < kIndexNodes; ++i) {
      NodeRecord r{static_cast<int16_t>(1 + i % 6),
                   static_cast<int16_t>(100 + i / 600),
                   static_cast<int16_t>(i / 6 % 100)};
      AppendNodeRecord(bytes, r);
      listed.push_back({static_cast<uint16_t>(r.zone),
                        static_cast<uint16_t>(r.net),
                        static_cast<uint16_t>(r.node)});
    }
    HostFileSystem host;
    host.WriteFile(dir() + std::string(kNodelistIndexName), bytes);
    std::mt19937 rng(2026);
    for (int i = 0; i < kLookups; ++i) {
      FtnAddress from = listed[rng() % listed.size()];
      FtnAddress to = listed[rng() % listed.size()];
      if (i % 2) to.node = static_cast<uint16_t>(200 + rng() % 100);
      messages_.push_back({from, to});
    }
  }
  ~Fixture() { std::filesystem::remove_all(dir_); }

  std::string dir() const { return dir_.string() + "/"; }
  const std::vector<std::pair<FtnAddress, FtnAddress>>& messages() const {
    return messages_;
  }

 private:
  std::filesystem::path dir_;
  std::vector<std::pair<FtnAddress, FtnAddress>> messages_;
};

Fixture& TheFixture() {
  static Fixture f;
  return f;
}

// What a /TRACK run gives FindNode: the file system, the reporter, the
// index in memory, NodelistDir and the /TRACK switch.
struct Run {
  HostFileSystem fs;
  RecordingReporter reporter;
  NodeIndex index;
  std::string nodelist_dir = TheFixture().dir();
  bool track = true;
  NodeLookup Find(const FtnAddress& from, const FtnAddress& to) {
    return FindNode(fs, reporter, index, nodelist_dir, &track, from, to);
  }
};

// A whole /TRACK run's lookups: a fresh run (the index is read on the
// first call) and kLookups calls.
void BM_FindNodeRun(benchmark::State& state) {
  const auto& messages = TheFixture().messages();
  int listed = 0;
  for (auto _ : state) {
    Run run;
    for (const auto& [from, to] : messages) {
      NodeLookup got = run.Find(from, to);
      listed += got.first_listed + got.second_listed;
    }
  }
  benchmark::DoNotOptimize(listed);
  state.counters["lookups"] = kLookups;
  state.counters["index_nodes"] = kIndexNodes;
}
BENCHMARK(BM_FindNodeRun)->Unit(benchmark::kMillisecond);

// One call with the index already in memory, within a batch: two
// searches.
void BM_FindNodeWarmCall(benchmark::State& state) {
  const auto& messages = TheFixture().messages();
  Run run;
  run.Find(messages[0].first, messages[0].second);
  size_t i = 0;
  for (auto _ : state) {
    const auto& [from, to] = messages[i++ % messages.size()];
    benchmark::DoNotOptimize(run.Find(from, to));
  }
}
BENCHMARK(BM_FindNodeWarmCall)->Unit(benchmark::kMicrosecond);

// The first call of a batch with the index already in memory: a stat of
// the file (NodeIndex::CheckAgain) and two searches.
void BM_FindNodeFirstCallOfABatch(benchmark::State& state) {
  const auto& messages = TheFixture().messages();
  Run run;
  run.Find(messages[0].first, messages[0].second);
  size_t i = 0;
  for (auto _ : state) {
    const auto& [from, to] = messages[i++ % messages.size()];
    run.index.CheckAgain();
    benchmark::DoNotOptimize(run.Find(from, to));
  }
}
BENCHMARK(BM_FindNodeFirstCallOfABatch)->Unit(benchmark::kMicrosecond);

// One lookup as a read of every record of the file, opened and closed for
// the call; a run paid this for every message.
void BM_ScanWholeIndexPerCall(benchmark::State& state) {
  const auto& messages = TheFixture().messages();
  HostFileSystem fs;
  std::string path = TheFixture().dir() + std::string(kNodelistIndexName);
  size_t i = 0;
  for (auto _ : state) {
    const auto& [from, to] = messages[i++ % messages.size()];
    std::string bytes = fs.ReadFile(path);
    bool first = false, second = false;
    for (size_t at = 0; at + kNodeRecordSize <= bytes.size();
         at += kNodeRecordSize) {
      NodeRecord r = GetNodeRecord(bytes, at);
      FtnAddress a{static_cast<uint16_t>(r.zone), static_cast<uint16_t>(r.net),
                   static_cast<uint16_t>(r.node)};
      if (a == from) first = true;
      if (a == to) second = true;
    }
    benchmark::DoNotOptimize(first);
    benchmark::DoNotOptimize(second);
  }
}
BENCHMARK(BM_ScanWholeIndexPerCall)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace postlark

BENCHMARK_MAIN();
