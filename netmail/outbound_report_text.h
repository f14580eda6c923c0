// The two text forms of an outbound report (netmail/outbound_report.h): a
// table for a terminal, one block per node within 80 columns (but for long
// paths), and a form for scripts, one tab-separated line per node in a
// fixed order under a header line naming the fields. Names, lines and
// texts from the disk are written with each control character as "?", so
// that none carries a terminal escape to the screen or a tab or line end
// into a script's fields.
#ifndef POSTLARK_NETMAIL_OUTBOUND_REPORT_TEXT_H_
#define POSTLARK_NETMAIL_OUTBOUND_REPORT_TEXT_H_

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "netmail/outbound_report.h"
#include "platform/clock.h"

namespace postlark {

// How many days mail may wait before its node counts as not collecting,
// unless the sysop says otherwise.
constexpr int kDefaultCollectDays = 7;

// The terminal form at `now` (`local` its local time): a heading with the
// root, the main zone, the time and the counts, then for each node its
// address and folder (from the root's parent), "NOT COLLECTING" when its
// mail has waited longer than `days` days, and a line for its mail, each
// flavour that has files, each request, missing line, orphan, flow file
// not read, and its busy flag.
std::string OutboundReportText(const OutboundReport& report,
                               const LocalTime& local, std::time_t now,
                               int days);

// The machine form at `now`: the header line of field names, then one
// line per node, fields separated by one tab, no padding; "-" where a
// value is absent. The fields, in this order:
//   address         zone:net/node.point
//   folder          full path of the folder with the node's files
//   oldest_age      seconds the oldest mail has waited, "-" for no mail
//   not_collecting  1 when oldest_age is over `days` days, else 0
//   mail_bytes      bytes of the packets and of the files flow files list
//   <flavour>_packet_bytes, <flavour>_files, <flavour>_file_bytes
//                   for crash, immediate, direct, normal and hold: bytes
//                   of its packets ("-" for none), number and bytes of
//                   the files its flow files list ("-" for no flow file)
//   requests, request_bytes    request files and their bytes
//   missing         flow-file lines whose file is not there
//   orphans, orphan_bytes      mail files no flow-file line names
//   empty_packets   packets of 0 bytes
//   not_plain       flow files not read: links, not ordinary files
//   unreadable      flow files the host refused to read
//   busy            "-" no flag, "alive" or "dead" (the process it
//                   names), "unknown" (it names none)
//   busy_pid, busy_program     as the flag says, "-" when it does not
std::string OutboundReportMachine(const OutboundReport& report, std::time_t now,
                                  int days);

// `text` with each control character as "?", as both forms write what
// comes from the disk.
std::string PrintableText(std::string_view text);

// An age for the terminal: "9d 3h" from a day on, "5h 20m" from an hour
// on, else "12m" (whole minutes, "0m" under one).
std::string AgeText(int64_t seconds);

}  // namespace postlark

#endif  // POSTLARK_NETMAIL_OUTBOUND_REPORT_TEXT_H_
