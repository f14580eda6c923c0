/*
 * Reads the host's clock and breaks it into local calendar fields; for a fixed time it goes the
 * other way, from fields to host seconds. SystemClock::Now keeps the last second it worked out, so
 * calls on one object change shared state and must not overlap between threads.
 */
#include "platform/clock.h"

#include <sys/time.h>

#include <chrono>

#include "platform/host.h"

namespace postlark {

LocalTime SystemClock::Now() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  time_t secs = tv.tv_sec;
  if (secs == last_second_) {
    LocalTime t = last_;
    t.hundredths = static_cast<int>(tv.tv_usec / 10000);
    return t;
  }
  struct tm lt;
  localtime_r(&secs, &lt);
  LocalTime t;
  t.year = lt.tm_year + 1900;
  t.month = lt.tm_mon + 1;
  t.day = lt.tm_mday;
  t.hour = lt.tm_hour;
  t.minute = lt.tm_min;
  t.second = lt.tm_sec;
  t.hundredths = static_cast<int>(tv.tv_usec / 10000);
  last_second_ = secs;
  last_ = t;
  return t;
}

std::time_t SystemClock::NowSeconds() { return std::time(nullptr); }

std::optional<std::time_t> SystemClock::BootSeconds() {
  return BootTime(NowSeconds());
}

int64_t SystemClock::MonotonicMs() {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  using std::chrono::steady_clock;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch())
      .count();
}

std::time_t FixedClock::NowSeconds() {
  struct tm lt = {};
  lt.tm_year = t_.year - 1900;
  lt.tm_mon = t_.month - 1;
  lt.tm_mday = t_.day;
  lt.tm_hour = t_.hour;
  lt.tm_min = t_.minute;
  lt.tm_sec = t_.second;
  // Minus one has mktime work out whether summer time holds on that date; with 0 a summer time
  // could come out an hour off.
  lt.tm_isdst = -1;
  return mktime(&lt);
}

uint32_t PackLocalTime(const LocalTime& t) {
  int year = t.year < 1980 ? 0 : t.year - 1980;
  uint32_t date = static_cast<uint32_t>((year & 0x7F) << 9 |
                                        (t.month & 0x0F) << 5 |
                                        (t.day & 0x1F));
  uint32_t time = static_cast<uint32_t>((t.hour & 0x1F) << 11 |
                                        (t.minute & 0x3F) << 5 |
                                        ((t.second / 2) & 0x1F));
  // With the date in the high half, packed values from 1980 to 2107 sort by time. 2024-03-05
  // 13:45:31 gives 0x5865 and 0x6DAF, its seconds stored as 15.
  return date << 16 | time;
}

}  // namespace postlark
