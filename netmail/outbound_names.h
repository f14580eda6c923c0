// Where the mailer's outbound files of a node lie and what they are called,
// and the two edits of a flow file: appending a line and removing marked
// lines. The layout is the Binkley-style one that binkd and the Husky tools
// read: the main zone in the outbound root, other zones in "<root>.<hex>"
// beside it, points in "<node base>.pnt". Every name made here is lower
// case; an existing file, zone or point folder of any case is used under
// the name it has on disk. Packet contents are netmail/packet_writer.h;
// node locking is netmail/busy_flag.h.
#ifndef POSTLARK_NETMAIL_OUTBOUND_NAMES_H_
#define POSTLARK_NETMAIL_OUTBOUND_NAMES_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "support/ftn_address.h"
#include "support/reporter.h"

namespace postlark {

// The outbound files of one packet target and flavour. Each path is the
// configured outbound text (separators as "/") followed by the folders and
// the name as they are on disk, or as they are to be created (lower case).
struct OutboundPaths {
  std::string packet;     // <base>.cut, .dut or .hut
  std::string flow;       // <base>.clo, .dlo or .hlo
  std::string request;    // <base>.req
  std::string busy_flag;  // <base>.bsy, the node's lock (busy_flag.h)
  // A zone or point folder on the way that is a symbolic link: nothing may
  // be written through it (it could lead anywhere). The folder's path.
  bool refused = false;
  std::string refused_folder;
  // The folders OutboundNames made for these names (the root, a zone or a
  // point folder): their names must reach the disk with the files in them.
  std::vector<std::string> made_folders;
  // Whether an entry of each name was there when the names were looked up.
  bool packet_there = false, flow_there = false, request_there = false;
};

// The flavour letter of a message: 'c' when `crash` or `imm`, else 'd' when
// `dir`, else 'h' (hold, which routed mail always is).
char FlavourLetter(bool crash, bool imm, bool dir);
// Four lower-case hex digits with leading zeros ("00fa" for 250).
std::string LowerHex4(uint16_t v);
// Net and node in hex, eight characters ("00fa0065" for 250/101).
std::string NodeBaseName(const FtnAddress& a);
// The zone folder's path text: the root as PlainFolderPath gives it (so
// "/fido/out//" and "/fido/out/." name "/fido/out" too), ".", and the zone
// in hex: the last three of its four digits, all four for
// zones above 4095 ("/fido/out.002", "/fido/out.1000"). Creates nothing.
std::string ZoneDirectoryPath(std::string_view outbound_dir, uint16_t zone);

// The outbound files of `target` for a message with the crash attribute
// `crash` and the FLAGS words IMM (`imm`) and DIR (`dir`). The main zone
// uses the root, any other zone its zone folder; a target point other than
// 0 uses its point base "<node base>.pnt/0000<point hex>" unless crash, imm
// and dir are all three set. Makes the root, the zone folder and the point
// folder when missing; a folder that cannot be made is not reported (the
// file operation that follows then fails). A zone or point folder that is a
// symbolic link is not followed: `refused` is set and nothing is made in it.
OutboundPaths OutboundNames(FileSystem& fs, std::string_view outbound_dir,
                            int16_t main_zone, const FtnAddress& target,
                            bool crash, bool imm, bool dir);

// Shows and logs ("*") that `path` is about to be extended ("Updating ") or
// created ("Creating ").
void AnnounceOutboundFile(FileSystem& fs, Reporter& reporter,
                          std::string_view path);
// The same for a file the caller has just looked at: `there` says whether
// it is there.
void AnnounceOutboundFile(Reporter& reporter, std::string_view path,
                          bool there);

// Flow-file lines: a path with an optional prefix telling the mailer what
// to do after sending it.
constexpr char kFlowDeletePrefix = '^';    // delete the file
constexpr char kFlowTruncatePrefix = '#';  // truncate it to zero length

// True iff the clean-up examines `line` (and numbers it): longer than three
// characters. Shorter lines are kept as they stand and take no mark.
bool IsExaminedFlowLine(std::string_view line);
// The lines of a flow file as written by any program (CR LF, LF or CR
// ends, a Ctrl-Z at the end), of any length and number. Throws RunError
// when the file cannot be read.
std::vector<std::string> ReadFlowLines(FileSystem& fs, std::string_view path);

// Appends `lines` to the flow or request file at `path`, each with CR LF,
// creating the file when missing. When the file's last line has no line
// end (written by another program), one is put before the new lines so
// that they do not join it. A file that ends in Ctrl-Z (a DOS program's)
// gets the new lines before its first Ctrl-Z, where every reader stops, and
// is rewritten whole for that. Throws RunError.
void AppendOutboundLines(FileSystem& fs, std::string_view path,
                         const std::vector<std::string>& lines);
// Logs "+" "Appending <line> to <flow path>" and appends `line`.
void AppendFlowLine(FileSystem& fs, Reporter& reporter,
                    std::string_view flow_path, std::string_view line);

// Rewrites the flow file without the examined lines whose mark is set:
// marks[k] belongs to the (k+1)-th examined line (IsExaminedFlowLine), in
// file order. Lines not examined, and examined lines beyond marks.size(),
// stay unchanged. Every line kept is written with CR LF; the new file is
// written beside the old one and renamed over it. Each removed line is
// logged "-" "Removing <name> from <flow path>" and shown " Removing
// <name> from <flow file name>", where name is the part of the line after
// its last separator. A file left without lines stays as an empty file.
// Throws RunError when the file cannot be read or replaced.
void RemoveFlowLines(FileSystem& fs, Reporter& reporter,
                     std::string_view flow_path,
                     const std::vector<bool>& marks);

}  // namespace postlark

#endif  // POSTLARK_NETMAIL_OUTBOUND_NAMES_H_
