// /COMPILE: reduces the configured nodelist segments (FTS-0005 text) to the
// flat index NODELIST.PLD of listed nodes (nodelist/node_record_format.h),
// showing progress in the status window and logging each segment. The
// lookup that reads the index is nodelist/lookup.h.
//
// Nodelist lines may end in CR LF, LF or CR; a Ctrl-Z ends the file; a line
// is cut at 255 characters. Keywords are the first field, without case:
// Zone, Region, Host, Hub, Pvt, Hold, Down, or empty for a plain node. A
// line whose first field is none of them, an empty line and a comment (";"
// first) make no record and are not counted.
#ifndef POSTLARK_NODELIST_COMPILER_H_
#define POSTLARK_NODELIST_COMPILER_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nodelist/list_date.h"
#include "nodelist/node_record_format.h"
#include "platform/file_system.h"
#include "screen/screen.h"
#include "support/reporter.h"

namespace postlark {

// The longest nodelist line kept; the rest of a longer line is dropped.
constexpr size_t kNodelistLineMax = 255;

// What the compiler remembers while it reads one nodelist file; made anew
// for every file, so nothing carries over from one segment to the next.
struct NodelistState {
  // The last zone, net (region or host) and node number read, as text.
  // Before the file's first Zone line the zone is the main zone's.
  std::string ZoneText, NetText, NodeText;
  bool ZoneTaken = false;       // a Zone line has been read in this file
  bool MainZoneUsed = false;    // a node was listed before any Zone line
  bool NetSeen = false;         // a Region or Host line since the last Zone
  bool NodeSeen = false;        // a node line since the last Zone
  bool NetLinePending = false;  // the line just parsed was Region or Host
  // A Boss line was read, and no Zone, Region or Host line since: the
  // entries that follow are that node's points (a pointlist in Boss
  // format), and points are never in the index.
  bool PointsOfBoss = false;
  // Row of the status window that shows the current zone, region and host.
  int ProgressRow = 1;
};

// What CompileNodelistFile did with one file.
struct CompiledFile {
  bool opened = false;  // the source was opened and the index written to
  int read_error = 0;   // DOS error that ended the reading early; 0 if none
  uint32_t nodes = 0;   // records appended, shown as the total
  // Some nodes came before any Zone line (a regional or net segment) and
  // were compiled under the main zone.
  bool main_zone_used = false;
  // The file's first line, which dates a nodelist (nodelist/list_date.h).
  std::string first_line;
};

// What CompileNodelists made of the configured segments.
struct CompileSummary {
  int configured = 0;  // segment names configured (empty names are not)
  // Of them: missing, unreadable (wholly or in part) or holding no node.
  int failed = 0;
  bool index_written = false;  // NODELIST.PLD was replaced
};

// The /COMPILE operation. Asks to create NodelistDir when it is missing,
// then compiles the newest file of every configured segment in order into
// NodelistDir + "NODELIST.PLD", written beside its final name, put on the
// disk and renamed over it. A segment without a file, one whose file
// cannot be read (wholly or to its end) and one that holds no node each
// get a "!" log line and a status line; the index holds the nodes of the
// others. When no segment gives a node (none configured included), or the
// run fails while writing, the old index stays as it was (or none is
// made), and a "!" line says so. A segment without a Zone line of its own
// compiles under `main_zone`, and its "#" log line says so. A segment file
// older than kStaleListDays on `today` is named (WarnIfStaleList). Beside
// a new index goes its date file, NODEDATE.PLD (nodelist/index_age.h),
// with the date of the newest list that gave nodes. Throws RunError when
// the index or its date file cannot be written. `segments` are the
// configured names; an empty one is not configured.
CompileSummary CompileNodelists(FileSystem& fs, Screen& screen,
                                Reporter& reporter,
                                const std::string& nodelist_dir,
                                const std::vector<std::string>& segments,
                                int16_t main_zone, const CalendarDate& today);

// The name (no directory) of the segment file to compile for `base_path`,
// which is the nodelist directory followed by a segment's base name: the
// newest ordinary file "<base>.<number>" by packed DOS date and time. Of
// two of the same age (DOS times step by two seconds) the higher number
// (the list's day) is the newer; of the same number too, the one the
// directory search lists first. Every other numbered file of the segment
// gets one "Please delete ... it's old!" status line and "!" log line.
// Empty when there is none.
std::string NewestNodelistFile(FileSystem& fs, Reporter& reporter,
                               std::string_view base_path);
// The entry of that file, chosen the same way, without a word about the
// others; nullopt when there is none.
std::optional<DirEntry> NewestSegmentFile(FileSystem& fs,
                                          std::string_view base_path);

// Compiles the nodelist file `source` into the index file `index`: created
// anew (truncated) when `first`, else appended to. Nodes listed before the
// file's first Zone line are in zone `main_zone`. Shows "Compiling ...",
// the progress row and the total in the status window. What was written
// is on the disk when this returns. A source that cannot be opened leaves
// the index untouched (opened false); a read error later keeps the
// records read before it. Both come back as read_error. Throws RunError
// when the index cannot be opened, written or put on the disk.
CompiledFile CompileNodelistFile(FileSystem& fs, Screen& screen,
                                 std::string_view source,
                                 std::string_view index, bool first,
                                 int main_zone = 0);

// The node address text ("zone:net/node") that one nodelist line stands
// for, read with and updating `state`; nullopt for a line that lists no
// node (a first field that is no keyword, an empty line). Every Zone line
// starts its zone: it stands for zone:zone/0, and the nodes under it before
// any Region or Host for zone:zone/node. Region and Host lines stand for
// zone:net/0. A node before any Zone line takes state.ZoneText as it was
// set up and sets state.MainZoneUsed. Shows zone, region and host changes
// on state.ProgressRow. A Boss line and the point entries under it, up to
// the next Zone, Region or Host line, list no node.
// REQUIRES: `line` is not a comment.
std::optional<std::string> ParseNodelistLine(std::string_view line,
                                             NodelistState& state,
                                             Screen& screen);

// The index record of a node address text: the numbers before the first
// ":", between it and the first "/", and after that "/", each read with
// leading blanks skipped (0 when it is not a number) and cut to its low 16
// bits.
NodeRecord RecordOfAddressText(std::string_view text);

}  // namespace postlark

#endif  // POSTLARK_NODELIST_COMPILER_H_
