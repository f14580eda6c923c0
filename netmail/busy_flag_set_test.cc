#include "netmail/busy_flag_set.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "platform/fault_file_system.h"
#include "platform/host.h"
#include "platform/host_file_system.h"
#include "platform/run_error.h"
#include "platform/run_lock.h"
#include "platform/signal_cleanup.h"
#include "platform/temp_dir.h"
#include "support/text.h"

namespace postlark {
namespace {

class BusyFlagSetTest : public ::testing::Test {
 protected:
  BusyFlagSetTest()
      : clock_({2026, 3, 5, 14, 2, 9, 0}), set_(fs_, clock_, reporter_) {}

  TempDir t_;
  HostFileSystem fs_;
  FixedClock clock_;
  RecordingReporter reporter_;
  BusyFlagSet set_;
};

// A node's flag is created once and held until the set gives it back; a
// node another program holds is refused every time, and its flag stays.
TEST_F(BusyFlagSetTest, HeldUntilReleasedAndForeignFlagsKept) {
  std::string ours = t_ / "00fa0005.bsy";
  std::string foreign = t_.Write("00fa0006.bsy", "77 binkd\n");
  ASSERT_EQ(set_.Take(ours), BusyResult::kTaken);
  std::filesystem::last_write_time(ours, std::filesystem::file_time_type{});
  auto stamp = std::filesystem::last_write_time(ours);
  EXPECT_EQ(set_.Take(ours), BusyResult::kTaken);
  EXPECT_EQ(std::filesystem::last_write_time(ours), stamp);  // not made again
  std::string shown;
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(set_.Take(foreign, &shown), BusyResult::kBusy);
  EXPECT_EQ(shown, foreign);
  set_.ReleaseAll();
  EXPECT_FALSE(fs_.Exists(ours));
  EXPECT_EQ(t_.Read("00fa0006.bsy"), "77 binkd\n");
  // Usable again after the release.
  ASSERT_EQ(set_.Take(ours), BusyResult::kTaken);
  EXPECT_TRUE(fs_.Exists(ours));
}

// The folders of the flags taken since the last ask, each once: their
// names must reach the disk before the nodes' files change.
TEST_F(BusyFlagSetTest, NewFoldersOfTheFlagsTakenEachOnce) {
  std::string a = t_.MakeDir("out");
  std::string b = t_.MakeDir("out.001");
  ASSERT_EQ(set_.Take(a + "/00fa0005.bsy"), BusyResult::kTaken);
  ASSERT_EQ(set_.Take(a + "/00fa0006.bsy"), BusyResult::kTaken);
  ASSERT_EQ(set_.Take(b + "/00010002.bsy"), BusyResult::kTaken);
  EXPECT_EQ(set_.TakeNewFolders(), (std::vector<std::string>{a, b}));
  EXPECT_TRUE(set_.TakeNewFolders().empty());
  // A flag held already adds nothing; one in a folder named before does.
  ASSERT_EQ(set_.Take(a + "/00fa0005.bsy"), BusyResult::kTaken);
  EXPECT_TRUE(set_.TakeNewFolders().empty());
  ASSERT_EQ(set_.Take(a + "/00fa0007.bsy"), BusyResult::kTaken);
  EXPECT_EQ(set_.TakeNewFolders(), std::vector<std::string>{a});
}

// After a failure that left a node's files not as they should be, the
// flags are let go without being removed, also by a signal that ends the
// run afterwards: they keep the mailer away until the next run finds them
// stale (they name a process that has ended) and sets the files right.
TEST_F(BusyFlagSetTest, KeptFlagsStayUntilTheNextRun) {
  std::string a = t_ / "00fa0005.bsy";
  std::string b = t_ / "00fa0006.bsy";
  EXPECT_EXIT(
      {
        InstallSignalCleanup();
        BusyFlagSet set(fs_, clock_, reporter_);
        set.Take(a);
        set.Take(b);
        set.KeepAll();
        std::raise(SIGTERM);
        std::exit(0);
      },
      ::testing::KilledBySignal(SIGTERM), "");
  EXPECT_TRUE(fs_.Exists(a));
  EXPECT_TRUE(fs_.Exists(b));
  // This process kept them too, and takes them again as the next run.
  ASSERT_EQ(set_.Take(a), BusyResult::kTaken);
  set_.KeepAll();
  EXPECT_EQ(t_.Read("00fa0005.bsy"), NumberText(CurrentProcessId()) +
                                         " postlark\n");
  ASSERT_EQ(set_.Take(a), BusyResult::kTaken);
  EXPECT_TRUE(reporter_.Logged('!', "Removing stale busy flag " + a));
  set_.ReleaseAll();
  EXPECT_FALSE(fs_.Exists(a));
}

// A run ended by SIGTERM gives back the flags it holds, but not one that
// another program has written over meanwhile, and still ends as killed.
TEST_F(BusyFlagSetTest, SignalThatEndsTheRunGivesTheFlagsBack) {
  std::string a = t_ / "00fa0005.bsy";
  std::string b = t_ / "00fa0006.bsy";
  std::string c = t_ / "00fa0007.bsy";
  EXPECT_EXIT(
      {
        InstallSignalCleanup();
        BusyFlagSet set(fs_, clock_, reporter_);
        set.Take(a);
        set.Take(b);
        set.Take(c);
        t_.Write("00fa0006.bsy", "77 binkd\n");
        std::raise(SIGTERM);
        std::exit(0);
      },
      ::testing::KilledBySignal(SIGTERM), "");
  EXPECT_FALSE(fs_.Exists(a));
  EXPECT_EQ(t_.Read("00fa0006.bsy"), "77 binkd\n");
  EXPECT_FALSE(fs_.Exists(c));
}

// The run's lock hands a signal on to the handler before it: a run ended
// by SIGTERM leaves neither its lock nor its busy flags.
TEST_F(BusyFlagSetTest, SignalGivesBackFlagsAndTheRunLockTogether) {
  std::string flag = t_ / "00fa0005.bsy";
  EXPECT_EXIT(
      {
        InstallSignalCleanup();
        RunLock lock(t_.path());
        if (!lock.Take()) std::exit(3);
        lock.ReleaseOnSignal();
        BusyFlagSet set(fs_, clock_, reporter_);
        set.Take(flag);
        std::raise(SIGTERM);
        std::exit(0);
      },
      ::testing::KilledBySignal(SIGTERM), "");
  EXPECT_FALSE(fs_.Exists(flag));
  EXPECT_TRUE(fs_.Find(t_ / "*", kAttrAny).empty());
}

// A flag the host refuses to remove when the pass gives its flags back
// stays, naming this process, and the pass ends with the error; the
// others are given back all the same. (It was passed over without a word,
// and a run that exited 0 left the node waiting for the next one.)
TEST_F(BusyFlagSetTest, FlagThatCannotBeRemovedEndsThePassWithItsError) {
  FaultFileSystem faults(fs_);
  BusyFlagSet set(faults, clock_, reporter_);
  std::string a = t_ / "00fa0005.bsy";
  std::string b = t_ / "00fa0006.bsy";
  ASSERT_EQ(set.Take(a), BusyResult::kTaken);
  ASSERT_EQ(set.Take(b), BusyResult::kTaken);
  faults.Fail(FaultFileSystem::Call::kRemove, 1, kDiskWriteError);
  std::string refused;
  try {
    set.GiveBack();
    ADD_FAILURE() << "no RunError";
  } catch (const RunError& e) {
    EXPECT_EQ(e.dos_error, kDiskWriteError);
    refused = e.path;
  }
  ASSERT_TRUE(refused == a || refused == b) << refused;
  EXPECT_EQ(t_.Read(BaseName(refused)),
            NumberText(CurrentProcessId()) + " postlark\n");
  EXPECT_FALSE(fs_.Exists(refused == a ? b : a));
  set.GiveBack();  // nothing held any more
}

}  // namespace
}  // namespace postlark
