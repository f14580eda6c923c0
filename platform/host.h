// Facts about the host process that the DOS design asked of DOS: the system
// name and version, the current directory, process identities.
#ifndef POSTLARK_PLATFORM_HOST_H_
#define POSTLARK_PLATFORM_HOST_H_

#include <cstddef>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace postlark {

// uname's strings.
struct HostInfo {
  std::string sysname;  // "Linux"
  std::string release;  // "6.1.0-18-amd64"
};

HostInfo ReadHostInfo();
// The current directory, with no separator at its end (except "/").
std::string CurrentDirectory();
// A relative `path` taken from the current directory, "." and ".." parts
// worked out; an empty or absolute path as it is.
std::string AbsolutePath(std::string_view path);
// `path` taken from the directory `base` when it is relative, "." and ".."
// parts worked out; an absolute path only worked out. Looks at no disk.
std::string AbsolutePathFrom(std::string_view base, std::string_view path);
int CurrentProcessId();
// True iff a process of that id exists (signal 0 is accepted or refused
// for want of permission).
bool ProcessRunning(int pid);

// The one line of a lock file this process writes (the outbound's busy
// flags, the run lock): "<pid> postlark" and a line feed.
std::string OwnerLine();
// The process a lock file names in its first line: a process id and,
// after blanks, the name of the program that wrote it ("1234 postlark";
// "1234" alone, as some mailers write it, leaves the name empty). Blanks
// around either are dropped. nullopt when the line does not begin with a
// process id (1 to 2^31 - 1) followed by a blank or the end of the line.
struct LockOwner {
  int pid = 0;
  std::string program;
};
std::optional<LockOwner> ReadLockOwner(std::string_view text);
// The process id of a lock file this system wrote, read from its first
// line "<pid> postlark" (name without case); 0 for any other text.
int PostlarkPidOf(std::string_view text);
// True iff `text` is a lock line of this system whose process has ended,
// or that names this process's id (a process holds one lock of each kind,
// so such a line is a leftover of an earlier run whose id this one reuses).
bool NamesEndedPostlark(std::string_view text);
// True iff standard input and output are terminals and this process runs
// in the terminal's foreground: a run started in the background (`&`)
// would be stopped by the terminal the moment curses set its modes, and
// wait there, holding the run lock, until someone brought it back.
bool StdoutIsTerminal();
// Opens /dev/null on each of standard input, output and error that is
// closed (a program started with `>&-`), so that no file the program opens
// later takes its number and receives its status lines or messages.
void OpenStandardStreams();
// Up to `max` bytes from the start of the file `path` (a symbolic link as
// the last part is not followed); nullopt when it cannot be opened or read.
std::optional<std::string> ReadSmallFile(const std::string& path,
                                         size_t max = 256);

// When the machine last booted, in the time of `now` (the current time as
// the caller's clock gives it): `now` less the seconds since the boot.
// nullopt when the host does not say.
std::optional<std::time_t> BootTime(std::time_t now);

}  // namespace postlark

#endif  // POSTLARK_PLATFORM_HOST_H_
