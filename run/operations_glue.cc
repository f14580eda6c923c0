// The main sequence's operations that live in other subsystems.
#include "msgbase/message_directory.h"
#include "run/author_report.h"
#include "run/operations.h"
#include "platform/run_error.h"
#include "support/text.h"

namespace postlark {

void FirstRunNotice(RunContext& ctx) { WriteFirstRunNotice(ctx); }

int RenumberMessages(RunContext& ctx, const std::string& dir) {
  // The three arguments select the overload that works on the file system and screen, so this is
  // no recursion.
  RenumberOutcome outcome = RenumberMessages(ctx.fs, ctx.screen, dir);
  if (outcome.failed == 0) return 0;
  // One refusal reads "1 rename refused", three read "3 renames refused".
  std::string text = "Renumbering " + dir + ": " +
                     NumberText(outcome.failed) + " rename" +
                     (outcome.failed == 1 ? "" : "s") + " refused (error " +
                     NumberText(outcome.error) + "), the first of " +
                     outcome.first;
  ctx.reporter.StatusLine(" " + text);
  ctx.reporter.LogLine('!', text);
  // A refusal that carries error 0 still returns kAccessDenied, because 0 tells the caller that
  // none was refused.
  return outcome.error ? outcome.error : kAccessDenied;
}

}  // namespace postlark
