/*
 * Edits the routing table as a list of raw records. A changing function reads them with
 * ReadRecords, replaces, inserts or removes one, and hands the whole list to WriteRecords, so only
 * the touched entry goes through Encoded. Lookups work on decoded tables instead. The Check
 * functions judge text alone and the storing functions do not call them, so a caller that wants
 * bad text refused has to run them first.
 */
#include "config/route_edits.h"

#include "msgbase/address.h"
#include "support/text.h"

namespace postlark {
namespace {

// One address part of a script's text: 1 to 5 digits up to 65535, or "*"
// where `wildcard` allows it.
bool PartReads(std::string_view part, bool wildcard) {
  if (wildcard && part == "*") return true;
  // Five digits reach 99999 at most, so the number stays small and the range test below has only
  // 65536 to 99999 left to refuse.
  if (part.empty() || part.size() > 5) return false;
  for (char c : part)
    if (c < '0' || c > '9') return false;
  return NumberOr0(part) <= 65535;
}

// zone:net/node with an optional .point, each part as PartReads takes it.
bool AddressReads(std::string_view text, bool wildcard) {
  // In 2:250/101.3 the colon is at 1 and the slash at 5, which gives the parts 2, 250, 101 and 3.
  // A second colon or slash stays inside a part and fails its digit test.
  size_t colon = text.find(':');
  size_t slash = text.find('/');
  if (colon == std::string_view::npos || slash == std::string_view::npos ||
      slash < colon)
    return false;
  std::string_view node = text.substr(slash + 1);
  std::string_view point;
  bool has_point = false;
  if (size_t dot = node.find('.'); dot != std::string_view::npos) {
    point = node.substr(dot + 1);
    node = node.substr(0, dot);
    // Kept apart from the text of the point, so that 2:250/101. with nothing after its dot is
    // refused while 2:250/101 passes.
    has_point = true;
  }
  return PartReads(text.substr(0, colon), wildcard) &&
         PartReads(text.substr(colon + 1, slash - colon - 1), wildcard) &&
         PartReads(node, wildcard) && (!has_point || PartReads(point, wildcard));
}

// The table as its records' own bytes, so that an edit rewrites every
// entry it does not change byte for byte. A trailing piece shorter than a
// record is dropped, as every reader drops it.
std::vector<std::string> ReadRecords(FileSystem& fs, std::string_view path) {
  std::vector<std::string> records;
  if (!fs.FileExists(path)) return records;
  std::string data = fs.ReadFile(path);
  for (size_t at = 0; at + kRouteRecordBytes <= data.size();
       at += kRouteRecordBytes)
    records.push_back(data.substr(at, kRouteRecordBytes));
  return records;
}

// The pieces are encoded already, so they are joined as they are and skip the decoding that
// WriteRouteTable would need.
void WriteRecords(FileSystem& fs, std::string_view path,
                  const std::vector<std::string>& records) {
  std::string data;
  data.reserve(records.size() * kRouteRecordBytes);
  for (const auto& r : records) data += r;
  ReplaceRouteTableFile(fs, path, data);
}

// Takes the record by value: normalising changes this copy and not the caller's record.
std::string Encoded(RouteRecord record) {
  NormaliseRouteAddresses(record);
  return EncodeRouteRecord(record);
}

}  // namespace

bool RouteTableHasEntries(FileSystem& fs, std::string_view path) {
  // The size answers for a missing, empty or too short file without reading it.
  auto entry = fs.Stat(path);
  if (!entry || entry->IsDirectory() ||
      entry->size < static_cast<int64_t>(kRouteRecordBytes))
    return false;
  return !ReadRouteTable(fs, path).empty();
}

std::optional<RouteRecord> ReadRouteEntry(FileSystem& fs,
                                          std::string_view path,
                                          size_t index) {
  std::vector<RouteRecord> table = ReadRouteTable(fs, path);
  if (index >= table.size()) return std::nullopt;
  return table[index];
}

std::optional<size_t> LastRouteWithVia(const std::vector<RouteRecord>& table,
                                       std::string_view via) {
  // The test looks at n before lowering it, so the body sees size - 1 down to 0 and an empty table
  // ends the loop at once, with no unsigned wrap.
  for (size_t n = table.size(); n-- > 0;)
    if (table[n].Via == via) return n;
  return std::nullopt;
}

// A result of 0 can mean a match in the first entry, no match, or an empty table. Use
// LastRouteWithVia where these must be told apart.
size_t FindRouteIndex(const std::vector<RouteRecord>& table,
                      std::string_view via) {
  return LastRouteWithVia(table, NormaliseAddress(via)).value_or(0);
}

size_t StoreRoute(FileSystem& fs, std::string_view path, size_t index,
                  RouteRecord record) {
  std::vector<std::string> table = ReadRecords(fs, path);
  if (index >= table.size()) {
    // Clamped before the record is added, so the number returned is where it lands: index 9 in a
    // table of 2 is stored as 2.
    index = table.size();
    table.push_back(Encoded(record));
  } else {
    table[index] = Encoded(record);
  }
  WriteRecords(fs, path, table);
  return index;
}

std::string RoutePasswordText(std::string_view password) {
  return UpperText(password.substr(0, kRoutePasswordCapacity));
}

bool SetRoutePassword(FileSystem& fs, std::string_view path, size_t index,
                      std::string_view password) {
  std::vector<std::string> table = ReadRecords(fs, path);
  if (index >= table.size()) return false;
  // This entry is rebuilt from its decoded fields, so its Via and patterns are normalised too and
  // stray bytes after its texts become zero.
  RouteRecord r = DecodeRouteRecord(table[index]);
  r.Password = RoutePasswordText(password);
  table[index] = Encoded(r);
  WriteRecords(fs, path, table);
  return true;
}

size_t InsertRoute(FileSystem& fs, std::string_view path, size_t index,
                   RouteRecord record) {
  std::vector<std::string> table = ReadRecords(fs, path);
  if (index > table.size()) index = table.size();
  table.insert(table.begin() + static_cast<std::ptrdiff_t>(index),
               Encoded(record));
  WriteRecords(fs, path, table);
  return index;
}

bool DeleteRoute(FileSystem& fs, std::string_view path, size_t index) {
  std::vector<std::string> table = ReadRecords(fs, path);
  if (index >= table.size()) return false;
  table.erase(table.begin() + static_cast<std::ptrdiff_t>(index));
  WriteRecords(fs, path, table);
  return true;
}

size_t ListIndexAfter(RouteAction action, size_t current) {
  // Index 0 stays 0, since subtracting from an unsigned zero would wrap to a huge number.
  if (action == RouteAction::kDelete) return current == 0 ? 0 : current - 1;
  return current;
}

bool CheckRouteVia(std::string_view text, std::string* why) {
  if (AddressReads(text, false)) return true;
  *why = "\"" + std::string(text) +
         "\" is not an address (zone:net/node or zone:net/node.point, "
         "numbers up to 65535)";
  return false;
}

bool CheckRoutePattern(std::string_view text, std::string* why) {
  if (AddressReads(text, true)) return true;
  *why = "\"" + std::string(text) +
         "\" is not a route pattern (zone:net/node or zone:net/node.point, "
         "each part a number up to 65535 or *)";
  return false;
}

bool CheckRoutePassword(std::string_view text, std::string* why) {
  if (text.size() > kRoutePasswordCapacity) {
    *why = "the password is " + NumberText(static_cast<int64_t>(text.size())) +
           " characters long; a packet password holds at most 8";
    return false;
  }
  // Read as unsigned, so that bytes from 0x80 up are not negative and taken for control
  // characters.
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) {
      *why = "the password holds a control character";
      return false;
    }
  return true;
}

bool PatternCoversEverything(std::string_view pattern) {
  if (pattern == "*:*/*.*") return false;
  size_t star = pattern.find('*');
  return star == std::string_view::npos || star == 0;
}

}  // namespace postlark
