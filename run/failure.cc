/*
 * Turns a run-time failure into its visible traces and an exit code. The error screen comes first,
 * so it is shown even if the report then fails. The report, or the note that one is waiting,
 * precedes the final log line.
 */
#include "run/failure.h"

#include <cstdio>

#include "platform/run_error.h"
#include "run/author_report.h"
#include "run/status_screen.h"
#include "support/text.h"

namespace postlark {
namespace {

// POSIX hosts keep only eight bits of an exit status, so 256 would read as 0, a success.
int ExitCodeOf(int error) { return error >= 1 && error <= 255 ? error : 1; }

}  // namespace

int FailureHandler(RunContext& ctx, int error, std::string_view path) {
  DrawErrorScreen(ctx.screen, error, stderr);
  // Headless (cron mails what a job writes there), standard error names
  // what failed as the log line does.
  if (!path.empty() && !ctx.screen.Interactive())
    std::fprintf(stderr, " Error Code : %d on %.*s\n", error,
                 static_cast<int>(path.size()), path.data());
  try {
    if (ErrorReportWaiting(ctx, error))
      ctx.reporter.LogLine('#', " A report of error " + NumberText(error) +
                                    " still waits in " +
                                    ctx.setup.NetmailDir +
                                    ", no other written");
    else
      ReportToAuthor(ctx, ReportKind::kErrorReport, error);
  } catch (const RunError& e) {
    std::fprintf(stderr, "Runtime error %d%s%s\n", e.dos_error,
                 e.path.empty() ? "" : " on ", e.path.c_str());
    // Returning here skips the "!" log line below.
    return ExitCodeOf(e.dos_error);
  }
  std::string on = path.empty() ? "" : " on " + std::string(path);
  ctx.reporter.LogLine('!', " Error Code : " + NumberText(error) + on);
  return ExitCodeOf(error);
}

}  // namespace postlark
