#include "nodelist/index_age.h"

#include <gtest/gtest.h>

#include "nodelist/nodelist_test_util.h"

namespace postlark {
namespace {

using testing_util::ScratchDir;
using Texts = std::vector<std::string>;

const CalendarDate kToday{2026, 3, 5};

// Host seconds of noon on `d`, local time, as file times are set.
long NoonOf(const CalendarDate& d) {
  FixedClock clock{LocalTime{d.year, d.month, d.day, 12, 0, 0, 0}};
  return static_cast<long>(clock.NowSeconds());
}

TEST(IndexDateText, WrittenAndReadBack) {
  EXPECT_EQ(IndexDateText({1996, 12, 27}, "NODELIST.362"),
            "1996-12-27 NODELIST.362\r\n");
  EXPECT_EQ(ParseIndexDateText("1996-12-27 NODELIST.362\r\n"),
            (CalendarDate{1996, 12, 27}));
  EXPECT_EQ(ParseIndexDateText("2024-02-29"), (CalendarDate{2024, 2, 29}));
  for (const char* text :
       {"", "1996-12-2", "1996/12/27", "96-12-27 x", "1996-13-01", "1996-00-10",
        "2026-02-29", "2026-04-31", "2026-1a-01", " 1996-12-27"})
    EXPECT_EQ(ParseIndexDateText(text), std::nullopt) << text;
}

// The index is as old as the newest list it was made of, which its date
// file names; without a usable date file, as old as its own file time.
TEST(AgeOfIndex, DateFileElseIndexTime) {
  const struct {
    const char* what;
    bool index;
    const char* date_file;  // nullptr: none
    CalendarDate want;
    bool from_lists;
  } kCases[] = {
      {"date file", true, "2025-11-25 NODELIST.329\r\n", {2025, 11, 25}, true},
      {"no date file", true, nullptr, {2026, 1, 10}, false},
      {"date file without a date", true, "garbage\r\n", {2026, 1, 10}, false},
      {"empty date file", true, "", {2026, 1, 10}, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    ScratchDir d;
    HostFileSystem fs;
    d.Write("NODELIST.PLD", std::string(6, '\0'));
    d.SetTime("NODELIST.PLD", NoonOf({2026, 1, 10}));
    if (c.date_file) d.Write("NODEDATE.PLD", c.date_file);
    std::optional<IndexAge> age = AgeOfIndex(fs, d.dir(), kToday);
    ASSERT_TRUE(age);
    EXPECT_EQ(age->date, c.want);
    EXPECT_EQ(age->from_lists, c.from_lists);
    EXPECT_EQ(age->days, DaysOld(c.want, kToday));
  }
  ScratchDir d;
  HostFileSystem fs;
  d.Write("NODEDATE.PLD", "2026-03-01 NODELIST.060\r\n");
  EXPECT_EQ(AgeOfIndex(fs, d.dir(), kToday), std::nullopt) << "no index";
}

struct AgeRun {
  ScratchDir d;
  HostFileSystem fs;
  RecordingReporter reporter;
  std::vector<std::string> segments = std::vector<std::string>(10);

  AgeRun() { d.Write("NODELIST.PLD", std::string(6, '\0')); }
  bool Check() {
    return CheckNodelistAges(fs, reporter, d.dir(), segments, kToday);
  }
  Texts Log() const {
    Texts out;
    for (const auto& l : reporter.log)
      out.push_back(std::string(1, l.mark) + " " + l.text);
    return out;
  }
};

// Older than 90 days bounces nothing; 90 days still tells.
TEST(CheckNodelistAges, IndexOlderThanNinetyDays) {
  const struct {
    const char* date_file;  // nullptr: none, the index's time counts
    CalendarDate index_time;
    const char* want;  // the "!" line; nullptr for none
  } kCases[] = {
      {"2025-11-25 NODELIST.329\r\n", kToday,
       "Nodelist index is 100 days old (lists of 25 Nov 2025)... no message "
       "is bounced as unlisted!"},
      {"2025-12-05 NODELIST.339\r\n", kToday, nullptr},  // 90 days
      {"2025-12-04 NODELIST.338\r\n", kToday,
       "Nodelist index is 91 days old (lists of 04 Dec 2025)... no message "
       "is bounced as unlisted!"},
      // Compiled a while ago from lists that were new then.
      {"2025-10-01 NODELIST.274\r\n",
       {2025, 10, 2},
       "Nodelist index is 155 days old (lists of 01 Oct 2025)... no message "
       "is bounced as unlisted!"},
      // Compiled today from old lists: as old as they are.
      {"1996-12-27 NODELIST.362\r\n", kToday,
       "Nodelist index is 10660 days old (lists of 27 Dec 1996)... no "
       "message is bounced as unlisted!"},
      // Fresh lists in an index whose file is old (its time was kept).
      {"2026-03-01 NODELIST.060\r\n", {2025, 1, 1}, nullptr},
      {nullptr,
       {2025, 11, 25},
       "Nodelist index is 100 days old (compiled 25 Nov 2025)... no message "
       "is bounced as unlisted!"},
      {nullptr, {2026, 1, 10}, nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.date_file ? c.date_file : "no date file");
    AgeRun r;
    if (c.date_file) r.d.Write("NODEDATE.PLD", c.date_file);
    r.d.SetTime("NODELIST.PLD", NoonOf(c.index_time));
    EXPECT_EQ(r.Check(), c.want != nullptr);
    if (!c.want) {
      EXPECT_EQ(r.Log(), Texts{});
      EXPECT_EQ(r.reporter.status, Texts{});
      continue;
    }
    EXPECT_EQ(r.Log(), Texts{std::string("! ") + c.want});
    EXPECT_EQ(r.reporter.status, Texts{std::string(" ") + c.want});
  }
}

// The newest list of each configured segment, by its date line or else its
// file time; at /TRACK the older files of a segment get no word.
TEST(CheckNodelistAges, OldSegmentsAreNamed) {
  AgeRun r;
  r.segments[0] = "NODELIST";
  r.segments[1] = "NET250";
  r.segments[2] = "MISSING";
  r.segments[4] = "FRESH";
  r.d.Write("NODEDATE.PLD", "2026-03-01 FRESH.060\r\n");
  r.d.Write("NODELIST.362",
            ";A FidoNet Nodelist for Friday, December 27, 1996 -- Day number "
            "362 : 21696\r\nZone,1\r\n");
  r.d.SetTime("NODELIST.362", NoonOf({2026, 3, 4}));
  r.d.Write("NODELIST.355",
            ";A FidoNet Nodelist for Friday, December 20, "
            "1996 -- Day number 355 : 1\r\n");
  r.d.SetTime("NODELIST.355", NoonOf({2026, 3, 3}));
  r.d.Write("NET250.010", "Host,250,Lark_Net\r\n,101\r\n");
  r.d.SetTime("NET250.010", NoonOf({2026, 1, 10}));
  r.d.Write("FRESH.060", ";A Sunday, March 1, 2026 -- Day number 060\r\n");
  r.d.SetTime("FRESH.060", NoonOf({2025, 1, 1}));
  EXPECT_FALSE(r.Check());
  std::string dir = r.d.dir();
  EXPECT_EQ(r.Log(),
            (Texts{"! Nodelist " + dir +
                       "NODELIST.362 of 27 Dec 1996 is 10660 days old... "
                       "please update it!",
                   "! Nodelist " + dir +
                       "NET250.010 of 10 Jan 2026 (file time) is 54 days "
                       "old... please update it!"}));
  EXPECT_EQ(r.reporter.status.size(), 2u);
}

}  // namespace
}  // namespace postlark
