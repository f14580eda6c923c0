/*
 * Finds the date of a nodelist and how many days old it is. DateOfList passes the first line to
 * HeaderDate, which tries a written date, then a day number placed in the year nearest the file's
 * date; failing both, the file stamp counts. Ages come from DayCount, which maps a date to a
 * serial day so that subtraction works across months and years, and DateOfDayCount is its inverse.
 * WarnIfStaleList reports a list past the limit.
 */
#include "nodelist/list_date.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

#include "nodelist/compiler.h"
#include "platform/run_error.h"
#include "support/text.h"

namespace postlark {
namespace {

// Upper case and in calendar order: MonthOfName compares upper-cased words and takes the position
// plus one as the month. Short forms such as "Dec" do not match.
constexpr std::array<std::string_view, 12> kMonthNames = {
    "JANUARY", "FEBRUARY", "MARCH",     "APRIL",   "MAY",      "JUNE",
    "JULY",    "AUGUST",   "SEPTEMBER", "OCTOBER", "NOVEMBER", "DECEMBER"};

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1 to 12, as it indexes the table; IsDate tests that first.
int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30,
                                  31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool IsDate(const CalendarDate& d) {
  return d.month >= 1 && d.month <= 12 && d.day >= 1 &&
         d.day <= DaysInMonth(d.year, d.month);
}

bool IsDigits(std::string_view w) {
  if (w.empty()) return false;
  for (char c : w)
    if (c < '0' || c > '9') return false;
  return true;
}

bool IsLetterOrDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
         (c >= 'A' && c <= 'Z');
}

// The words of a line: runs of ASCII letters and digits.
std::vector<std::string_view> WordsOf(std::string_view line) {
  // The words are views into the line, so they must not outlive its text.
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && !IsLetterOrDigit(line[i])) ++i;
    size_t from = i;
    while (i < line.size() && IsLetterOrDigit(line[i])) ++i;
    if (i > from) words.push_back(line.substr(from, i - from));
  }
  return words;
}

// 1 to 12 for a month's English name in any case; 0 for any other word.
int MonthOfName(std::string_view word) {
  std::string upper = UpperText(word);
  for (size_t m = 0; m < kMonthNames.size(); ++m)
    if (upper == kMonthNames[m]) return static_cast<int>(m) + 1;
  return 0;
}

// "December 27, 1996": a month's name, its day, a four-digit year.
std::optional<CalendarDate> WrittenDate(std::string_view line) {
  std::vector<std::string_view> w = WordsOf(line);
  // Written as i + 2 < size because size() - 2 would wrap around for a line of fewer than two
  // words.
  for (size_t i = 0; i + 2 < w.size(); ++i) {
    int month = MonthOfName(w[i]);
    if (month == 0 || !IsDigits(w[i + 1]) || w[i + 1].size() > 2 ||
        !IsDigits(w[i + 2]) || w[i + 2].size() != 4)
      continue;
    CalendarDate d{static_cast<int>(NumberOr0(w[i + 2])), month,
                   static_cast<int>(NumberOr0(w[i + 1]))};
    // An impossible date such as February 30 does not end the search; if no later words fit,
    // HeaderDate goes on to the day number.
    if (IsDate(d)) return d;
  }
  return std::nullopt;
}

// The number after "Day number", 1 to 366; nullopt without one.
std::optional<int> DayNumber(std::string_view line) {
  std::string upper = UpperText(line);
  constexpr std::string_view kTag = "DAY NUMBER";
  size_t at = upper.find(kTag);
  if (at == std::string::npos) return std::nullopt;
  size_t i = at + kTag.size();
  while (i < upper.size() && upper[i] == ' ') ++i;
  size_t from = i;
  // Takes at most three digits and stops at the first other character, so "362:12345" gives 362.
  while (i < upper.size() && i - from < 3 && upper[i] >= '0' && upper[i] <= '9')
    ++i;
  int n = static_cast<int>(
      NumberOr0(std::string_view(upper).substr(from, i - from)));
  // 366 passes here whatever the year; HeaderDate drops the years that are too short for it.
  if (n < 1 || n > 366) return std::nullopt;
  return n;
}

}  // namespace

int64_t DayCount(const CalendarDate& d) {
  // Days from civil (H. Hinnant): years begin on 1 March, so that the leap
  // day ends the year.
  int64_t y = d.year - (d.month <= 2 ? 1 : 0);
  // Division truncates toward zero, so negative years are shifted first to round down: year -1
  // falls in era -1 as year 399 of it.
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t mp = (d.month + 9) % 12;
  // Days before the month, counted from March as 0: April (1) gives 155 / 5 = 31, May (2) gives
  // 308 / 5 = 61.
  int64_t doy = (153 * mp + 2) / 5 + d.day - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and 719468 days lie between 1 March of year 0 and 1
  // January 1970. For 1 March 2000 era is 5 and doe is 0: 730485 - 719468 = 11017.
  return era * 146097 + doe - 719468;
}

