#include "run/failure.h"

#include <cstdio>

#include "platform/run_error.h"
#include "run/author_report.h"
#include "run/status_screen.h"
#include "support/text.h"

namespace postlark {
namespace {

int ExitCodeOf(int error) { return error >= 1 && error <= 255 ? error : 1; }

}  // namespace

int FailureHandler(RunContext& ctx, int error) {
  DrawErrorScreen(ctx.screen, error, stderr);
  try {
    ReportToAuthor(ctx, ReportKind::kErrorReport, error);
  } catch (const RunError& e) {
    std::fprintf(stderr, "Runtime error %d%s%s\n", e.dos_error,
                 e.path.empty() ? "" : " on ", e.path.c_str());
    return ExitCodeOf(e.dos_error);
  }
  ctx.reporter.LogLine('!', " Error Code : " + NumberText(error));
  return ExitCodeOf(error);
}

}  // namespace postlark
