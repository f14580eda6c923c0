#include "platform/host.h"

#include <signal.h>
#include <sys/utsname.h>
#include <unistd.h>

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
  if (pid <= 0) return false;
  return kill(pid, 0) == 0 || errno == EPERM;
}

std::string OwnerLine() {
  return std::to_string(CurrentProcessId()) + " postlark\n";
}

int PostlarkPidOf(std::string_view text) {
  text = text.substr(0, text.find_first_of("\r\n"));
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  size_t at = 0;
  while (at < text.size() && blank(text[at])) ++at;
  int64_t pid = 0;
  size_t digits = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    pid = pid * 10 + (text[at] - '0');
    if (++digits > 10) return 0;
  }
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
  return pid != 0 && (!ProcessRunning(pid) || pid == CurrentProcessId());
}

bool StdoutIsTerminal() { return isatty(STDOUT_FILENO) && isatty(STDIN_FILENO); }

}  // namespace postlark
