// The routing table "pack.pld" in the start directory: an ordered list of
// entries, each a Via node, up to 24 destination patterns sent through it,
// and the packet password towards it. The first entry in file order that
// covers a destination wins. The run only reads the table; the setup
// program writes it (WriteRouteTable). Passwords never go into a log or
// status line.
#ifndef POSTLARK_CONFIG_ROUTE_TABLE_H_
#define POSTLARK_CONFIG_ROUTE_TABLE_H_

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/route_record_format.h"
#include "platform/file_system.h"
#include "support/ftn_address.h"

namespace postlark {

struct RouteRecord {
  std::string Via;
  // Systems[0] is Systems[1] of the record.
  std::array<std::string, kRouteSystemCount> Systems;
  std::string Password;
  bool operator==(const RouteRecord&) const = default;
};

// A new entry: Via "0:0/0.0", every pattern slot "0:0/0.*", no password.
RouteRecord NewRouteRecord();
// Rewrites the 25 address texts in place: Via in full address text,
// Systems in route pattern text (msgbase/address.h). The routing table
// editor applies it to each entry before it writes the table, and to the
// pattern of its find command.
void NormaliseRouteAddresses(RouteRecord& record);
// REQUIRES: bytes.size() >= kRouteRecordBytes; only those are read.
RouteRecord DecodeRouteRecord(std::string_view bytes);
// Exactly 784 bytes, texts cut to their fields, unused bytes zero.
std::string EncodeRouteRecord(const RouteRecord& record);

// Every whole record of the table at `path`, in file order; a trailing
// piece shorter than a record is dropped. Empty when the file is missing.
// Throws RunError when it exists and cannot be read.
std::vector<RouteRecord> ReadRouteTable(FileSystem& fs, std::string_view path);
// Writes the table to `path` beside the old one and renames it over it, so
// a crash leaves the old or the new table; owner-readable only (it holds
// passwords). Throws RunError.
void WriteRouteTable(FileSystem& fs, std::string_view path,
                     const std::vector<RouteRecord>& records);
// The one way the table file is written: `data` (whole records) beside the
// table, then renamed over it, owner-readable only. Throws RunError.
void ReplaceRouteTableFile(FileSystem& fs, std::string_view path,
                           std::string_view data);

// True iff `record` covers the destination node whose key is `key` (the
// node address text up to its first ".", then "."): its Via begins with
// the key, or one of its patterns covers it (the text before the pattern's
// first "*" is empty, or equals the key cut after the first occurrence of
// that text's last character).
bool RouteCovers(const RouteRecord& record, std::string_view key);
// The key of a destination node address text: "2:250/101.3" and
// "2:250/101" give "2:250/101.".
std::string RouteKey(std::string_view destination);

struct RouteMatch {
  FtnAddress via;  // the entry's Via read as a node address (point 0)
  std::string password;
  size_t record = 0;  // its number in the file, from 0
};

// The records of the table at `table_path`, up to the first that cannot be
// read (a read error, a trailing piece shorter than a record); none when
// the table is missing.
std::vector<RouteRecord> ReadRoutes(FileSystem& fs, std::string_view table_path);

// The routing table as one run reads it: looked at (a stat) on first use
// and on the first use after CheckAgain, and read again only when the file
// is another one or has changed (identity, size, change time), so that
// packing, which looks routes up for every message, reads it once. A
// caller that works in batches calls CheckAgain at the start of each: a
// table the setup program writes during a run is used from the next batch
// on. The system replaces the table whole when it writes it (a new file).
struct RouteTableCopy {
  bool checked = false;
  bool present = false;
  uint64_t device = 0, inode = 0;
  int64_t size = 0, mtime_ns = 0;
  std::vector<RouteRecord> records;
  void CheckAgain() { checked = false; }
};
// The records of the table at `table_path` as ReadRoutes gave them at the
// last look (see RouteTableCopy).
const std::vector<RouteRecord>& CurrentRoutes(FileSystem& fs,
                                              const std::string& table_path,
                                              RouteTableCopy& copy);
// FindRoute and ViaPassword over records already read.
std::optional<RouteMatch> FindRouteIn(const std::vector<RouteRecord>& records,
                                      std::string_view destination);
std::optional<std::string> ViaPasswordIn(
    const std::vector<RouteRecord>& records, const FtnAddress& node);

// The first entry of the table at `table_path` that covers `destination`
// (node address text, a point part ignored). nullopt when none does, when
// the table is missing, and from the first record that cannot be read on
// (a read error, a trailing piece shorter than a record).
std::optional<RouteMatch> FindRoute(FileSystem& fs, std::string_view table_path,
                                    std::string_view destination);

// The password of the first entry of the table at `table_path` whose Via
// is `node`: the password a packet to that node carries when its mail goes
// there directly (crash, direct, immediate) instead of along the table.
// nullopt when no entry names it, for a point, when the table is missing,
// and from the first record that cannot be read on.
std::optional<std::string> ViaPassword(FileSystem& fs,
                                       std::string_view table_path,
                                       const FtnAddress& node);

}  // namespace postlark

#endif  // POSTLARK_CONFIG_ROUTE_TABLE_H_
