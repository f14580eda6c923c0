#include "platform/host.h"

#include <signal.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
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

int CurrentProcessId() { return static_cast<int>(getpid()); }

bool ProcessRunning(int pid) {
  if (pid <= 0) return false;
  return kill(pid, 0) == 0 || errno == EPERM;
}

bool StdoutIsTerminal() { return isatty(STDOUT_FILENO) && isatty(STDIN_FILENO); }

}  // namespace postlark
