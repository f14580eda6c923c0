#include "nodelist/list_date.h"

#include <gtest/gtest.h>

#include "nodelist/nodelist_test_util.h"
#include "platform/test_data.h"

namespace postlark {
namespace {

using testing_util::ScratchDir;

std::string Iso(const std::optional<CalendarDate>& d) {
  if (!d) return "none";
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d->year, d->month, d->day);
  return buf;
}

// The first lines of real lists, read as the program reads them: CR LF
// and LF-only files, a daily list, a small network's list whose name says
// day 226 while its date is day 198, and a pointlist without a date line.
TEST(HeaderDate, FirstLinesOfRealLists) {
  const struct {
    const char* file;
    const char* line;
    const char* want;
  } kCases[] = {
      {"fidonet-1997/nodelist.362",
       ";A FidoNet Nodelist for Friday, December 27, 1996 -- Day number 362 "
       ": 21696",
       "1996-12-27"},
      {"fidonet-1997/nodelist.003",
       ";A FidoNet Nodelist for Friday, January 3, 1997 -- Day number 003 : "
       "02616",
       "1997-01-03"},
      {"fidonet-2014/NODELIST.122",
       ";A FidoNet Nodelist for Friday, May 2, 2014 -- Day number 122 : 22374",
       "2014-05-02"},
      {"fidonet-2025/nodelist.txt",
       ";A FidoNet Nodelist for Saturday, March 8, 2025 -- Day number 067 : "
       "62185",
       "2025-03-08"},
      {"tqwnet-2026/tqwnet.233",
       ";A tqwnet Nodelist for Friday, August 21, 2026 -- Day number 233 : "
       "18117",
       "2026-08-21"},
      {"tqwnet-2026/tqwnet.226",
       ";A tqwnet Nodelist for Friday, July 17, 2026 -- Day number 198 : "
       "07825",
       "2026-07-17"},
      {"pointlist-r48/R48PNT", "Boss,2:4800/42", "none"},
  };
  HostFileSystem fs;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file);
    std::string path = TestDataFile(std::string("nodelist/") + c.file);
    ASSERT_FALSE(path.empty()) << "test data missing";
    std::optional<std::string> line = ReadFirstLine(fs, path);
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, c.line);
    // A file time far from the date does not move a date that is written.
    EXPECT_EQ(Iso(HeaderDate(*line, {2040, 6, 1})), c.want);
  }
}

