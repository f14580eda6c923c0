// The main sequence's operations that live in other subsystems.
#include "msgbase/message_directory.h"
#include "run/author_report.h"
#include "run/operations.h"

namespace postlark {

void FirstRunNotice(RunContext& ctx) { WriteFirstRunNotice(ctx); }

void RenumberMessages(RunContext& ctx, const std::string& dir) {
  RenumberMessages(ctx.fs, ctx.screen, dir);
}

}  // namespace postlark
