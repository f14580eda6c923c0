// Local time for the run. Tests and whole-program runs fix it.
#ifndef POSTLARK_PLATFORM_CLOCK_H_
#define POSTLARK_PLATFORM_CLOCK_H_

#include <cstdint>
#include <ctime>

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
};

// The host's clock in local time.
class SystemClock : public Clock {
 public:
  LocalTime Now() override;
  std::time_t NowSeconds() override;

 private:
  // The local time of the last second asked for: a run asks several
  // times a message, and the time zone is worked out once a second.
  std::time_t last_second_ = -1;
  LocalTime last_;
};

// Always the time it was given.
class FixedClock : public Clock {
 public:
  explicit FixedClock(LocalTime t) : t_(t) {}
  LocalTime Now() override { return t_; }
  std::time_t NowSeconds() override;
  void Set(LocalTime t) { t_ = t; }

 private:
  LocalTime t_;
};

// Packed DOS date and time of a local time; seconds taken down to even.
uint32_t PackLocalTime(const LocalTime& t);

}  // namespace postlark

#endif  // POSTLARK_PLATFORM_CLOCK_H_
