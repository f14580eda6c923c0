// The operations the main sequence dispatches to, each working on the run
// context. Those of other subsystems are called through here so that the
// sequence reads as one list.
#ifndef POSTLARK_RUN_OPERATIONS_H_
#define POSTLARK_RUN_OPERATIONS_H_

#include <string>

#include "run/run_context.h"

namespace postlark {

// The first-run notice: once per installation, guarded by postlark.dat.
void FirstRunNotice(RunContext& ctx);
// One pass over the netmail directory with the selected per-message
// operations; sets ScannedCount and Committed.
void ScanPass(RunContext& ctx);
// Renumbers the messages of `dir` 1, 2, 3 and so on. Renames the host
// refused are told in a "!" line; the DOS error of the first is returned
// (0 when none was refused).
int RenumberMessages(RunContext& ctx, const std::string& dir);

}  // namespace postlark

#endif  // POSTLARK_RUN_OPERATIONS_H_
