// How old a nodelist is. A list names its own date in its first line
// (FTS-0005: ";A Friday, December 27, 1996 -- Day number 362 : 12345"); a
// file without one is as old as its file time. A list older than
// kStaleListDays is named in a "!" line by /COMPILE and /TRACK; the index
// made from lists older than kStaleIndexDays bounces nothing as unlisted
// (nodelist/index_age.h). Dates are calendar days of the local time.
#ifndef POSTLARK_NODELIST_LIST_DATE_H_
#define POSTLARK_NODELIST_LIST_DATE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/file_system.h"
#include "support/reporter.h"

namespace postlark {

// A segment's newest list older than this many days is named as old.
constexpr int kStaleListDays = 30;
// An index whose newest list is older than this many days bounces nothing
// as unlisted: nodes that joined since would see their mail bounced.
constexpr int kStaleIndexDays = 90;

struct CalendarDate {
  int year = 1980;
  int month = 1;  // 1 to 12
  int day = 1;    // 1 to 31
  bool operator==(const CalendarDate&) const = default;
};

// Days since 1 January 1970 (negative before it), in the Gregorian calendar.
int64_t DayCount(const CalendarDate& d);
// The date `days` days after 1 January 1970.
CalendarDate DateOfDayCount(int64_t days);
// Days from `then` to `today`: negative when `then` is later.
int64_t DaysOld(const CalendarDate& then, const CalendarDate& today);
// The date part of a local time.
CalendarDate DateOf(const LocalTime& t);
// The date of a packed DOS date and time (date in the high 16 bits); 1
// January 1980 when the date part is not a date.
CalendarDate DateOfStamp(uint32_t packed);
// "27 Dec 1996".
std::string DateWords(const CalendarDate& d);

// The date a nodelist's first line gives. The date written in it ("Month
// D, YYYY", the month's English name in any case) wins; without one, the
// day of the year after "Day number", counted in the year of `file_date`,
// or the year before or after it where that is nearer to `file_date` (the
// list of day 362 written on 2 January). nullopt for a line that is no
// comment or names neither.
std::optional<CalendarDate> HeaderDate(std::string_view first_line,
                                       const CalendarDate& file_date);

// The date of one list, and where it was read.
struct ListDate {
  CalendarDate date;
  bool from_header = false;  // else the file's time
};
ListDate DateOfList(std::string_view first_line, uint32_t file_stamp);

// The first line of the file at `path` as the compiler reads lines: up to
// the first CR, LF or Ctrl-Z, at most 255 characters. nullopt when the
// file cannot be opened or read (the failure is not reported).
std::optional<std::string> ReadFirstLine(FileSystem& fs, std::string_view path);

// When the list at `path` dated `date` is older than kStaleListDays on
// `today`: a "!" log line and a status line naming the file, its date and
// its age, and true. Nothing otherwise.
bool WarnIfStaleList(Reporter& reporter, std::string_view path,
                     const ListDate& date, const CalendarDate& today);

}  // namespace postlark

#endif  // POSTLARK_NODELIST_LIST_DATE_H_
