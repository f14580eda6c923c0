// plkmake outbound: the outbound of the system whose SETUP.PLD lies in the
// working directory, node by node (netmail/outbound_report.h), for a
// terminal or, with --machine, for scripts. It changes nothing, so it may
// run while a run or the mailer works.
#ifndef POSTLARK_TOOLS_PLKMAKE_OUTBOUND_H_
#define POSTLARK_TOOLS_PLKMAKE_OUTBOUND_H_

#include <string>
#include <vector>

namespace postlark {

// The usage line of outbound, for plkmake's usage text.
extern const char kOutboundUsage[];

// plkmake outbound [--dir DIR] [--days N] [--machine] [--help]
// Exit 0 when the report was written (or the help asked for), 2 for bad
// options, 1 when SETUP.PLD is missing or names no outbound folder.
int OutboundCommand(const std::vector<std::string>& args);

}  // namespace postlark

#endif  // POSTLARK_TOOLS_PLKMAKE_OUTBOUND_H_
