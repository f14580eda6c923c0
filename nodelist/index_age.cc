/*
 * Keeps the date of the compiled index in a small text file and turns it into an age in days.
 * WriteIndexDate stores the line that IndexDateText builds, and AgeOfIndex reads it back through
 * ParseIndexDateText or falls back to the index's own file stamp. CheckNodelistAges first warns
 * about old segment lists, then judges the index; its result tells the caller whether to hold back
 * bounces.
 */
#include "nodelist/index_age.h"

#include "nodelist/compiler.h"
#include "nodelist/node_record_format.h"
#include "platform/run_error.h"
#include "support/text.h"

namespace postlark {
namespace {

std::string TwoDigits(int n) {
  return std::string(n < 10 ? "0" : "") + NumberText(n);
}

// The date file's date; nullopt when it is missing, cannot be read, or
// holds no date (the caller then takes the index's file time).
std::optional<CalendarDate> ReadIndexDate(FileSystem& fs,
                                          const std::string& path) {
  if (!fs.FileExists(path)) return std::nullopt;
  std::string text;
  try {
    auto file = fs.Open(path, OpenMode::kRead);
    // The date fills the first ten characters, so a short read is enough however long the file is.
    text = ReadUpTo(*file, 64);
  } catch (const RunError&) {
    return std::nullopt;
  }
  return ParseIndexDateText(text);
}

}  // namespace

std::string IndexDatePath(std::string_view nodelist_dir) {
  return AddBackslash(nodelist_dir) + std::string(kIndexDateName);
}

std::string IndexDateText(const CalendarDate& date,
                          std::string_view list_name) {
  return NumberText(date.year) + "-" + TwoDigits(date.month) + "-" +
         TwoDigits(date.day) + " " + std::string(list_name) + "\r\n";
}

void WriteIndexDate(FileSystem& fs, std::string_view path,
                    const CalendarDate& date, std::string_view list_name) {
  auto file = fs.Open(path, OpenMode::kCreate);
  file->Write(IndexDateText(date, list_name));
  file->Sync();
  file->Close();
}

std::optional<CalendarDate> ParseIndexDateText(std::string_view text) {
  if (text.size() < 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  // A non-digit gives -1, which the range checks below refuse; a plain 0 could not be told from
  // the year 0000.
  auto part = [&](size_t at, size_t n) -> int {
    for (size_t i = at; i < at + n; ++i)
      if (text[i] < '0' || text[i] > '9') return -1;
    return static_cast<int>(NumberOr0(text.substr(at, n)));
  };
  CalendarDate d{part(0, 4), part(5, 2), part(8, 2)};
  // The round trip refuses days the month lacks: 2026-02-29 counts the same as 1 March 2026, comes
  // back as that date and so differs.
  if (d.year < 0 || d.month < 1 || d.month > 12 || d.day < 1 ||
      DateOfDayCount(DayCount(d)) != d)
    return std::nullopt;
  return d;
}

std::optional<IndexAge> AgeOfIndex(FileSystem& fs,
                                   std::string_view nodelist_dir,
                                   const CalendarDate& today) {
  std::optional<DirEntry> index = fs.Stat(NodelistIndexPath(nodelist_dir));
  // Checked before the date file, so a date file left without an index yields no age.
  if (!index || index->IsDirectory()) return std::nullopt;
  IndexAge age;
  if (auto listed = ReadIndexDate(fs, IndexDatePath(nodelist_dir))) {
    age.date = *listed;
    age.from_lists = true;
  } else {
    age.date = DateOfStamp(index->stamp);
  }
  age.days = DaysOld(age.date, today);
  return age;
}

bool CheckNodelistAges(FileSystem& fs, Reporter& reporter,
                       const std::string& nodelist_dir,
                       const std::vector<std::string>& segments,
                       const CalendarDate& today) {
  const std::string dir = AddBackslash(nodelist_dir);
  for (const std::string& segment : segments) {
    if (segment.empty()) continue;
    std::optional<DirEntry> newest = NewestSegmentFile(fs, dir + segment);
    if (!newest) continue;
    const std::string path = dir + newest->name;
    // An unreadable list passes an empty line, which holds no date, so its file stamp is used.
    WarnIfStaleList(
        reporter, path,
        DateOfList(ReadFirstLine(fs, path).value_or(""), newest->stamp), today);
  }
  std::optional<IndexAge> age = AgeOfIndex(fs, dir, today);
  // Old segments alone do not make the result true. Exactly 90 days still passes: on 5 March 2026
  // an index of 5 December 2025 is accepted, one of 4 December is not.
  if (!age || age->days <= kStaleIndexDays) return false;
  std::string text =
      "Nodelist index is " + NumberText(age->days) + " days old (" +
      (age->from_lists ? "lists of " : "compiled ") + DateWords(age->date) +
      ")... no message is bounced as unlisted!";
  reporter.StatusLine(" " + text);
  reporter.LogLine('!', text);
  return true;
}

}  // namespace postlark
