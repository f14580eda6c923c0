// One run at a time per working directory. A run takes the lock file
// "postlark.lck" there before it changes anything: created exclusively,
// holding the line "<pid> postlark" as the outbound's busy flags do, so a
// lock whose process no longer runs is stale at once and taken over. The
// lock appears with its line already in it (written under a temporary name
// and linked into place), so an empty lock never stands in the way; one
// that names no process all the same (left by hand) is stale once it is a
// minute old, and any lock written before the machine last booted (a run
// the machine's going down ended) is stale at once. A lock that is not a
// plain file (a symbolic link, a folder) is never taken or removed: the
// run is refused (not_plain()), since following it could lead anywhere.
//
// It is released when the object goes (every orderly end and every
// run-time failure unwind through it) and, once ReleaseOnSignal() has been
// called, when a hang-up, interrupt, quit or termination signal ends the
// process.
#ifndef POSTLARK_PLATFORM_RUN_LOCK_H_
#define POSTLARK_PLATFORM_RUN_LOCK_H_

#include <chrono>
#include <string>
#include <string_view>

namespace postlark {

constexpr char kRunLockName[] = "postlark.lck";
// How long a second run waits for the first before it gives up.
constexpr std::chrono::milliseconds kRunLockWait{5000};

class RunLock {
 public:
  // The lock of the working directory `dir`; takes nothing yet.
  explicit RunLock(std::string_view dir);
  ~RunLock();
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

  // Takes the lock, polling while another live run holds it, for at most
  // `wait`. True iff it is held now. A stale lock is removed and taken
  // over. False also when the lock cannot be created at all (a folder the
  // run may not write); error() then tells why.
  bool Take(std::chrono::milliseconds wait = kRunLockWait);
  // Removes the lock iff this object holds it and it still holds this
  // process's line; never throws.
  void Release() noexcept;
  // From now on a hang-up, interrupt, quit or termination signal removes
  // the held lock, then goes on as the handler in place before would (the
  // terminal's clean-up, or the signal's default end). Call it after every
  // other handler of those signals is installed. One lock per process.
  void ReleaseOnSignal();

  bool held() const { return held_; }
  const std::string& path() const { return path_; }
  // After a failed Take(): the process id the lock names (0 when its text
  // names none), and the host's error number when it could not be created
  // for another reason than being held (0 when it is held).
  int holder() const { return holder_; }
  int error() const { return error_; }
  // After a failed Take(): the lock's name is not a plain file.
  bool not_plain() const { return not_plain_; }

 private:
  enum class Attempt { kTaken, kHeld, kFailed };
  Attempt TryCreate();
  bool RemoveIfStale();

  std::string path_;
  std::string line_;
  bool held_ = false;
  int holder_ = 0;
  int error_ = 0;
  bool not_plain_ = false;
};

}  // namespace postlark

#endif  // POSTLARK_PLATFORM_RUN_LOCK_H_
