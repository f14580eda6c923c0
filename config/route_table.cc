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
  while (have < kRouteRecordBytes) {
    size_t got = file.Read(buf.data() + have, kRouteRecordBytes - have);
    if (got == 0) return false;
    have += got;
  }
  return true;
}

bool PatternCovers(std::string_view pattern, std::string_view key) {
  size_t star = pattern.find('*');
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

void NormaliseRouteAddresses(RouteRecord& record) {
  record.Via = NormaliseAddress(record.Via);
  for (auto& pattern : record.Systems) pattern = NormaliseRoutePattern(pattern);
}

RouteRecord DecodeRouteRecord(std::string_view bytes) {
  RouteRecord r;
  r.Via = GetCounted(bytes, kRouteViaOffset, kRouteAddressCapacity);
  for (size_t k = 1; k <= kRouteSystemCount; ++k)
    r.Systems[k - 1] =
        GetCounted(bytes, RouteSystemOffset(k), kRouteAddressCapacity);
  r.Password = GetCounted(bytes, kRoutePasswordOffset, kRoutePasswordCapacity);
  return r;
}

std::string EncodeRouteRecord(const RouteRecord& record) {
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

void ReplaceRouteTableFile(FileSystem& fs, std::string_view path,
                           std::string_view data) {
  fs.ReplaceFile(path, data, kFileModeOwnerOnly);
}

std::string RouteKey(std::string_view destination) {
  return std::string(destination.substr(0, destination.find('.'))) + ".";
}

bool RouteCovers(const RouteRecord& record, std::string_view key) {
  if (std::string_view(record.Via).starts_with(key)) return true;
  for (const auto& pattern : record.Systems)
    if (PatternCovers(pattern, key)) return true;
  return false;
}

std::optional<RouteMatch> FindRoute(FileSystem& fs, std::string_view table_path,
                                    std::string_view destination) {
  if (!fs.FileExists(table_path)) return std::nullopt;
  const std::string key = RouteKey(destination);
  // Whatever cannot be read ends the search as if the table ended there.
  try {
    auto file = fs.Open(table_path, OpenMode::kRead);
    std::string buf;
    for (size_t n = 0; ReadRecord(*file, buf); ++n) {
      RouteRecord record = DecodeRouteRecord(buf);
      if (RouteCovers(record, key))
        return RouteMatch{ParseNodeAddress(record.Via), record.Password, n};
    }
  } catch (const RunError&) {
  }
  return std::nullopt;
}

void RouteFor(RunContext& ctx, std::string_view destination,
              FtnAddress& target) {
  auto match = FindRoute(ctx.fs, ctx.WorkFile(kRouteTableName), destination);
  if (!match) return;
  target = match->via;
  ctx.PacketPassword = match->password;
}

}  // namespace postlark