CalendarDate DateOfDayCount(int64_t days) {
  days += 719468;
  int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  int64_t doe = days - era * 146097;
  // Takes out the leap days so that dividing by 365 gives the year of the era. The last term
  // matters on the era's final day, 146096: 146096 - 100 + 4 - 1 = 145999 gives 399, where 146000
  // would give 400.
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February close a year that began in March, so they belong to the next calendar
  // year.
  int year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
  return {year, month, day};
}

int64_t DaysOld(const CalendarDate& then, const CalendarDate& today) {
  return DayCount(today) - DayCount(then);
}

CalendarDate DateOf(const LocalTime& t) { return {t.year, t.month, t.day}; }

CalendarDate DateOfStamp(uint32_t packed) {
  // The date half holds the year since 1980 in 7 bits, the month in 4 and the day in 5: 0x5C2A is
  // 46, 1, 10, or 10 January 2026.
  uint32_t date = packed >> 16;
  CalendarDate d{1980 + static_cast<int>(date >> 9 & 0x7F),
                 static_cast<int>(date >> 5 & 0x0F),
                 static_cast<int>(date & 0x1F)};
  // A stamp of 0 has month 0 and so becomes 1 January 1980, which makes an undated file count as
  // very old.
  return IsDate(d) ? d : CalendarDate{};
}

std::string DateWords(const CalendarDate& d) {
  return std::string(d.day < 10 ? "0" : "") + NumberText(d.day) + " " +
         MonthName(d.month) + " " + NumberText(d.year);
}

std::optional<CalendarDate> HeaderDate(std::string_view first_line,
                                       const CalendarDate& file_date) {
  if (first_line.empty() || first_line[0] != ';') return std::nullopt;
  if (auto written = WrittenDate(first_line)) return written;
  std::optional<int> n = DayNumber(first_line);
  if (!n) return std::nullopt;
  const int64_t file_day = DayCount(file_date);
  std::optional<int64_t> best;
  // The file's own year comes first and only a strictly nearer day replaces it, so a tie keeps
  // that year. Day 362 with a file of 2 January 1997 is 360 days off in 1997 but 6 days off in
  // 1996, so 27 December 1996 wins.
  for (int year : {file_date.year, file_date.year - 1, file_date.year + 1}) {
    // Without this, day 366 of a common year would run into 1 January of the next.
    if (*n > (IsLeapYear(year) ? 366 : 365)) continue;
    int64_t day = DayCount({year, 1, 1}) + *n - 1;
    if (!best || std::llabs(day - file_day) < std::llabs(*best - file_day))
      best = day;
  }
  // Happens for day 366 when none of the three years is a leap year, as with a file of 2026.
  if (!best) return std::nullopt;
  return DateOfDayCount(*best);
}

ListDate DateOfList(std::string_view first_line, uint32_t file_stamp) {
  CalendarDate file_date = DateOfStamp(file_stamp);
  if (auto d = HeaderDate(first_line, file_date)) return {*d, true};
  return {file_date, false};
}

std::optional<std::string> ReadFirstLine(FileSystem& fs,
                                         std::string_view path) {
  std::string head;
  try {
    auto file = fs.Open(path, OpenMode::kRead);
    head = ReadUpTo(*file, kNodelistLineMax + 1);
  } catch (const RunError&) {
    // The caller dates the list by its file time instead.
    return std::nullopt;
  }
  // An empty file, or one that starts with a line end, gives an empty string and not nullopt.
  size_t end = head.find_first_of(std::string_view("\r\n\x1a", 3));
  if (end == std::string::npos) end = head.size();
  return head.substr(0, std::min(end, kNodelistLineMax));
}

bool WarnIfStaleList(Reporter& reporter, std::string_view path,
                     const ListDate& date, const CalendarDate& today) {
  int64_t days = DaysOld(date.date, today);
  // A list dated after today has a negative age and stays quiet, as does one exactly 30 days old.
  if (days <= kStaleListDays) return false;
  std::string text = "Nodelist " + std::string(path) + " of " +
                     DateWords(date.date) +
                     (date.from_header ? "" : " (file time)") + " is " +
                     NumberText(days) + " days old... please update it!";
  reporter.StatusLine(" " + text);
  reporter.LogLine('!', text);
  return true;
}

}  // namespace postlark
