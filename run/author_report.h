// The netmail the system writes to its author on its own account: the
// notice of a first run and the report of a run-time failure. The author's
// addresses are settings of this implementation, kept together here.
#ifndef POSTLARK_RUN_AUTHOR_REPORT_H_
#define POSTLARK_RUN_AUTHOR_REPORT_H_

#include <optional>

#include "support/ftn_address.h"
#include "run/run_context.h"

namespace postlark {

enum class ReportKind { kFirstRunNotice, kErrorReport };

// The author's address in one zone group (net, node and point).
struct AuthorAddress {
  uint16_t net, node, point;
};

// The own address slot (0-based) that selects the author's zone group, and
// the message's destination; nullopt when no own address is in any group.
struct AuthorTarget {
  int slot;
  FtnAddress destination;
};
std::optional<AuthorTarget> SelectAuthorTarget(const SetupRecord& setup);

// The marker line of postlark.dat: its existence means the first-run
// notice was written; its byte at offset 4 is the routing-table format flag.
extern const char kFirstRunMarker[];
// Once per installation: creates postlark.dat in StartDir and writes the
// notice. Nothing when postlark.dat exists.
void WriteFirstRunNotice(RunContext& ctx);

// True iff NetmailDir holds an unsent error report of `error` that this
// system wrote (from "Postlark" to the author, subject "Error..."): a
// failure that persists from run to run is reported once, not once a run.
// Unreadable messages count as none.
bool ErrorReportWaiting(RunContext& ctx, int error);

// Writes one message to the author into NetmailDir (nothing when no own
// address is in a zone group). Throws RunError when it cannot be written.
void ReportToAuthor(RunContext& ctx, ReportKind kind, int error);

}  // namespace postlark

#endif  // POSTLARK_RUN_AUTHOR_REPORT_H_
