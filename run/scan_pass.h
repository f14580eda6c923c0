// The one pass over the netmail directory that applies the per-message
// operations in their fixed order: /STRIP, tracking and packing, /SCAN,
// /MOVESNT and REC=.
#ifndef POSTLARK_RUN_SCAN_PASS_H_
#define POSTLARK_RUN_SCAN_PASS_H_

#include <string_view>

#include "msgbase/address.h"
#include "support/run_context.h"

namespace postlark {

// True iff " on " followed by one of the twenty own addresses and a blank
// occurs in `line` (exact, case-sensitive).
bool CarriesOwnVia(std::string_view line, const OwnAddresses& addresses);

}  // namespace postlark

#endif  // POSTLARK_RUN_SCAN_PASS_H_
