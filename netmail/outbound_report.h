// A look at the mailer's outbound node by node, for the sysop: what waits
// for each node (packets and flow files by flavour, the files the flow
// files list, request files), since when, the flow-file lines whose file
// is gone, the orphan mail files /RECOVER would re-attach, and who holds
// the node's busy flag. Safe while a run or the mailer works: files are
// opened only to be read; nothing is created, renamed or removed; no busy
// flag is taken; a flow file that is a link is not read; a file that
// vanishes while the tree is read counts as never there. The text forms
// are netmail/outbound_report_text.h.
#ifndef POSTLARK_NETMAIL_OUTBOUND_REPORT_H_
#define POSTLARK_NETMAIL_OUTBOUND_REPORT_H_

#include <array>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "support/ftn_address.h"

namespace postlark {

// The flavours of the Binkley-style outbound, in the order the report
// shows them, and the first letter of their packet (".cut", ".iut",
// ".dut", ".out", ".hut") and flow-file (".clo", ".ilo", ".dlo", ".flo",
// ".hlo") extensions.
enum class Flavour { kCrash, kImmediate, kDirect, kNormal, kHold };
constexpr int kFlavourCount = 5;
// "crash", "immediate", "direct", "normal", "hold".
const char* FlavourName(Flavour flavour);

// What one flavour of a node holds.
struct FlavourFiles {
  int packets = 0;  // ".?ut" files (more than one only in other cases)
  int64_t packet_bytes = 0;
  int flow_files = 0;  // ".?lo" files read
  int listed = 0;      // files their lines list that are there
  int64_t listed_bytes = 0;
};

// A file of a node, with its size, or a flow file with a line or a reason.
struct NodeFile {
  std::string name;  // as on disk, in the node's folder
  int64_t size = 0;
  std::string text;  // the line of a missing file; why a file was not read
};

// The node's busy flag and who holds it, as the flag's first line says
// ("<pid> <program>", or the process id alone).
struct BusyHolder {
  enum class State {
    kAlive,    // the process named runs
    kDead,     // it does not
    kUnknown,  // the flag names no process: `why` says what it is
  };
  std::string name;
  State state = State::kUnknown;
  int pid = 0;
  std::string program;  // "" when the flag names none
  std::string why;      // "empty", "a folder", "a symbolic link", ...
};

struct NodeReport {
  FtnAddress address;
  std::string folder;  // full path of the folder holding its files
  std::array<FlavourFiles, kFlavourCount> flavours;
  std::vector<NodeFile> empty_packets;  // 0 bytes: no mail in them
  std::vector<NodeFile> requests;
  std::vector<NodeFile> missing;     // name: the flow file; text: the line
  std::vector<NodeFile> orphans;     // mail files no flow-file line names
  std::vector<NodeFile> not_plain;   // flow files not read; text: why
  std::vector<NodeFile> unreadable;  // flow files the host refused; text: why
  std::optional<BusyHolder> busy;
  // The change time of the oldest mail: a packet that is not empty or a
  // file a flow-file line lists. nullopt when there is none.
  std::optional<std::time_t> oldest;

  // Bytes of mail: the packets and the files the flow files list.
  int64_t MailBytes() const;
  // Age of the oldest mail at `now`, in seconds (0 for a time after
  // `now`); nullopt when there is no mail.
  std::optional<int64_t> OldestAge(std::time_t now) const;
  // True iff its oldest mail has waited longer than `days` days at `now`.
  bool NotCollecting(std::time_t now, int days) const;
};

struct OutboundReport {
  std::string root;  // the outbound root, a full path without a last "/"
  uint16_t main_zone = 0;
  // Every node with a packet, a flow file or a request file, ordered by
  // address and then folder.
  std::vector<NodeReport> nodes;
  // Folders of the tree that were not read, each with the reason: "<path>
  // is not there", "<path> is a symbolic link, not read", ...
  std::vector<std::string> notes;
};

// Reads the outbound tree of `outbound_dir` (the folders /CHKOLD and
// /RECOVER visit: the root for `main_zone`, the zone folders beside it,
// their point folders). A node is the files of one folder whose names are
// one eight-digit hex base, any case, and an extension: packets ".?ut",
// flow files ".?lo" (the five flavour letters), requests ".req", the busy
// flag ".bsy", and the mail files flow files list. A flow-file line of
// three characters or fewer, or marked sent by the mailer ("~" first), is
// passed over; any other names a file as /CHKOLD reads it, or is missing.
// Orphans are found as /RECOVER finds them, for a node with a flow file
// read. A flow file that is a symbolic link or has a second name, or is not
// an ordinary file, is not read (not_plain). A relative `outbound_dir` is
// taken from the working directory. Failures to read are reported in the
// result, never thrown; a file gone between the listing and its reading is
// passed over.
OutboundReport ReadOutboundReport(FileSystem& fs, std::string_view outbound_dir,
                                  int16_t main_zone);

}  // namespace postlark

#endif  // POSTLARK_NETMAIL_OUTBOUND_REPORT_H_
