#include "netmail/busy_flag.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <optional>

#include "platform/fault_file_system.h"
#include "platform/host.h"
#include "platform/host_file_system.h"
#include "platform/run_error.h"
#include "platform/temp_dir.h"
#include "support/text.h"

namespace postlark {
namespace {

class BusyFlagTest : public ::testing::Test {
 protected:
  BusyFlagTest() : clock_({2026, 3, 5, 14, 2, 9, 0}) {}

  std::string OwnLine() const {
    return NumberText(CurrentProcessId()) + " postlark\n";
  }
  // A flag another program left, changed `age` seconds before now.
  std::string Leave(const std::string& name, const std::string& text,
                    long age) {
    std::string path = t_.Write(name, text);
    t_.SetTime(name, static_cast<long>(clock_.NowSeconds()) - age);
    return path;
  }

  TempDir t_;
  HostFileSystem fs_;
  FixedClock clock_;
  RecordingReporter reporter_;
};

TEST_F(BusyFlagTest, TakeWritesOwnLineAndReleaseRemovesIt) {
  std::string path = t_ / "00fa0065.bsy";
  {
    BusyFlag flag(fs_, clock_, reporter_, path);
    ASSERT_EQ(flag.Take(), BusyResult::kTaken);
    EXPECT_TRUE(flag.held());
    EXPECT_EQ(t_.Read("00fa0065.bsy"), OwnLine());
    EXPECT_EQ(flag.Take(), BusyResult::kTaken);  // already held
    flag.Release();
    EXPECT_FALSE(fs_.Exists(path));
    // Taken again by the same object, left to the destructor.
    ASSERT_EQ(flag.Take(), BusyResult::kTaken);
  }
  EXPECT_FALSE(fs_.Exists(path));
  EXPECT_TRUE(reporter_.log.empty());
}

// A run-time failure while the node is locked must not leave the flag
// behind: the next run would find the node busy for six hours.
TEST_F(BusyFlagTest, RunErrorWhileHeldRemovesFlag) {
  std::string path = t_ / "00fa0065.bsy";
  try {
    BusyFlag flag(fs_, clock_, reporter_, path);
    ASSERT_EQ(flag.Take(), BusyResult::kTaken);
    fs_.ReadFile(t_ / "missing.msg");
  } catch (const RunError& e) {
    EXPECT_EQ(e.dos_error, kFileNotFound);
  }
  EXPECT_FALSE(fs_.Exists(path));
}

TEST_F(BusyFlagTest, LiveFlagsOfOthersMakeTheNodeBusy) {
  struct Case {
    const char* text;
    long age;
  };
  const Case kCases[] = {
      {"4711\n", 0},                   // binkd's pid line, fresh
      {"", 60},                        // an empty flag, a minute old
      {"1 postlark\n", 60},            // postlark still running
      {"4711 crashmail\n", 6 * 3600},  // exactly six hours: not yet
      {"999999999 postlarkx\n", 10},   // another program's name
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string("flag \"") + c.text + "\" age " +
                 NumberText(c.age));
    std::string path = Leave("00fa0065.bsy", c.text, c.age);
    BusyFlag flag(fs_, clock_, reporter_, path);
    EXPECT_EQ(flag.Take(), BusyResult::kBusy);
    EXPECT_FALSE(flag.held());
    EXPECT_EQ(t_.Read("00fa0065.bsy"), c.text);
  }
  EXPECT_TRUE(reporter_.log.empty());
}

TEST_F(BusyFlagTest, StaleFlagsAreLoggedRemovedAndTaken) {
  const struct {
    const char* text;
    long age;
  } kCases[] = {
      {"4711\n", 6 * 3600 + 1},     // anyone's, over six hours
      {"999999999 postlark\n", 0},  // postlark, process gone
      {"999999999 POSTLARK\r\n", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    reporter_.log.clear();
    std::string path = Leave("00fa0065.bsy", c.text, c.age);
    {
      BusyFlag flag(fs_, clock_, reporter_, path);
      ASSERT_EQ(flag.Take(), BusyResult::kTaken);
      EXPECT_EQ(t_.Read("00fa0065.bsy"), OwnLine());
    }
    ASSERT_EQ(reporter_.log.size(), 1u);
    EXPECT_EQ(reporter_.log[0].mark, '!');
    EXPECT_EQ(reporter_.log[0].text, "Removing stale busy flag " + path);
    EXPECT_FALSE(fs_.Exists(path));
  }
}

// A flag naming this very process was left by an earlier run whose process
// id this one reuses (containers hand out the same low ids again); this
// process holds no flag of the node, so it must not wait six hours for it.
TEST_F(BusyFlagTest, FlagWithOwnProcessIdIsStale) {
  std::string path = Leave("00fa0065.bsy", OwnLine(), 0);
  BusyFlag flag(fs_, clock_, reporter_, path);
  EXPECT_EQ(flag.Take(), BusyResult::kTaken);
}

TEST_F(BusyFlagTest, UpperCaseFlagOfAnotherProgramCounts) {
  Leave("00FA0065.BSY", "4711\n", 0);
  BusyFlag flag(fs_, clock_, reporter_, t_ / "00fa0065.bsy");
  EXPECT_EQ(flag.Take(), BusyResult::kBusy);
  EXPECT_EQ(flag.shown_path(), t_ / "00FA0065.BSY");
  EXPECT_FALSE(std::filesystem::exists(t_ / "00fa0065.bsy"));
}

TEST_F(BusyFlagTest, FlagReplacedByAnotherProgramIsNotRemoved) {
  std::string path = t_ / "00fa0065.bsy";
  BusyFlag flag(fs_, clock_, reporter_, path);
  ASSERT_EQ(flag.Take(), BusyResult::kTaken);
  t_.Write("00fa0065.bsy", "4711\n");
  flag.Release();
  EXPECT_EQ(t_.Read("00fa0065.bsy"), "4711\n");
}

TEST_F(BusyFlagTest, MissingFolderIsARunError) {
  BusyFlag flag(fs_, clock_, reporter_, t_ / "none/00fa0065.bsy");
  EXPECT_THROW(flag.Take(), RunError);
  EXPECT_FALSE(flag.held());
}

TEST(BusyFlagPath, BesideTheFileInLowerCase) {
  EXPECT_EQ(BusyFlagPathFor("/fido/out/00FA0065.HLO"),
            "/fido/out/00fa0065.bsy");
  EXPECT_EQ(BusyFlagPathFor("/fido/out/00fa0065.pnt/00000007.cut"),
            "/fido/out/00fa0065.pnt/00000007.bsy");
  EXPECT_EQ(BusyFlagPathFor("C:\\FD\\OUT\\00FA0065.REQ"),
            "C:/FD/OUT/00fa0065.bsy");
}

// A run killed between creating its flag and writing its line left an
// empty flag that held the node for six hours without a word; a folder of
// the flag's name held it for ever. Both are said now, and no temporary
// file of the flag is left beside it.
TEST_F(BusyFlagTest, OddFlagsAreNamedInTheLog) {
  const struct {
    const char* what;
    long age;
    bool folder;
    bool said;
  } kCases[] = {
      {"empty, just made", 10, false, false},
      {"empty, ten minutes old", 600, false, true},
      {"a folder", 10, true, true},
  };
  for (const auto& c : kCases) {
    TempDir t;
    std::string path = t / "00fa0065.bsy";
    if (c.folder)
      t.MakeDir("00fa0065.bsy");
    else
      t.Write("00fa0065.bsy", "");
    t.SetTime("00fa0065.bsy", static_cast<long>(clock_.NowSeconds()) - c.age);
    RecordingReporter reporter;
    BusyFlag flag(fs_, clock_, reporter, path);
    EXPECT_EQ(flag.Take(), BusyResult::kBusy) << c.what;
    bool said = !reporter.log.empty() && reporter.log[0].mark == '!' &&
                reporter.log[0].text.starts_with("Busy flag " + path + " is ");
    EXPECT_EQ(said, c.said) << c.what;
  }
}

// Whoever wrote a flag before the machine last booted was ended by the
// machine's going down: the flag is stale at once, however fresh it looks
// and whatever it holds (a power loss leaves a flag empty). After the
// boot, or with no boot time known, the same flags hold the node.
TEST_F(BusyFlagTest, FlagWrittenBeforeTheBootIsStale) {
  const long kBootAgo = 3600;
  const struct {
    const char* what;
    const char* text;
    long before_boot;  // seconds the flag was written before the boot
    bool boot_known;
    bool folder;
    BusyResult want;
  } kCases[] = {
      {"another program's, before the boot", "4711 binkd\n", 10, true, false,
       BusyResult::kTaken},
      {"a running postlark's, before the boot", "1 postlark\n", 10, true,
       false, BusyResult::kTaken},
      {"empty, before the boot", "", 10, true, false, BusyResult::kTaken},
      {"empty, a second before the boot", "", 1, true, false,
       BusyResult::kTaken},
      {"another program's, after the boot", "4711 binkd\n", -10, true, false,
       BusyResult::kBusy},
      {"empty, after the boot", "", -10, true, false, BusyResult::kBusy},
      {"boot not known", "4711 binkd\n", 10, false, false, BusyResult::kBusy},
      // A folder is no flag anyone wrote: it holds the node until removed.
      {"a folder, before the boot", "", 10, true, true, BusyResult::kBusy},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    TempDir t;
    RecordingReporter reporter;
    const std::time_t boot = clock_.NowSeconds() - kBootAgo;
    clock_.SetBoot(c.boot_known ? std::optional<std::time_t>(boot)
                                : std::nullopt);
    if (c.folder)
      t.MakeDir("00fa0065.bsy");
    else
      t.Write("00fa0065.bsy", c.text);
    t.SetTime("00fa0065.bsy", static_cast<long>(boot - c.before_boot));
    const std::string path = t / "00fa0065.bsy";
    {
      BusyFlag flag(fs_, clock_, reporter, path);
      EXPECT_EQ(flag.Take(), c.want);
      if (c.want == BusyResult::kTaken) {
        EXPECT_EQ(t.Read("00fa0065.bsy"), OwnLine());
        EXPECT_TRUE(reporter.Logged('!', "Removing stale busy flag " + path));
      } else if (!c.folder) {
        EXPECT_EQ(t.Read("00fa0065.bsy"), c.text);
        EXPECT_FALSE(reporter.Logged('!', "Removing stale busy flag " + path));
      }
    }
  }
  clock_.SetBoot(std::nullopt);
}

TEST_F(BusyFlagTest, FlagAppearsWithItsLineAndNothingBeside) {
  std::string path = t_ / "00fa0065.bsy";
  BusyFlag flag(fs_, clock_, reporter_, path);
  ASSERT_EQ(flag.Take(), BusyResult::kTaken);
  EXPECT_EQ(t_.Read("00fa0065.bsy"), OwnLine());
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(t_.path()))
    names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"00fa0065.bsy"});
}

