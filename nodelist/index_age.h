// How old the nodelist index is, and what /TRACK makes of it. The index
// NODELIST.PLD holds nothing but records, so /COMPILE writes the date of
// the newest list it compiled into a small text file beside it,
// NODEDATE.PLD: one line "YYYY-MM-DD name" (the date, the list's file
// name), CR LF. The index is as old as that date; without the file (an
// index of an earlier release) as old as its own file time. An index
// compiled yesterday from a list of last year is a year old.
#ifndef POSTLARK_NODELIST_INDEX_AGE_H_
#define POSTLARK_NODELIST_INDEX_AGE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nodelist/list_date.h"
#include "platform/file_system.h"
#include "support/reporter.h"

namespace postlark {

// The index's date file in the nodelist directory. No nodelist segment
// file has a name like it: theirs end in a number.
constexpr std::string_view kIndexDateName = "NODEDATE.PLD";

// The path of the date file in `nodelist_dir` (a separator added when the
// text lacks one).
std::string IndexDatePath(std::string_view nodelist_dir);

// The text of the date file for the list `list_name` of `date`.
std::string IndexDateText(const CalendarDate& date, std::string_view list_name);
// Writes the date file at `path` (created anew) for the list `list_name`
// of `date`, and puts it on the disk. Throws RunError.
void WriteIndexDate(FileSystem& fs, std::string_view path,
                    const CalendarDate& date, std::string_view list_name);
// The date a date file's text begins with; nullopt when it does not begin
// with a date "YYYY-MM-DD".
std::optional<CalendarDate> ParseIndexDateText(std::string_view text);

struct IndexAge {
  CalendarDate date;
  bool from_lists = false;  // the date file's; else the index's file time
  int64_t days = 0;         // from `date` to today
};

// The age of the index in `nodelist_dir` on `today`: by its date file,
// else (missing, unreadable or not holding a date) by the index's file
// time. nullopt when there is no index.
std::optional<IndexAge> AgeOfIndex(FileSystem& fs,
                                   std::string_view nodelist_dir,
                                   const CalendarDate& today);

// The start of /TRACK: names each configured segment whose newest list is
// older than kStaleListDays (WarnIfStaleList; a segment without a file is
// passed over), then, when the index is older than kStaleIndexDays, says
// so in a "!" line and a status line and returns true: no message is then
// to be bounced as unlisted. `segments` are the configured names; an empty
// one is not configured.
bool CheckNodelistAges(FileSystem& fs, Reporter& reporter,
                       const std::string& nodelist_dir,
                       const std::vector<std::string>& segments,
                       const CalendarDate& today);

}  // namespace postlark

#endif  // POSTLARK_NODELIST_INDEX_AGE_H_
