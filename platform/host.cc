/*
 * Answers questions about the host and this process from Unix calls and small text reads, keeping
 * no state between calls. Lock files take the longest path: OwnerLine makes the text,
 * ReadLockOwner parses it, PostlarkPidOf accepts it only under this program's name, and
 * NamesEndedPostlark then asks ProcessRunning whether the owner still lives. A change to the
 * line's form must therefore be made in both OwnerLine and the parser. BootTime gets its figure
 * through ReadSmallFile.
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
  // With this fallback AbsolutePath("a/b") yields "a/b", still relative, as normalizing drops the
  // ".".
  if (!getcwd(buf, sizeof buf)) return ".";
  return buf;
}

std::string AbsolutePath(std::string_view path) {
  if (path.empty() || path[0] == '/') return std::string(path);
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
  // kill takes 0 and negative ids as process groups, so they must not reach it.
  if (pid <= 0) return false;
  return kill(pid, 0) == 0 || errno == EPERM;
}

std::string OwnerLine() {
  return std::to_string(CurrentProcessId()) + " postlark\n";
}

std::optional<LockOwner> ReadLockOwner(std::string_view text) {
  // Without a line end the search gives npos, and the whole text is kept.
  text = text.substr(0, text.find_first_of("\r\n"));
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  size_t at = 0;
  while (at < text.size() && blank(text[at])) ++at;
  int64_t pid = 0;
  size_t digits = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    pid = pid * 10 + (text[at] - '0');
    // Ten digits hold 2147483647 and cannot overflow the 64-bit sum; leading zeros count towards
    // the ten.
    if (++digits > 10) return std::nullopt;
  }
  // "1234x" is refused here, while "1234" and "1234 x" pass.
  if (digits == 0 || (at < text.size() && !blank(text[at])) || pid <= 0 ||
      pid > INT32_MAX)
    return std::nullopt;
  while (at < text.size() && blank(text[at])) ++at;
  size_t end = text.size();
  while (end > at && blank(text[end - 1])) --end;
  return LockOwner{static_cast<int>(pid),
                   std::string(text.substr(at, end - at))};
}

int PostlarkPidOf(std::string_view text) {
  auto owner = ReadLockOwner(text);
  if (!owner) return 0;
  std::string name = owner->program;
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return name == "postlark" ? owner->pid : 0;
}

bool NamesEndedPostlark(std::string_view text) {
  int pid = PostlarkPidOf(text);
  // The test for 0 comes first: a text that is no lock line of ours is never reported as ended.
  return pid != 0 && (!ProcessRunning(pid) || pid == CurrentProcessId());
}

bool StdoutIsTerminal() {
  return isatty(STDOUT_FILENO) && isatty(STDIN_FILENO) &&
         tcgetpgrp(STDIN_FILENO) == getpgrp();
}

void OpenStandardStreams() {
  // Going upwards matters, since open takes the lowest free number.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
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
  // A read may give less than asked, so it goes on until the end of the file or `max` bytes.
  while (got < max) {
    ssize_t n = read(fd, text.data() + got, max - got);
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

std::optional<std::time_t> BootTime(std::time_t now) {
  // /proc/uptime: the seconds since the boot, with two decimals, then the
  // idle seconds.
  auto text = ReadSmallFile("/proc/uptime", 64);
  if (!text) return std::nullopt;
  long seconds = 0;
  size_t i = 0;
  // Stops at the decimal point: "350.75 1200.10" counts as 350 seconds, and a `now` of 10000 gives
  // 9650.
  for (; i < text->size() && (*text)[i] >= '0' && (*text)[i] <= '9'; ++i)
    seconds = seconds * 10 + ((*text)[i] - '0');
  if (i == 0) return std::nullopt;
  return now - seconds;
}

}  // namespace postlark
