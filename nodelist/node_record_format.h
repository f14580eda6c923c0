// NODELIST.PLD, the compiled nodelist index: a flat run of 6-byte records
// and nothing else (no header, no count, no trailer). The compiler writes
// it; the lookup reads it.
//
//   offset  size  field
//      0     2    zone   signed 16-bit, little-endian
//      2     2    net    signed 16-bit, little-endian
//      4     2    node   signed 16-bit, little-endian
//
// The number of records is the file size divided by 6; a trailing piece
// shorter than a record is not a record. Records stand in the order of the
// nodelist lines that made them, unsorted, and may repeat an address.
// Points never appear; a host, region or zone coordinator is node 0.
#ifndef POSTLARK_NODELIST_NODE_RECORD_FORMAT_H_
#define POSTLARK_NODELIST_NODE_RECORD_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/bytes.h"
#include "support/text.h"

namespace postlark {

constexpr size_t kNodeRecordSize = 6;
constexpr size_t kNodeRecordZoneAt = 0;
constexpr size_t kNodeRecordNetAt = 2;
constexpr size_t kNodeRecordNodeAt = 4;

// The index file's name in the nodelist directory.
constexpr std::string_view kNodelistIndexName = "NODELIST.PLD";

// The path of the index in `nodelist_dir` (a separator added when the
// directory text lacks one; an empty text is the current directory).
inline std::string NodelistIndexPath(std::string_view nodelist_dir) {
  return AddBackslash(nodelist_dir) + std::string(kNodelistIndexName);
}

// One index record. The fields hold the 16 bits as stored; a number outside
// -32768..32767 was cut to its low 16 bits when it was written.
struct NodeRecord {
  int16_t zone = 0;
  int16_t net = 0;
  int16_t node = 0;
  bool operator==(const NodeRecord&) const = default;
};

// Appends the 6 bytes of `r` to `buf`.
inline void AppendNodeRecord(std::string& buf, const NodeRecord& r) {
  AppendU16Le(buf, static_cast<uint16_t>(r.zone));
  AppendU16Le(buf, static_cast<uint16_t>(r.net));
  AppendU16Le(buf, static_cast<uint16_t>(r.node));
}

// The record at byte `at`. REQUIRES: at + kNodeRecordSize <= bytes.size().
inline NodeRecord GetNodeRecord(std::string_view bytes, size_t at) {
  return {static_cast<int16_t>(GetU16Le(bytes, at + kNodeRecordZoneAt)),
          static_cast<int16_t>(GetU16Le(bytes, at + kNodeRecordNetAt)),
          static_cast<int16_t>(GetU16Le(bytes, at + kNodeRecordNodeAt))};
}

}  // namespace postlark

#endif  // POSTLARK_NODELIST_NODE_RECORD_FORMAT_H_
