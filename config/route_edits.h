// The edits of the routing table "pack.pld", shared by the setup program's
// routing table editor and plkmake: store an entry, give it a password,
// insert or append one, find one by its Via, delete one. Each edit reads
// the table, changes it in memory and writes it back whole with
// WriteRouteTable (beside the old table, then renamed over it, owner-only),
// so a crash leaves the old table or the new one. Every entry an edit
// stores is normalised first (NormaliseRouteAddresses). Entries are
// numbered from 0 in file order. Nothing is kept between calls.
#ifndef POSTLARK_CONFIG_ROUTE_EDITS_H_
#define POSTLARK_CONFIG_ROUTE_EDITS_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/route_table.h"
#include "platform/file_system.h"

namespace postlark {

// True iff the table at `path` holds at least one whole entry; a missing
// file, an empty one and one shorter than a record hold none. Throws
// RunError when it exists and cannot be read.
bool RouteTableHasEntries(FileSystem& fs, std::string_view path);

// Entry `index` of the table; nullopt when there is no such entry.
std::optional<RouteRecord> ReadRouteEntry(FileSystem& fs,
                                          std::string_view path, size_t index);

// The number of the last entry whose Via equals `via` exactly; nullopt
// when none does.
std::optional<size_t> LastRouteWithVia(const std::vector<RouteRecord>& table,
                                       std::string_view via);
// The entry a find for `via` opens: the last one whose Via equals `via`
// normalised as a Via is, else entry 0.
size_t FindRouteIndex(const std::vector<RouteRecord>& table,
                      std::string_view via);

// Normalises `record` and stores it as entry `index` (the entry's old Via,
// patterns and password are replaced). An index past the end appends.
// Returns the number it was stored under.
size_t StoreRoute(FileSystem& fs, std::string_view path, size_t index,
                  RouteRecord record);
// A password as the table keeps it: in upper case, as the password form
// takes it, cut to its 8 characters.
std::string RoutePasswordText(std::string_view password);
// The password of entry `index` becomes RoutePasswordText(password); the
// entry is normalised. False (nothing written) when there is no such entry.
bool SetRoutePassword(FileSystem& fs, std::string_view path, size_t index,
                      std::string_view password);
// Normalises `record` and inserts it as entry `index`, the entry there and
// every later one moving one place down; an index at or past the end
// appends. Creates the table when it is missing. Returns its number.
size_t InsertRoute(FileSystem& fs, std::string_view path, size_t index,
                   RouteRecord record);
// Removes entry `index`; the others keep their order. Deleting the last
// entry leaves an empty table (a file of 0 bytes). False (nothing written)
// when there is no such entry.
bool DeleteRoute(FileSystem& fs, std::string_view path, size_t index);

// What the editor's list view did before it opens again.
enum class RouteAction { kEdit, kPassword, kFind, kInsertHere, kAppend,
                         kDelete };
// The entry the list view shows after `action` taken while it showed entry
// `current`: the same number after an edit, a password or a find (after a
// find, not the entry found), after an insertion here (the new entry has
// taken that number) and after an append; after a deletion the entry
// before the deleted one, or 0 when the first was deleted.
size_t ListIndexAfter(RouteAction action, size_t current);

// True iff the normalised `pattern` covers every destination although it
// is not the catch-all *:*/*.* (no "*" at all, or a "*" in front of the
// number it meant to match); every later entry is then never reached.
bool PatternCoversEverything(std::string_view pattern);

}  // namespace postlark

#endif  // POSTLARK_CONFIG_ROUTE_EDITS_H_
