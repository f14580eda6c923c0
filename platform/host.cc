/*
 * Wraps the POSIX and Linux calls that tell the program about its process and host, and keeps no
 * state between calls. Lock lines are written by OwnerLine and parsed by PostlarkPidOf, whose
 * result NamesEndedPostlark checks against the running processes. UsableProcessors combines the
 * affinity mask with a CPU quota, finding the quota files through OwnCgroup, reading them with
 * ReadSmallFile and leaving the arithmetic to ProcessorsOfQuota.
 */
#include "platform/host.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <filesystem>

namespace postlark {

HostInfo ReadHostInfo() {
  struct utsname u;
  HostInfo info;
  if (uname(&u) == 0) {
    info.sysname = u.sysname;
    info.release = u.release;
  }
  return info;
}

std::string CurrentDirectory() {
  char buf[PATH_MAX];
  if (!getcwd(buf, sizeof buf)) return ".";
  return buf;
}

std::string AbsolutePath(std::string_view path) {
  if (path.empty() || path[0] == '/') return std::string(path);
  // Normalizing works on the text alone: from /home/a, "../b" gives "/home/b" even if a part is a
  // symbolic link.
  return (std::filesystem::path(CurrentDirectory()) / path)
      .lexically_normal()
      .string();
}

std::string AbsolutePathFrom(std::string_view base, std::string_view path) {
  std::filesystem::path p(path);
  if (!p.is_absolute()) p = std::filesystem::path(base) / p;
  return p.lexically_normal().string();
}

int CurrentProcessId() { return static_cast<int>(getpid()); }

bool ProcessRunning(int pid) {
  // kill(2) takes zero and negative ids as process groups, so they must not reach it.
  if (pid <= 0) return false;
  return kill(pid, 0) == 0 || errno == EPERM;
}

std::string OwnerLine() {
  return std::to_string(CurrentProcessId()) + " postlark\n";
}

int PostlarkPidOf(std::string_view text) {
  // Without a line ending, find_first_of gives npos and substr keeps the whole text.
  text = text.substr(0, text.find_first_of("\r\n"));
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  size_t at = 0;
  while (at < text.size() && blank(text[at])) ++at;
  int64_t pid = 0;
  size_t digits = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    pid = pid * 10 + (text[at] - '0');
    // Stopping at the eleventh digit keeps `pid` far below the int64_t limit, so the range check
    // further down sees the true value.
    if (++digits > 10) return 0;
  }
  // A blank must follow the digits: "12postlark" and a bare "12" both give 0.
  if (digits == 0 || at == text.size() || !blank(text[at])) return 0;
  while (at < text.size() && blank(text[at])) ++at;
  size_t end = text.size();
  while (end > at && blank(text[end - 1])) --end;
  std::string name(text.substr(at, end - at));
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  if (name != "postlark" || pid <= 0 || pid > INT32_MAX) return 0;
  return static_cast<int>(pid);
}

bool NamesEndedPostlark(std::string_view text) {
  int pid = PostlarkPidOf(text);
  // A pid of 0 means the text is no lock line, so it is not reported as ended.
  return pid != 0 && (!ProcessRunning(pid) || pid == CurrentProcessId());
}

bool StdoutIsTerminal() {
  return isatty(STDOUT_FILENO) && isatty(STDIN_FILENO) &&
         tcgetpgrp(STDIN_FILENO) == getpgrp();
}

void OpenStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    // Only EBADF shows that the descriptor is closed; an open one is left as it is.
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number: this one, as the lower ones are open.
    int got = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (got >= 0 && got != fd) {
      dup2(got, fd);
      close(got);
    }
  }
}

std::optional<std::string> ReadSmallFile(const std::string& path, size_t max) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text(max, '\0');
  size_t got = 0;
  while (got < max) {
    ssize_t n = read(fd, text.data() + got, max - got);
    // A signal that interrupts the read is no failure; it is tried again at the same place.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  text.resize(got);
  return text;
}

int ProcessorsOfQuota(std::string_view quota, std::string_view period) {
  auto number = [](std::string_view text) -> long {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
      text.remove_suffix(1);
    // Eighteen digits fit a 64-bit long, so the loop below cannot overflow there.
    if (text.empty() || text.size() > 18) return -1;
    long n = 0;
    for (char c : text) {
      // "max" and "-1" both end here, and the caller turns the -1 into 0, no quota.
      if (c < '0' || c > '9') return -1;
      n = n * 10 + (c - '0');
    }
    return n;
  };
  long q = number(quota), p = number(period);
  if (q <= 0 || p <= 0) return 0;
  // Adding p - 1 rounds up: 150000 over 100000 is 249999 / 100000, so 2.
  return static_cast<int>(std::min<long>((q + p - 1) / p, INT_MAX));
}

namespace {

// The control group of this process for `controller` ("" for cgroup v2),
// from /proc/self/cgroup ("0::/path", "4:cpu,cpuacct:/path").
std::string OwnCgroup(std::string_view controller) {
  // One line for each controller, and a path each: more than a lock's
  // 256 bytes.
  std::string all = ReadSmallFile("/proc/self/cgroup", 8192).value_or("");
  std::string_view rest = all;
  while (!rest.empty()) {
    std::string_view line = rest.substr(0, rest.find('\n'));
    // The min covers a last line with no line feed, where size + 1 would pass the end.
    rest.remove_prefix(std::min(rest.size(), line.size() + 1));
    size_t a = line.find(':'), b = line.find(':', a + 1);
    if (a == std::string_view::npos || b == std::string_view::npos) continue;
    std::string_view names = line.substr(a + 1, b - a - 1);
    bool match = controller.empty() ? names.empty() : false;
    while (!controller.empty() && !names.empty()) {
      std::string_view name = names.substr(0, names.find(','));
      if (name == controller) match = true;
      names.remove_prefix(std::min(names.size(), name.size() + 1));
    }
    // Only the first two colons separate fields, so a path containing colons stays whole.
    if (match) return std::string(line.substr(b + 1));
  }
  return "/";
}

}  // namespace

int UsableProcessors() {
  cpu_set_t set;
  int n = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  int by_quota = 0;
  const std::string v2 = "/sys/fs/cgroup" + OwnCgroup("") + "/cpu.max";
  std::string max = ReadSmallFile(v2).value_or("");
  // The v1 files are consulted only when cpu.max is unreadable or empty.
  if (!max.empty()) {
    std::string_view text = max;
    size_t blank = text.find(' ');
    if (blank != std::string_view::npos)
      by_quota =
          ProcessorsOfQuota(text.substr(0, blank), text.substr(blank + 1));
  } else {
    const std::string v1 = "/sys/fs/cgroup/cpu" + OwnCgroup("cpu");
    by_quota = ProcessorsOfQuota(
        ReadSmallFile(v1 + "/cpu.cfs_quota_us").value_or(""),
        ReadSmallFile(v1 + "/cpu.cfs_period_us").value_or(""));
  }
  // A quota can only lower the count: with 8 allowed processors, a quota of 2 gives 2 and one of
  // 12 leaves 8.
  if (by_quota > 0 && by_quota < n) n = by_quota;
  return n < 1 ? 1 : n;
}

}  // namespace postlark
