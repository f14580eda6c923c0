// The run context: every process-wide value of one run, made by main and
// passed by reference to the operations that need them. Nothing else is
// global. The netmail operations take the part they share
// (netmail/netmail_context.h); the run adds what only the main sequence
// keeps.
#ifndef POSTLARK_RUN_RUN_CONTEXT_H_
#define POSTLARK_RUN_RUN_CONTEXT_H_

#include "netmail/commit_batch.h"
#include "netmail/netmail_context.h"

namespace postlark {

struct RunContext : NetmailContext {
  using NetmailContext::NetmailContext;

  // The number of messages the scan pass found.
  int ScannedCount = 0;
  // What the scan pass's commits carried out.
  CommitCounts Committed;
};

}  // namespace postlark

#endif  // POSTLARK_RUN_RUN_CONTEXT_H_
