/*
 * Applies each edit to the routing table by reading the file into a list of raw records, changing
 * that list and writing all of it back through ReplaceRouteTableFile. Only the entry being stored
 * passes through Encoded, which normalises it. Lookups work on decoded entries instead. Entry
 * numbers are positions in the file, so an insertion or a deletion makes later numbers held by a
 * caller out of date.
 */
#include "config/route_edits.h"

#include "msgbase/address.h"
#include "support/text.h"

namespace postlark {
namespace {

// The table as its records' own bytes, so that an edit rewrites every
// entry it does not change byte for byte. A trailing piece shorter than a
// record is dropped, as every reader drops it.
std::vector<std::string> ReadRecords(FileSystem& fs, std::string_view path) {
  std::vector<std::string> records;
  // A missing table reads as an empty one. That lets StoreRoute and InsertRoute create it, while
  // SetRoutePassword and DeleteRoute find no entry and return false without writing.
  if (!fs.FileExists(path)) return records;
  std::string data = fs.ReadFile(path);
  for (size_t at = 0; at + kRouteRecordBytes <= data.size();
       at += kRouteRecordBytes)
    records.push_back(data.substr(at, kRouteRecordBytes));
  return records;
}

void WriteRecords(FileSystem& fs, std::string_view path,
                  const std::vector<std::string>& records) {
  std::string data;
  data.reserve(records.size() * kRouteRecordBytes);
  for (const auto& r : records) data += r;
  ReplaceRouteTableFile(fs, path, data);
}

// Takes a copy, so the caller's record keeps the addresses as they were given.
std::string Encoded(RouteRecord record) {
  NormaliseRouteAddresses(record);
  return EncodeRouteRecord(record);
}

}  // namespace

bool RouteTableHasEntries(FileSystem& fs, std::string_view path) {
  // The size alone settles a missing or short file, so the table is read only when it could hold
  // an entry.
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
  // Counts down without passing below zero: for three entries `n` is 2, 1, 0 in the body, and for
  // an empty table the body never runs.
  for (size_t n = table.size(); n-- > 0;)
    if (table[n].Via == via) return n;
  return std::nullopt;
}

size_t FindRouteIndex(const std::vector<RouteRecord>& table,
                      std::string_view via) {
  // 0 also stands for "not found" and for an empty table; a caller that must tell these apart
  // needs LastRouteWithVia.
  return LastRouteWithVia(table, NormaliseAddress(via)).value_or(0);
}

size_t StoreRoute(FileSystem& fs, std::string_view path, size_t index,
                  RouteRecord record) {
  std::vector<std::string> table = ReadRecords(fs, path);
  if (index >= table.size()) {
    // The number returned must be the one really used: index 9 on a table of three entries is
    // stored as 3.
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
  RouteRecord r = DecodeRouteRecord(table[index]);
  r.Password = RoutePasswordText(password);
  table[index] = Encoded(r);
  WriteRecords(fs, path, table);
  return true;
}

size_t InsertRoute(FileSystem& fs, std::string_view path, size_t index,
                   RouteRecord record) {
  std::vector<std::string> table = ReadRecords(fs, path);
  // An iterator beyond end() would be undefined behaviour, so the index is cut back before the
  // insertion.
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
  // The index is unsigned, so 0 must not be decremented.
  if (action == RouteAction::kDelete) return current == 0 ? 0 : current - 1;
  return current;
}

bool PatternCoversEverything(std::string_view pattern) {
  if (pattern == "*:*/*.*") return false;
  size_t star = pattern.find('*');
  return star == std::string_view::npos || star == 0;
}

}  // namespace postlark
