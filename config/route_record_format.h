// Byte layout of one entry of the routing table "pack.pld": a plain run of
// 784-byte records, no header, count or trailer; the record number is the
// position in the file. Counted strings are a length byte followed by the
// capacity in character bytes; bytes after the text have no meaning.
//
//   offset  size  field
//      0     31   Via                CountedString(30), full address text
//     31    744   Systems[1..24]     24 x CountedString(30), route patterns;
//                                    Systems[k] at 31 * k
//    775      9   Password           CountedString(8), empty when none
#ifndef POSTLARK_CONFIG_ROUTE_RECORD_FORMAT_H_
#define POSTLARK_CONFIG_ROUTE_RECORD_FORMAT_H_

#include <cstddef>

namespace postlark {

constexpr char kRouteTableName[] = "pack.pld";

constexpr size_t kRouteRecordBytes = 784;
constexpr size_t kRouteViaOffset = 0;
constexpr size_t kRouteAddressCapacity = 30;
constexpr size_t kRouteSystemCount = 24;
// Systems[k], k from 1 to 24.
constexpr size_t RouteSystemOffset(size_t k) { return 31 * k; }
constexpr size_t kRoutePasswordOffset = 775;
constexpr size_t kRoutePasswordCapacity = 8;

// What a slot not in use and the Via of a new entry hold. The filler keeps
// an unused slot from matching: an empty slot covers every destination.
constexpr char kUnusedRoutePattern[] = "0:0/0.*";
constexpr char kNewRouteVia[] = "0:0/0.0";

}  // namespace postlark

#endif  // POSTLARK_CONFIG_ROUTE_RECORD_FORMAT_H_