// A dead run's flag that the host refuses to remove stays, and a "!" line
// names it with the error. (The refusal was passed over without a word
// after the line that said it was being removed.)
TEST_F(BusyFlagTest, DeadRunFlagThatCannotBeRemovedIsTold) {
  std::string out = t_.MakeDir("out");
  std::string flag = t_.Write("out/00fa0068.bsy", "2147483000 postlark\n");
  FaultFileSystem faults(fs_);
  faults.Fail(FaultFileSystem::Call::kRemove, 1, kAccessDenied);
  RemoveDeadRunFlags(faults, reporter_, out);
  EXPECT_TRUE(fs_.Exists(flag));
  EXPECT_TRUE(reporter_.Logged('!', "Cannot remove busy flag " + flag +
                                        " (error 5): its node waits until "
                                        "a later run can"));
}

// A stale flag the host refuses to remove leaves the node busy, and a "!"
// line says why. (Only the line saying it was being removed was written,
// then the node was reported as held by another program.)
TEST_F(BusyFlagTest, StaleFlagThatCannotBeRemovedIsTold) {
  std::string path = Leave("00fa0065.bsy", "999999999 postlark\n", 0);
  FaultFileSystem faults(fs_);
  faults.Fail(FaultFileSystem::Call::kRemove, 1, kAccessDenied);
  BusyFlag flag(faults, clock_, reporter_, path);
  EXPECT_EQ(flag.Take(), BusyResult::kBusy);
  EXPECT_TRUE(fs_.Exists(path));
  EXPECT_TRUE(reporter_.Logged(
      '!', "Cannot remove stale busy flag " + path + " (error 5)"));
}

}  // namespace
}  // namespace postlark
