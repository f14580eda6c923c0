// Local time for the run, and a clock that only goes forward for pacing
// what is shown. Tests and whole-program runs fix them.
#ifndef POSTLARK_PLATFORM_CLOCK_H_
#define POSTLARK_PLATFORM_CLOCK_H_

#include <cstdint>
#include <ctime>
#include <optional>

namespace postlark {

struct LocalTime {
  int year = 1980;  // four digits
  int month = 1;    // 1 to 12
  int day = 1;      // 1 to 31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int hundredths = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual LocalTime Now() = 0;
  // Host seconds of Now(), for comparisons with file times.
  virtual std::time_t NowSeconds() = 0;
  // Host seconds of the machine's last boot, in the time of NowSeconds();
  // nullopt when it is not known. A lock written before it was left by a
  // process that the machine's going down ended.
  virtual std::optional<std::time_t> BootSeconds() = 0;
  // Milliseconds from an unspecified start on a clock that only goes
  // forward: a change of the system time or of the time zone does not move
  // it. For pacing (how often the screen is drawn), never for dates.
  virtual int64_t MonotonicMs() = 0;
};

// The host's clock in local time.
class SystemClock : public Clock {
 public:
  LocalTime Now() override;
  std::time_t NowSeconds() override;
  std::optional<std::time_t> BootSeconds() override;
  int64_t MonotonicMs() override;

 private:
  // The local time of the last second asked for: a run asks several
  // times a message, and the time zone is worked out once a second.
  std::time_t last_second_ = -1;
  LocalTime last_;
};

// Always the time it was given; its monotonic clock moves only when a test
// moves it (AdvanceMs).
class FixedClock : public Clock {
 public:
  explicit FixedClock(LocalTime t) : t_(t) {}
  LocalTime Now() override { return t_; }
  std::time_t NowSeconds() override;
  // None unless set: a fixed clock's machine has not booted since.
  std::optional<std::time_t> BootSeconds() override { return boot_; }
  void Set(LocalTime t) { t_ = t; }
  void SetBoot(std::optional<std::time_t> boot) { boot_ = boot; }
  int64_t MonotonicMs() override { return monotonic_ms_; }
  void AdvanceMs(int64_t ms) { monotonic_ms_ += ms; }

 private:
  LocalTime t_;
  std::optional<std::time_t> boot_;
  int64_t monotonic_ms_ = 0;
};

// Packed DOS date and time of a local time; seconds taken down to even.
uint32_t PackLocalTime(const LocalTime& t);

}  // namespace postlark

#endif  // POSTLARK_PLATFORM_CLOCK_H_
