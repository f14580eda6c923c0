#include "platform/run_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <functional>
#include <thread>

#include "platform/host.h"
#include "platform/temp_dir.h"

namespace postlark {
namespace {

using std::chrono::milliseconds;

std::string LineOf(int pid) { return std::to_string(pid) + " postlark\n"; }

// The id of a process that has ended.
int EndedPid() {
  pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

TEST(RunLock, TakeWritesOwnLineAndReleaseRemovesIt) {
  TempDir t;
  {
    RunLock lock(t.path());
    ASSERT_TRUE(lock.Take(milliseconds{0}));
    EXPECT_EQ(lock.path(), t / "postlark.lck");
    EXPECT_EQ(t.Read("postlark.lck"), OwnerLine());
    lock.Release();
    EXPECT_EQ(t.Read("postlark.lck"), "");
    ASSERT_TRUE(lock.Take(milliseconds{0}));  // left to the destructor
  }
  EXPECT_EQ(t.Read("postlark.lck"), "");
  // No temporary name is left beside it.
  EXPECT_EQ(t.Read("postlark.lck." + std::to_string(CurrentProcessId())), "");
}

// A lock another live program holds is left as it is; the run gives up
// after its wait and can name the holder.
TEST(RunLock, LiveHolderWinsAfterTheWait) {
  const struct {
    std::string text;
    int holder;
  } kCases[] = {
      {LineOf(getppid()), getppid()},
      {std::to_string(getppid()) + " POSTLARK\r\n", getppid()},
      {LineOf(getppid()) + "binkd\n", getppid()},
      {"1 binkd\n", 0},  // not ours: never stale by its id
      {"", 0},
  };
  for (const auto& c : kCases) {
    TempDir t;
    t.Write("postlark.lck", c.text);
    RunLock lock(t.path());
    EXPECT_FALSE(lock.Take(milliseconds{300})) << c.text;
    EXPECT_FALSE(lock.held());
    EXPECT_EQ(lock.holder(), c.holder) << c.text;
    EXPECT_EQ(lock.error(), 0);
    EXPECT_EQ(t.Read("postlark.lck"), c.text);
  }
}

// A run killed before it could tidy up must not stop every later run.
TEST(RunLock, LockOfEndedRunIsTakenOverAtOnce) {
  const std::string kStale[] = {LineOf(EndedPid()),
                                LineOf(CurrentProcessId())};
  for (const auto& text : kStale) {
    TempDir t;
    t.Write("postlark.lck", text);
    RunLock lock(t.path());
    ASSERT_TRUE(lock.Take(milliseconds{0})) << text;
    EXPECT_EQ(t.Read("postlark.lck"), OwnerLine());
  }
}

// A lock naming no process (empty after a crash, or another text) used to
// stop every later run with "try again later", for good. Fresh, it is
// still waited for (see above); a minute old, it is taken over.
TEST(RunLock, NamelessLockIsStaleOnceAMinuteOld) {
  for (const std::string text : {"", "garbage\n", "1 binkd\n"}) {
    TempDir t;
    t.Write("postlark.lck", text);
    struct timespec old_times[2] = {{std::time(nullptr) - 61, 0},
                                    {std::time(nullptr) - 61, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (t / "postlark.lck").c_str(), old_times, 0),
              0);
    RunLock lock(t.path());
    ASSERT_TRUE(lock.Take(milliseconds{0})) << text;
    EXPECT_EQ(t.Read("postlark.lck"), OwnerLine());
  }
  // A live run's lock stays held however old it is, as long as it was
  // written since the boot.
  TempDir t;
  t.Write("postlark.lck", LineOf(getppid()));
  const std::time_t now = std::time(nullptr);
  auto boot = BootTime(now);
  ASSERT_TRUE(boot);
  const std::time_t old = std::max(now - 86400, *boot + 1);
  struct timespec old_times[2] = {{old, 0}, {old, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (t / "postlark.lck").c_str(), old_times, 0), 0);
  RunLock lock(t.path());
  EXPECT_FALSE(lock.Take(milliseconds{0}));
  EXPECT_EQ(lock.holder(), getppid());
  EXPECT_EQ(t.Read("postlark.lck"), LineOf(getppid()));
}

// A lock written before the machine last booted was left by a run the
// going down ended: the process it names is gone, whatever runs under its
// number now (here a live one), and it is taken over at once.
TEST(RunLock, LockWrittenBeforeTheBootIsTakenOver) {
  for (const std::string& text :
       {LineOf(getppid()), LineOf(1), std::string("1 binkd\n"),
        std::string("")}) {
    SCOPED_TRACE(text);
    TempDir t;
    t.Write("postlark.lck", text);
    struct timespec before_boot[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(
        utimensat(AT_FDCWD, (t / "postlark.lck").c_str(), before_boot, 0), 0);
    RunLock lock(t.path());
    ASSERT_TRUE(lock.Take(milliseconds{0}));
    EXPECT_EQ(t.Read("postlark.lck"), OwnerLine());
  }
}

// A lock that is not a plain file is never followed, taken or removed:
// the run is refused at once, and the link, what it names and the folder
// stay as they were.
TEST(RunLock, ALockThatIsNotAPlainFileIsRefused) {
  const struct {
    const char* name;
    std::function<void(const TempDir&)> make;
  } kCases[] = {
      {"link to a file",
       [](const TempDir& t) {
         t.Write("elsewhere", LineOf(EndedPid()));
         ASSERT_EQ(symlink("elsewhere", (t / "postlark.lck").c_str()), 0);
       }},
      // Its target written before the boot: stale, were it the lock.
      {"link to an old empty file",
       [](const TempDir& t) {
         t.Write("elsewhere", "");
         struct timespec old_times[2] = {{1000, 0}, {1000, 0}};
         ASSERT_EQ(
             utimensat(AT_FDCWD, (t / "elsewhere").c_str(), old_times, 0), 0);
         ASSERT_EQ(symlink("elsewhere", (t / "postlark.lck").c_str()), 0);
       }},
      {"dangling link",
       [](const TempDir& t) {
         ASSERT_EQ(symlink("elsewhere", (t / "postlark.lck").c_str()), 0);
       }},
      {"folder",
       [](const TempDir& t) {
         t.MakeDir("postlark.lck");
         t.Write("postlark.lck/inside", "x");
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    c.make(t);
    struct stat before;
    ASSERT_EQ(lstat((t / "postlark.lck").c_str(), &before), 0);
    const std::string target = t.Read("elsewhere");
    const bool target_there = std::filesystem::exists(t / "elsewhere");
    RunLock lock(t.path());
    EXPECT_FALSE(lock.Take(milliseconds{300}));
    EXPECT_TRUE(lock.not_plain());
    EXPECT_FALSE(lock.held());
    lock.Release();
    struct stat after;
    ASSERT_EQ(lstat((t / "postlark.lck").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(t.Read("elsewhere"), target);
    EXPECT_EQ(std::filesystem::exists(t / "elsewhere"), target_there);
    if (S_ISDIR(before.st_mode)) {
      EXPECT_EQ(t.Read("postlark.lck/inside"), "x");
    }
    // Nothing was made beside it.
    EXPECT_FALSE(std::filesystem::exists(
        t / ("postlark.lck." + std::to_string(CurrentProcessId()))));
  }
}

TEST(RunLock, WaitsForTheHolderToFinish) {
  TempDir t;
  std::string path = t.Write("postlark.lck", LineOf(getppid()));
  std::thread holder([&] {
    std::this_thread::sleep_for(milliseconds{300});
    unlink(path.c_str());
  });
  RunLock lock(t.path());
  EXPECT_TRUE(lock.Take(milliseconds{5000}));
  holder.join();
  EXPECT_EQ(t.Read("postlark.lck"), OwnerLine());
}

TEST(RunLock, MissingFolderIsAnErrorNotAWait) {
  TempDir t;
  RunLock lock(t / "nowhere");
  EXPECT_FALSE(lock.Take(milliseconds{5000}));
  EXPECT_EQ(lock.error(), ENOENT);
  EXPECT_FALSE(lock.not_plain());
}

// Release leaves a lock that is no longer ours (taken over after this run
// was thought dead) to its new holder.
TEST(RunLock, ReleaseKeepsAnotherRunsLock) {
  TempDir t;
  RunLock lock(t.path());
  ASSERT_TRUE(lock.Take(milliseconds{0}));
  t.Write("postlark.lck", LineOf(getppid()));
  lock.Release();
  EXPECT_EQ(t.Read("postlark.lck"), LineOf(getppid()));
}

// A run ended by a signal (a cron job's timeout, Ctrl-C) removes its lock
// and still dies of that signal; an ignored hang-up leaves it held.
TEST(RunLock, EndingSignalRemovesTheLock) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    TempDir t;
    pid_t child = fork();
    if (child == 0) {
      RunLock lock(t.path());
      if (!lock.Take(milliseconds{0})) _exit(3);
      lock.ReleaseOnSignal();
      raise(sig);
      _exit(4);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << sig << " status " << status;
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_EQ(t.Read("postlark.lck"), "") << sig;
  }
  TempDir t;
  pid_t child = fork();
  if (child == 0) {
    signal(SIGHUP, SIG_IGN);
    RunLock lock(t.path());
    if (!lock.Take(milliseconds{0})) _exit(3);
    lock.ReleaseOnSignal();
    raise(SIGHUP);
    _exit(t.Read("postlark.lck") == OwnerLine() ? 0 : 5);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The terminal's own handler (installed before) still runs, and a handler
// that returns does not let the run go on without its lock.
int g_marker_fd = -1;
void WriteMarker(int) {
  if (g_marker_fd >= 0) (void)!write(g_marker_fd, "x", 1);
}

TEST(RunLock, EarlierHandlerRunsAndTheRunStillEnds) {
  TempDir t;
  std::string marker = t / "marker";
  pid_t child = fork();
  if (child == 0) {
    g_marker_fd = open(marker.c_str(), O_WRONLY | O_CREAT, 0644);
    signal(SIGTERM, WriteMarker);
    RunLock lock(t.path());
    if (!lock.Take(milliseconds{0})) _exit(3);
    lock.ReleaseOnSignal();
    raise(SIGTERM);
    _exit(4);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_EQ(t.Read("marker"), "x");
  EXPECT_EQ(t.Read("postlark.lck"), "");
}

}  // namespace
}  // namespace postlark
