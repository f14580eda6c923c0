#include "platform/run_lock.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>
#include <thread>

#include "platform/host.h"

namespace postlark {
namespace {

constexpr std::chrono::milliseconds kPoll{100};
// Seconds after which a lock that names no process is stale.
constexpr std::time_t kNamelessLockAge = 60;

// What the signal handler needs, kept where it can reach it without
// allocating: the held lock's path and line.
char g_lock_path[PATH_MAX];
char g_lock_line[64];
size_t g_lock_line_size = 0;
volatile sig_atomic_t g_lock_held = 0;

constexpr int kReleaseSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};
struct sigaction g_previous[sizeof kReleaseSignals / sizeof kReleaseSignals[0]];

// Async-signal-safe: removes the lock iff it still holds our line.
void RemoveHeldLockNow() {
  if (!g_lock_held) return;
  g_lock_held = 0;
  int fd = open(g_lock_path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  char buf[sizeof g_lock_line];
  ssize_t n = read(fd, buf, sizeof buf);
  close(fd);
  if (n == static_cast<ssize_t>(g_lock_line_size) &&
      std::memcmp(buf, g_lock_line, g_lock_line_size) == 0)
    unlink(g_lock_path);
}

void OnEndingSignal(int sig, siginfo_t* info, void* context) {
  int saved = errno;
  RemoveHeldLockNow();
  errno = saved;
  // The handler in place before (the terminal's clean-up) runs next. The
  // lock is gone, so the process must not go on even if that handler
  // returns: it ends as the signal's default would end it.
  for (size_t i = 0; i < std::size(kReleaseSignals); ++i) {
    if (kReleaseSignals[i] != sig) continue;
    const struct sigaction& old = g_previous[i];
    if (old.sa_flags & SA_SIGINFO) {
      if (old.sa_sigaction) old.sa_sigaction(sig, info, context);
    } else if (old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN) {
      old.sa_handler(sig);
    }
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

bool WriteAll(int fd, const std::string& text) {
  return write(fd, text.data(), text.size()) ==
         static_cast<ssize_t>(text.size());
}

}  // namespace

RunLock::RunLock(std::string_view dir)
    : path_(dir.empty() || dir.back() == '/'
                ? std::string(dir) + kRunLockName
                : std::string(dir) + "/" + kRunLockName),
      line_(OwnerLine()) {}

RunLock::~RunLock() { Release(); }

bool RunLock::Take(std::chrono::milliseconds wait) {
  if (held_) return true;
  auto waited = std::chrono::milliseconds{0};
  for (;;) {
    // A run that finds the lock in place creates nothing, not even the
    // temporary name, while it waits.
    struct stat st;
    bool present = lstat(path_.c_str(), &st) == 0;
    if (present && !S_ISREG(st.st_mode)) {
      not_plain_ = true;
      return false;
    }
    switch (present ? Attempt::kHeld : TryCreate()) {
      case Attempt::kTaken:
        held_ = true;
        holder_ = 0;
        error_ = 0;
        return true;
      case Attempt::kFailed:
        return false;
      case Attempt::kHeld:
        break;
    }
    if (RemoveIfStale()) continue;
    if (waited >= wait) return false;
    std::this_thread::sleep_for(kPoll);
    waited += kPoll;
  }
}

// Writes the line under a name of this process's own, then links it to the
// lock's name, which fails when a lock is there: the lock is never seen
// without its line. A file system without hard links gets an exclusive
// create and a write instead.
RunLock::Attempt RunLock::TryCreate() {
  std::string temp = path_ + "." + std::to_string(CurrentProcessId());
  unlink(temp.c_str());
  int fd = open(temp.c_str(),
                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    error_ = errno;
    return Attempt::kFailed;
  }
  bool written = WriteAll(fd, line_);
  int write_error = errno;
  close(fd);
  if (!written) {
    unlink(temp.c_str());
    error_ = write_error ? write_error : EIO;
    return Attempt::kFailed;
  }
  int rc = link(temp.c_str(), path_.c_str());
  int link_error = errno;
  unlink(temp.c_str());
  if (rc == 0) return Attempt::kTaken;
  if (link_error == EEXIST) return Attempt::kHeld;
  if (link_error != EPERM && link_error != ENOTSUP && link_error != EXDEV &&
      link_error != EMLINK) {
    error_ = link_error;
    return Attempt::kFailed;
  }
  fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
            0666);
  if (fd < 0) {
    if (errno == EEXIST) return Attempt::kHeld;
    error_ = errno;
    return Attempt::kFailed;
  }
  written = WriteAll(fd, line_);
  write_error = errno;
  close(fd);
  if (!written) {
    unlink(path_.c_str());
    error_ = write_error ? write_error : EIO;
    return Attempt::kFailed;
  }
  return Attempt::kTaken;
}

// True iff the lock was stale and is gone now (removed here, or by another
// run that took it over first), so a new create may be tried.
bool RunLock::RemoveIfStale() {
  int fd = open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    holder_ = 0;
    return errno == ENOENT;  // released meanwhile
  }
  struct stat st;
  bool dated = fstat(fd, &st) == 0;
  close(fd);
  auto text = ReadSmallFile(path_);
  if (!text) return false;
  holder_ = PostlarkPidOf(*text);
  // A lock that names no process (empty, or another text) is never one a
  // run is writing: the line is linked in whole, and where a create and a
  // write stand in for the link, the line follows at once. Left so, by a
  // machine that went down or by hand, it would stop every later run; once
  // it is a minute old it is stale.
  const std::time_t now = std::time(nullptr);
  bool abandoned = holder_ == 0 && dated &&
                   now - st.st_mtime >= kNamelessLockAge;
  // The process a lock written before the boot names is gone, whatever
  // runs under its number now.
  std::optional<std::time_t> boot = BootTime(now);
  bool before_boot = dated && boot && st.st_mtime < *boot;
  if (!abandoned && !before_boot && !NamesEndedPostlark(*text)) return false;
  // Another waiter may have taken it over since it was read: remove only
  // the stale line itself.
  auto again = ReadSmallFile(path_);
  if (again && *again != *text) return false;
  if (again) unlink(path_.c_str());
  return true;
}

void RunLock::Release() noexcept {
  if (!held_) return;
  held_ = false;
  if (g_lock_held && path_ == g_lock_path) {
    RemoveHeldLockNow();
    return;
  }
  auto text = ReadSmallFile(path_);
  // A lock that another run took over meanwhile is its own now.
  if (text && *text == line_) unlink(path_.c_str());
}

void RunLock::ReleaseOnSignal() {
  if (!held_ || path_.size() >= sizeof g_lock_path ||
      line_.size() > sizeof g_lock_line)
    return;
  std::memcpy(g_lock_path, path_.c_str(), path_.size() + 1);
  std::memcpy(g_lock_line, line_.data(), line_.size());
  g_lock_line_size = line_.size();
  g_lock_held = 1;
  for (size_t i = 0; i < std::size(kReleaseSignals); ++i) {
    // A signal ignored (nohup's hang-up) does not end the run, so it must
    // not take the lock away either.
    sigaction(kReleaseSignals[i], nullptr, &g_previous[i]);
    if (!(g_previous[i].sa_flags & SA_SIGINFO) &&
        g_previous[i].sa_handler == SIG_IGN)
      continue;
    struct sigaction act {};
    act.sa_sigaction = OnEndingSignal;
    act.sa_flags = SA_SIGINFO;
    sigemptyset(&act.sa_mask);
    sigaction(kReleaseSignals[i], &act, &g_previous[i]);
  }
}

}  // namespace postlark
