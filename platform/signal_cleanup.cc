#include "platform/signal_cleanup.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

namespace postlark {

// A doubly linked list whose `next` links the handler walks. An entry is
// linked in by one store to the head and out by one store to the `next`
// before it, so the handler, which interrupts the one thread, finds a
// whole list whenever it comes.
struct CleanupEntry {
  std::string path;
  std::string content;
  std::atomic<CleanupEntry*> next{nullptr};
  CleanupEntry* prev = nullptr;
};

namespace {

std::atomic<CleanupEntry*> g_head{nullptr};
bool g_installed = false;
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

// Only async-signal-safe calls: open, read, close, unlink, signal, raise.
void RemoveIfOurs(const CleanupEntry* e) {
  int fd = ::open(e->path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return;
  char buf[256];
  ssize_t got = ::read(fd, buf, sizeof buf);
  ::close(fd);
  if (got >= 0 && static_cast<size_t>(got) == e->content.size() &&
      std::memcmp(buf, e->content.data(), e->content.size()) == 0)
    ::unlink(e->path.c_str());
}

void OnSignal(int sig) {
  int saved = errno;
  for (CleanupEntry* e = g_head.load(); e; e = e->next.load())
    RemoveIfOurs(e);
  errno = saved;
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

}  // namespace

void InstallSignalCleanup() {
  if (g_installed) return;
  g_installed = true;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnSignal;
  sigfillset(&sa.sa_mask);  // one handler at a time
  for (int sig : kSignals) {
    struct sigaction old;
    // A signal the parent set to be ignored (nohup) stays ignored.
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
      continue;
    ::sigaction(sig, &sa, nullptr);
  }
}

CleanupEntry* RegisterCleanupFile(std::string_view path,
                                  std::string_view content) {
  auto* e = new CleanupEntry;
  e->path = path;
  e->content = content;
  CleanupEntry* head = g_head.load();
  e->next.store(head);
  if (head) head->prev = e;
  g_head.store(e);
  return e;
}

void UnregisterCleanupFile(CleanupEntry* entry) noexcept {
  if (!entry) return;
  CleanupEntry* next = entry->next.load();
  if (entry->prev)
    entry->prev->next.store(next);
  else
    g_head.store(next);
  if (next) next->prev = entry->prev;
  delete entry;
}

EndingSignalsHeld::EndingSignalsHeld() {
  sigset_t ending;
  sigemptyset(&ending);
  for (int sig : kSignals) sigaddset(&ending, sig);
  sigprocmask(SIG_BLOCK, &ending, &before_);
}

EndingSignalsHeld::~EndingSignalsHeld() {
  sigprocmask(SIG_SETMASK, &before_, nullptr);
}

}  // namespace postlark
