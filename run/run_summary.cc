/*
 * Builds the closing text purely from the figures handed in; it prints nothing itself.
 */
#include "run/run_summary.h"

#include "support/text.h"

namespace postlark {

std::string RunSummaryText(const RunSummary& s) {
  const CommitCounts& c = s.committed;
  // Zero counts are written out too, so the layout keeps its three lines.
  return "Postlark 1.05: Scanned " + NumberText(s.scanned) + " NetMails\n" +
         " Packed " + NumberText(c.packed) + ", bounced " +
         NumberText(c.bounced) + ", attached " + NumberText(c.attached) +
         ", requested " + NumberText(c.requested) + "\n" +
         " Errors and warnings (\"!\" lines) in " + s.log_file + ": " +
         NumberText(s.error_lines) + "\n";
}

}  // namespace postlark
