// Files the process gives back when a signal ends it (SIGTERM, SIGINT,
// SIGHUP, SIGQUIT): each registered file is removed iff it still holds the
// text registered with it (a file another program has written over since
// is its own), then the signal takes its default course, so the process
// still ends as the signal says. For the outbound's busy flags, which must
// not outlive the run that holds them.
#ifndef POSTLARK_PLATFORM_SIGNAL_CLEANUP_H_
#define POSTLARK_PLATFORM_SIGNAL_CLEANUP_H_

#include <string_view>

namespace postlark {

struct CleanupEntry;

// Installs the handlers; once per process (later calls do nothing).
void InstallSignalCleanup();
// Registers `path` (a host path) with the text it holds; the handle goes
// back to UnregisterCleanupFile before the file is removed or given up.
CleanupEntry* RegisterCleanupFile(std::string_view path,
                                  std::string_view content);
void UnregisterCleanupFile(CleanupEntry* entry) noexcept;

// While the file `while_exists` (a host path) is there, a signal leaves
// the registered file `entry` in place: the busy flag of a node whose
// files a message is being added to, while that message is still in
// NetMail. Giving the flag back then would let the mailer send a packet
// the next run cuts back (or one cut short), and the message would reach
// the far end twice; kept, the flag is cleared by the next run, which
// sets the node's files right first. One hold at a time: a new one
// replaces the last; EndCleanupHold (or unregistering `entry`) ends it.
void HoldCleanupWhileExists(CleanupEntry* entry, std::string_view while_exists);
void EndCleanupHold() noexcept;

// While one of these lives (on a thread that writes a log line for the
// run's thread), a signal that ends the run waits for it, up to a second,
// so that the line is not cut off where the process ends.
class UnbrokenWrite {
 public:
  UnbrokenWrite() noexcept;
  ~UnbrokenWrite();
  UnbrokenWrite(const UnbrokenWrite&) = delete;
  UnbrokenWrite& operator=(const UnbrokenWrite&) = delete;
};

}  // namespace postlark

#endif  // POSTLARK_PLATFORM_SIGNAL_CLEANUP_H_
