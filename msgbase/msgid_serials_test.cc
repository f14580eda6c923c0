#include "msgbase/msgid_serials.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "platform/fault_file_system.h"
#include "platform/host_file_system.h"
#include "platform/run_error.h"
#include "platform/temp_dir.h"

namespace postlark {
namespace {

const LocalTime kNow{2026, 3, 5, 14, 2, 9};

class MsgIdSerialsTest : public ::testing::Test {
 protected:
  // The serials of one run: a state of its own over the same file.
  std::vector<uint32_t> Run(int count) {
    MsgIdSerials serials(fs_, clock_, reporter_);
    std::vector<uint32_t> out;
    for (int i = 0; i < count; ++i) out.push_back(serials.Next(state_));
    return out;
  }
  std::optional<uint64_t> Stored() {
    return ParseMsgIdBound(t_.Read(kMsgIdFileName));
  }
  uint32_t Now() { return static_cast<uint32_t>(clock_.NowSeconds()); }

  TempDir t_;
  HostFileSystem fs_;
  FixedClock clock_{kNow};
  RecordingReporter reporter_;
  const std::string state_ = t_ / kMsgIdFileName;
};

// Two bounces written in one run carried the same MSGID: the identifier
// came from the moment and the names alone.
TEST_F(MsgIdSerialsTest, ManyInOneRunAndAcrossRunsAllDistinct) {
  struct RunOf {
    const char* what;
    LocalTime clock;
    int count;
  };
  const RunOf kRuns[] = {
      {"first run, more than two blocks", kNow, 600},
      {"the next run, same second", kNow, 600},
      {"a run whose clock is set back a year", {2025, 3, 5, 14, 2, 9}, 600},
      {"a run of one message", kNow, 1},
      {"a run a day later", {2026, 3, 6, 14, 2, 9}, 10},
  };
  const uint32_t start = Now();
  std::vector<uint32_t> all;
  for (const auto& r : kRuns) {
    clock_.Set(r.clock);
    std::vector<uint32_t> got = Run(r.count);
    ASSERT_EQ(got.size(), static_cast<size_t>(r.count)) << r.what;
    // Each run goes on above every serial before it, or from its clock
    // when that is later.
    uint32_t floor = all.empty() ? Now() : std::max(all.back() + 1, Now());
    EXPECT_GE(got.front(), floor) << r.what;
    for (uint32_t s : got) {
      if (!all.empty()) {
        ASSERT_GT(s, all.back()) << r.what;
      }
      all.push_back(s);
    }
  }
  EXPECT_EQ(all.front(), start);
  EXPECT_TRUE(reporter_.log.empty());
}

// After every serial given out, the file on the disk holds a bound above
// it: a run that loses its power there, and the next run that reads what
// it left, never give one twice.
TEST_F(MsgIdSerialsTest, BoundOnTheDiskAboveEverySerialGiven) {
  MsgIdSerials serials(fs_, clock_, reporter_);
  t_.MakeDir("after");
  for (int i = 0; i < 300; ++i) {
    uint32_t s = serials.Next(state_);
    auto stored = Stored();
    ASSERT_TRUE(stored) << i;
    ASSERT_GT(*stored, s) << i;
    if (i % 50 != 0 && i != 255) continue;
    // What the next run after a power loss at this moment does.
    t_.Write("after/" + std::string(kMsgIdFileName), t_.Read(kMsgIdFileName));
    MsgIdSerials after(fs_, clock_, reporter_);
    EXPECT_GT(after.Next(t_ / ("after/" + std::string(kMsgIdFileName))), s)
        << i;
  }
  // The file is replaced whole, never left beside under another name.
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(t_.path()))
    files += e.is_regular_file();
  EXPECT_EQ(files, 1);
}

TEST_F(MsgIdSerialsTest, BlockNotOnTheDiskGivesNoSerial) {
  using Call = FaultFileSystem::Call;
  const struct {
    const char* what;
    Call call;
  } kCases[] = {
      {"the new file not flushed", Call::kSync},
      {"the new file not renamed into place", Call::kRename},
      {"its name not flushed", Call::kSyncDirectory},
  };
  for (const auto& c : kCases) {
    std::filesystem::remove(state_);
    FaultFileSystem faults(fs_);
    faults.Fail(c.call, 1, kDiskWriteError);
    MsgIdSerials serials(faults, clock_, reporter_);
    EXPECT_THROW(serials.Next(state_), RunError) << c.what;
    // Tried again, the reservation is made and the serials go on.
    uint32_t s = serials.Next(state_);
    EXPECT_EQ(s, Now()) << c.what;
    EXPECT_GT(Stored().value_or(0), s) << c.what;
  }
}

TEST_F(MsgIdSerialsTest, MissingOrDamagedStateStartsFromTheClock) {
  const uint32_t now = Now();
  const struct {
    const char* what;
    std::optional<std::string> bytes;  // nullopt: no file
    uint64_t first;                    // 0: the clock
    bool damaged;
  } kCases[] = {
      {"missing", std::nullopt, 0, false},
      {"a bound above the clock", "1800000000\n", 1800000000, false},
      {"written on DOS", "1800000000\r\n", 1800000000, false},
      {"a bound below the clock", "100\n", 0, false},
      {"near the end of the digits", "4294967290\n", 4294967290, false},
      {"empty", "", 0, true},
      {"cut before its LF", "1800000000", 0, true},
      {"not a number", "18x0\n", 0, true},
      {"a blank in it", " 1800000000\n", 0, true},
      {"two lines", "1800000000\n1\n", 0, true},
      {"twenty digits", "18000000000000000000\n", 0, true},
  };
  for (const auto& c : kCases) {
    reporter_.log.clear();
    std::filesystem::remove(state_);
    if (c.bytes) t_.Write(kMsgIdFileName, *c.bytes);
    std::vector<uint32_t> got = Run(2);
    uint64_t first = c.first ? c.first : now;
    EXPECT_EQ(got[0], static_cast<uint32_t>(first)) << c.what;
    EXPECT_EQ(got[1], static_cast<uint32_t>(first + 1)) << c.what;
    EXPECT_EQ(t_.Read(kMsgIdFileName),
              std::to_string(first + kMsgIdBlock) + "\n")
        << c.what;
    std::vector<LoggedLine> log;
    if (c.damaged)
      log.push_back({'!', std::string(kMsgIdFileName) +
                              " is damaged: MSGID serials go on from the "
                              "clock, and it is written anew"});
    EXPECT_EQ(reporter_.log, log) << c.what;
  }
}

// A run killed while it wrote the file left its temporary beside it.
TEST_F(MsgIdSerialsTest, LeftoverOfAStoppedRewriteIsRemoved) {
  t_.Write(kMsgIdFileName, "1800000000\n");
  const std::string leftover = "." + std::string(kMsgIdFileName) + ".a1B2c3";
  const std::string other = "." + std::string(kMsgIdFileName) + ".keep";
  t_.Write(leftover, "18000");
  t_.Write(other, "not ours");
  EXPECT_EQ(Run(1), std::vector<uint32_t>{1800000000});
  EXPECT_FALSE(std::filesystem::exists(t_ / leftover));
  EXPECT_TRUE(std::filesystem::exists(t_ / other));
}

TEST_F(MsgIdSerialsTest, FolderInItsPlaceIsARunTimeFailure) {
  t_.MakeDir(kMsgIdFileName);
  MsgIdSerials serials(fs_, clock_, reporter_);
  EXPECT_THROW(serials.Next(state_), RunError);
  EXPECT_TRUE(std::filesystem::is_directory(state_));
  ASSERT_EQ(reporter_.log.size(), 1u);
  EXPECT_EQ(reporter_.log[0].mark, '!');
}

}  // namespace
}  // namespace postlark
