// The end of a run through a run-time failure: the error screen, the
// report netmail to the author, the "!" log line, and the exit code.
#ifndef POSTLARK_RUN_FAILURE_H_
#define POSTLARK_RUN_FAILURE_H_

#include <string_view>

#include "run/run_context.h"

namespace postlark {

// Runs the failure handler for DOS error `error` on `path` (the file or
// folder that failed; empty when none is known) and returns the exit code:
// the error number when it lies in 1 to 255, else 1. The "!" log line names
// the path. No report is written while an earlier report of the same error
// still waits in NetmailDir. A failure while the report is written ends
// the handler at once with that failure's number.
int FailureHandler(RunContext& ctx, int error, std::string_view path = {});

}  // namespace postlark

#endif  // POSTLARK_RUN_FAILURE_H_
