#include "config/route_table.h"

#include "msgbase/address.h"
#include "platform/run_error.h"
#include "support/bytes.h"

namespace postlark {
namespace {

// Reads up to one whole record; false at the end of the file or before a
// trailing piece shorter than a record.
bool ReadRecord(FileHandle& file, std::string& buf) {
  buf.assign(kRouteRecordBytes, '\0');
  size_t have = 0;
  // One read may bring fewer bytes than asked for, so the loop goes on until the record is full; a
  // read of 0 bytes before that is the end.
  while (have < kRouteRecordBytes) {
    size_t got = file.Read(buf.data() + have, kRouteRecordBytes - have);
    if (got == 0) return false;
    have += got;
  }
  return true;
}

bool PatternCovers(std::string_view pattern, std::string_view key) {
  size_t star = pattern.find('*');
  // This return also guarantees that the prefix below has a last character to look at.
  if (star == std::string_view::npos || star == 0) return true;
  std::string_view prefix = pattern.substr(0, star);
  size_t cut = key.find(prefix.back());
  std::string_view cut_key = cut == std::string_view::npos
                                 ? std::string_view()
                                 : key.substr(0, cut + 1);
  return cut_key == prefix;
}

}  // namespace

RouteRecord NewRouteRecord() {
  RouteRecord r;
  r.Via = kNewRouteVia;
  r.Systems.fill(kUnusedRoutePattern);
  return r;
}

// The two kinds of text end differently: a Via 2:250/101 becomes 2:250/101.0, while a pattern
// 01:0234/056.0 becomes 1:234/56.*.
void NormaliseRouteAddresses(RouteRecord& record) {
  record.Via = NormaliseAddress(record.Via);
  for (auto& pattern : record.Systems) pattern = NormaliseRoutePattern(pattern);
}

// The bytes may run on past the record, as callers pass the rest of the file, but they must hold
// at least one whole record.
RouteRecord DecodeRouteRecord(std::string_view bytes) {
  RouteRecord r;
  r.Via = GetCounted(bytes, kRouteViaOffset, kRouteAddressCapacity);
  // Counts from 1 because the Via fills the first 31 bytes: slot 1 starts at 31, and slot 24 at
  // 744 ends just before the password at 775.
  for (size_t k = 1; k <= kRouteSystemCount; ++k)
    r.Systems[k - 1] =
        GetCounted(bytes, RouteSystemOffset(k), kRouteAddressCapacity);
  r.Password = GetCounted(bytes, kRoutePasswordOffset, kRoutePasswordCapacity);
  return r;
}

std::string EncodeRouteRecord(const RouteRecord& record) {
  // Starting from zeros gives every byte after a text a fixed value, so equal records encode to
  // equal bytes.
  std::string buf(kRouteRecordBytes, '\0');
  PutCounted(buf, kRouteViaOffset, record.Via, kRouteAddressCapacity);
  for (size_t k = 1; k <= kRouteSystemCount; ++k)
    PutCounted(buf, RouteSystemOffset(k), record.Systems[k - 1],
               kRouteAddressCapacity);
  PutCounted(buf, kRoutePasswordOffset, record.Password,
             kRoutePasswordCapacity);
  return buf;
}

std::vector<RouteRecord> ReadRouteTable(FileSystem& fs, std::string_view path) {
  std::vector<RouteRecord> records;
  if (!fs.FileExists(path)) return records;
  std::string data = fs.ReadFile(path);
  for (size_t at = 0; at + kRouteRecordBytes <= data.size();
       at += kRouteRecordBytes)
    records.push_back(DecodeRouteRecord(std::string_view(data).substr(at)));
  return records;
}

void WriteRouteTable(FileSystem& fs, std::string_view path,
                     const std::vector<RouteRecord>& records) {
  std::string data;
  data.reserve(records.size() * kRouteRecordBytes);
  for (const auto& r : records) data += EncodeRouteRecord(r);
  ReplaceRouteTableFile(fs, path, data);
}

// Both WriteRouteTable and the raw record edits end here, which keeps the owner-only mode in one
// place.
void ReplaceRouteTableFile(FileSystem& fs, std::string_view path,
                           std::string_view data) {
  fs.ReplaceFile(path, data, kFileModeOwnerOnly);
}

// Both 2:250/101.3 and 2:250/101 give 2:250/101. as the key. The closing dot keeps node 10 from
// matching a Via of node 101, since 2:250/10. is not the start of 2:250/101.0.
std::string RouteKey(std::string_view destination) {
  return std::string(destination.substr(0, destination.find('.'))) + ".";
}

bool RouteCovers(const RouteRecord& record, std::string_view key) {
  if (std::string_view(record.Via).starts_with(key)) return true;
  for (const auto& pattern : record.Systems)
    if (PatternCovers(pattern, key)) return true;
  return false;
}

std::vector<RouteRecord> ReadRoutes(FileSystem& fs,
                                    std::string_view table_path) {
  std::vector<RouteRecord> records;
  if (!fs.FileExists(table_path)) return records;
  // A table that is there but cannot be opened (another user's, readable
  // by its owner only) is a failure, not an empty table: the mail would
  // otherwise go past its routes, without the hub's password, as hold
  // mail for nodes that never call for it. Whatever cannot be read after
  // the open ends the table there.
  auto file = fs.Open(table_path, OpenMode::kRead);
  try {
    std::string buf;
    while (ReadRecord(*file, buf)) records.push_back(DecodeRouteRecord(buf));
  } catch (const RunError&) {
  }
  return records;
}

const std::vector<RouteRecord>& CurrentRoutes(FileSystem& fs,
                                              const std::string& table_path,
                                              RouteTableCopy& copy) {
  if (copy.checked) return copy.records;
  copy.checked = true;
  auto entry = fs.Stat(table_path);
  if (!entry ||
      (entry->attr & (kAttrDirectory | kAttrHidden | kAttrSystem))) {
    copy = RouteTableCopy{};
    copy.checked = true;
    return copy.records;
  }
  if (copy.present && copy.device == entry->device &&
      copy.inode == entry->inode && copy.size == entry->size &&
      copy.mtime_ns == entry->mtime_ns)
    return copy.records;
  copy.records = ReadRoutes(fs, table_path);
  copy.present = true;
  copy.device = entry->device;
  copy.inode = entry->inode;
  copy.size = entry->size;
  copy.mtime_ns = entry->mtime_ns;
  return copy.records;
}

std::optional<RouteMatch> FindRouteIn(const std::vector<RouteRecord>& records,
                                      std::string_view destination) {
  const std::string key = RouteKey(destination);
  for (size_t n = 0; n < records.size(); ++n)
    if (RouteCovers(records[n], key))
      return RouteMatch{ParseNodeAddress(records[n].Via), records[n].Password,
                        n};
  return std::nullopt;
}

// The first entry with this Via answers, and its password may be empty. That differs from nullopt,
// which means a point address or no such entry.
std::optional<std::string> ViaPasswordIn(
    const std::vector<RouteRecord>& records, const FtnAddress& node) {
  if (node.point != 0) return std::nullopt;
  for (const auto& record : records)
    if (ParseNodeAddress(record.Via) == node) return record.Password;
  return std::nullopt;
}

std::optional<RouteMatch> FindRoute(FileSystem& fs, std::string_view table_path,
                                    std::string_view destination) {
  return FindRouteIn(ReadRoutes(fs, table_path), destination);
}

std::optional<std::string> ViaPassword(FileSystem& fs,
                                       std::string_view table_path,
                                       const FtnAddress& node) {
  // Tested here as well, before the arguments are evaluated, so a point address costs no file
  // read.
  if (node.point != 0) return std::nullopt;
  return ViaPasswordIn(ReadRoutes(fs, table_path), node);
}

}  // namespace postlark
