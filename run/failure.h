// The end of a run through a run-time failure: the error screen, the
// report netmail to the author, the "!" log line, and the exit code.
#ifndef POSTLARK_RUN_FAILURE_H_
#define POSTLARK_RUN_FAILURE_H_

#include "support/run_context.h"

namespace postlark {

// Runs the failure handler for DOS error `error` and returns the exit
// code: the error number when it lies in 1 to 255, else 1. A failure while
// the report is written ends the handler at once with that failure's
// number.
int FailureHandler(RunContext& ctx, int error);

}  // namespace postlark

#endif  // POSTLARK_RUN_FAILURE_H_