// Lines that differ from the real ones where a reader could go wrong:
// the spelling, a day number that disagrees, no readable date at all.
TEST(HeaderDate, WrittenDateThenDayNumber) {
  const CalendarDate kFileDate{1996, 12, 20};
  const struct {
    const char* line;
    CalendarDate file_date;
    const char* want;
  } kCases[] = {
      {";A Friday, December 27, 1996 -- Day number 362 : 12345", kFileDate,
       "1996-12-27"},
      {";a FRIDAY, DECEMBER 27, 1996 -- DAY NUMBER 362 : 12345", kFileDate,
       "1996-12-27"},
      {";A Friday,December 27,1996--Day number 362:12345", kFileDate,
       "1996-12-27"},
      // The written date wins over the day number (and the file's name).
      {";A Friday, July 17, 2026 -- Day number 226 : 07825", kFileDate,
       "2026-07-17"},
      // No date that reads: the day number, in the year nearest the file.
      {";A Nodelist for Friday -- Day number 362 : 21696", kFileDate,
       "1996-12-27"},
      {";A Nodelist for Friday -- Day number 362 : 21696",
       {1997, 1, 2},
       "1996-12-27"},
      {";A Nodelist for Friday -- Day number 003 : 02616",
       {1996, 12, 30},
       "1997-01-03"},
      {";A Nodelist for Friday -- Day number 60 : 1",
       {2024, 3, 1},
       "2024-02-29"},
      {";A Nodelist for Friday -- Day number 366 : 1",
       {2025, 6, 1},
       "2024-12-31"},
      {";A Friday, Dec 27, 96 -- Day number 362 : 12345", kFileDate,
       "1996-12-27"},
      {";A Friday, February 30, 2026 -- Day number 061 : 1",
       {2026, 3, 1},
       "2026-03-02"},
      // Neither.
      {";A Friday, Dec 27, 96 : 12345", kFileDate, "none"},
      {";A Nodelist -- Day number 0 : 1", kFileDate, "none"},
      {";A Nodelist -- Day number 367 : 1", kFileDate, "none"},
      {";S Nodelist segment of net 250", kFileDate, "none"},
      {";", kFileDate, "none"},
      {"", kFileDate, "none"},
      // No comment: a list that begins with its entries has no date line.
      {"Zone,2,Europe,December_27,1996,-Unpublished-,300,CM", kFileDate,
       "none"},
      {" ;A Friday, December 27, 1996 -- Day number 362 : 12345", kFileDate,
       "none"},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(Iso(HeaderDate(c.line, c.file_date)), c.want) << c.line;
}

TEST(DateOfList, HeaderElseFileTime) {
  uint32_t stamp = PackLocalTime({2026, 1, 10, 3, 0, 0, 0});
  ListDate dated =
      DateOfList(";A Friday, March 6, 2026 -- Day number 065", stamp);
  EXPECT_EQ(dated.date, (CalendarDate{2026, 3, 6}));
  EXPECT_TRUE(dated.from_header);
  ListDate undated = DateOfList("Host,250,Lark_Net", stamp);
  EXPECT_EQ(undated.date, (CalendarDate{2026, 1, 10}));
  EXPECT_FALSE(undated.from_header);
  // A day number is counted in the year of the file's time.
  EXPECT_EQ(DateOfList(";A -- Day number 005", stamp).date,
            (CalendarDate{2026, 1, 5}));
}

TEST(DayCount, CalendarArithmetic) {
  const struct {
    CalendarDate d;
    int64_t days;
  } kCases[] = {
      {{1970, 1, 1}, 0},      {{1969, 12, 31}, -1},  {{2000, 3, 1}, 11017},
      {{2024, 2, 29}, 19782}, {{2100, 3, 1}, 47541}, {{1980, 1, 1}, 3652},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(DayCount(c.d), c.days) << Iso(c.d);
    EXPECT_EQ(DateOfDayCount(c.days), c.d) << c.days;
  }
  EXPECT_EQ(DaysOld({1996, 12, 27}, {2027, 1, 5}), 10966);
  EXPECT_EQ(DaysOld({2026, 8, 21}, {2026, 3, 5}), -169);
  EXPECT_EQ(DateOfStamp(PackLocalTime({2026, 12, 31, 23, 59, 58, 0})),
            (CalendarDate{2026, 12, 31}));
  EXPECT_EQ(DateOfStamp(0), (CalendarDate{1980, 1, 1}));
  EXPECT_EQ(DateWords({1996, 12, 27}), "27 Dec 1996");
  EXPECT_EQ(DateWords({2026, 3, 5}), "05 Mar 2026");
}

// A list is old from its 31st day on; one dated later than today is not.
TEST(WarnIfStaleList, OlderThanThirtyDays) {
  const CalendarDate kToday{2026, 3, 5};
  const struct {
    ListDate date;
    const char* want;  // the text of the "!" line; nullptr for none
  } kCases[] = {
      {{{2026, 2, 3}, true}, nullptr},  // 30 days
      {{{2026, 2, 2}, true},
       "Nodelist /n/NODELIST.033 of 02 Feb 2026 is 31 days old... please "
       "update it!"},
      {{{2026, 1, 10}, false},
       "Nodelist /n/NODELIST.033 of 10 Jan 2026 (file time) is 54 days "
       "old... please update it!"},
      {{{1996, 12, 27}, true},
       "Nodelist /n/NODELIST.033 of 27 Dec 1996 is 10660 days old... please "
       "update it!"},
      {{{2026, 8, 21}, true}, nullptr},  // from the future
      {{kToday, false}, nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(Iso(c.date.date));
    RecordingReporter r;
    EXPECT_EQ(WarnIfStaleList(r, "/n/NODELIST.033", c.date, kToday),
              c.want != nullptr);
    if (!c.want) {
      EXPECT_TRUE(r.log.empty());
      EXPECT_TRUE(r.status.empty());
      continue;
    }
    EXPECT_EQ(r.log, (std::vector<LoggedLine>{{'!', c.want}}));
    EXPECT_EQ(r.status, (std::vector<std::string>{std::string(" ") + c.want}));
  }
}

TEST(ReadFirstLine, EndsAndEdges) {
  ScratchDir d;
  HostFileSystem fs;
  const struct {
    const char* what;
    std::string bytes;
    std::string want;
  } kCases[] = {
      {"CR LF", ";A one\r\n;A two\r\n", ";A one"},
      {"LF", ";A one\n", ";A one"},
      {"CR", ";A one\r;A two", ";A one"},
      {"Ctrl-Z", ";A one\x1a;A two", ";A one"},
      {"no end", ";A one", ";A one"},
      {"empty", "", ""},
      {"long", std::string(300, 'x') + "\r\n", std::string(255, 'x')},
  };
  for (const auto& c : kCases) {
    d.Write("L.001", c.bytes);
    EXPECT_EQ(ReadFirstLine(fs, d / "L.001"), c.want) << c.what;
  }
  EXPECT_EQ(ReadFirstLine(fs, d / "MISSING.001"), std::nullopt);
}

}  // namespace
}  // namespace postlark
