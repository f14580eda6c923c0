// The one pass over the netmail directory that applies the per-message
// operations in their fixed order: /STRIP, tracking and packing, /SCAN,
// /MOVESNT and REC= (ScanPass, run/operations.h). Every "*.msg" file counts
// in ScannedCount, but a file the operations by number cannot reach as
// itself (ABC.MSG, 007.MSG, 7.MSG beside 7.msg) or that cannot be opened is
// left as it is, with a "!" line. What the operations write (packets, flow
// files, copies, moved messages) is committed in batches (CommitBatch): a
// batch whose files cannot be written is taken back whole, its messages
// left where they were, and the run ends with the error. A bad/sent
// setting of just the separator makes neither /STRIP copies nor /MOVESNT
// moves.
#ifndef POSTLARK_RUN_SCAN_PASS_H_
#define POSTLARK_RUN_SCAN_PASS_H_

#include <string_view>

#include "msgbase/address.h"
#include "run/run_context.h"

namespace postlark {

// True iff " on " followed by one of the twenty own addresses and a blank
// occurs in `line` (exact, case-sensitive).
bool CarriesOwnVia(std::string_view line, const OwnAddresses& addresses);

}  // namespace postlark

#endif  // POSTLARK_RUN_SCAN_PASS_H_
