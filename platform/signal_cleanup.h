// Files the process gives back when a signal ends it (SIGTERM, SIGINT,
// SIGHUP, SIGQUIT): each registered file is removed iff it still holds the
// text registered with it (a file another program has written over since
// is its own), then the signal takes its default course, so the process
// still ends as the signal says. For the outbound's busy flags, which must
// not outlive the run that holds them.
#ifndef POSTLARK_PLATFORM_SIGNAL_CLEANUP_H_
#define POSTLARK_PLATFORM_SIGNAL_CLEANUP_H_

#include <signal.h>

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

// While one lives, the signals that end the process wait: one that comes
// meanwhile is taken when the last such scope ends. A batch of netmail
// commits inside one, so that no signal gives a node's busy flag back
// while its packet holds mail that has not yet left NetMail (the mailer
// would send it, and the next run would send it again).
class EndingSignalsHeld {
 public:
  EndingSignalsHeld();
  ~EndingSignalsHeld();
  EndingSignalsHeld(const EndingSignalsHeld&) = delete;
  EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

 private:
  sigset_t before_;
};

}  // namespace postlark

#endif  // POSTLARK_PLATFORM_SIGNAL_CLEANUP_H_
