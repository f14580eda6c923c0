// Operations whose subsystems are not part of this build yet.
#include "run/operations.h"

namespace postlark {

void FirstRunNotice(RunContext&) {}
void ScanPass(RunContext& ctx) { ctx.ScannedCount = 0; }
void SweepOutbound(RunContext&, SweepMode) {}
void RenumberMessages(RunContext&, const std::string&) {}

}  // namespace postlark

#include "run/author_report.h"

namespace postlark {
void ReportToAuthor(RunContext&, ReportKind, int) {}
}  // namespace postlark
