// The few lines that a run on a terminal leaves there when it ends, under
// the cleared screen: what the scan pass found and carried out, and how
// many errors and warnings went into the log. A run without a terminal
// leaves none: its status lines are on standard output already.
#ifndef POSTLARK_RUN_RUN_SUMMARY_H_
#define POSTLARK_RUN_RUN_SUMMARY_H_

#include <string>

#include "netmail/commit_batch.h"

namespace postlark {

struct RunSummary {
  int scanned = 0;  // ScannedCount
  CommitCounts committed;
  int error_lines = 0;   // "!" lines of the run
  std::string log_file;  // as the run wrote it
};

// The lines of `summary`, each ending in "\n":
//   Postlark 1.05: Scanned 120 NetMails
//    Packed 117, bounced 2, attached 1, requested 0
//    Errors and warnings ("!" lines) in /home/fido/PLK.LOG: 3
std::string RunSummaryText(const RunSummary& summary);

}  // namespace postlark

#endif  // POSTLARK_RUN_RUN_SUMMARY_H_
