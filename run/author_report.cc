#include "run/author_report.h"

#include "msgbase/address.h"
#include "msgbase/composer.h"
#include "msgbase/msg_files.h"
#include "msgbase/msg_header.h"
#include "platform/run_error.h"
#include "support/text.h"

namespace postlark {
namespace {

// The author's address for each zone group, and the zones of an own
// address that select the group.
struct ZoneGroup {
  int first_zone, last_zone;
  AuthorAddress author;
};
constexpr ZoneGroup kZoneGroups[] = {
    {1, 6, {332, 504, 14}},   // FidoNet zones; the author is a point there
    {13, 13, {10, 1, 0}},
    {56, 59, {100, 3, 0}},
    {91, 91, {1, 5, 0}},
    {111, 111, {10, 20, 0}},
};

constexpr char kAuthorName[] = "wren taskel";

std::string BodyText(const SetupRecord& setup, ReportKind kind, int error) {
  const std::string ff = "\xFF";
  std::string middle =
      kind == ReportKind::kFirstRunNotice
          ? "here " + setup.SysopName + " of " + setup.SystemName +
                " is using me! :-)"
          : "here " + setup.SysopName + " of " + setup.SystemName +
                " got a Runtime Error number " + NumberText(error) + "! :-(";
  std::string ask = kind == ReportKind::kFirstRunNotice
                        ? "Send him a netmail to thanx!"
                        : "Send him a netmail to ask or explain!";
  std::string lines[] = {"hi wren!", ff,        middle,
                         ff,         ask,       ff,
                         "Regards",  "    POSTLARK 1.05"};
  std::string out;
  for (const auto& l : lines) out += l + "\r\n";
  return out;
}

}  // namespace

const char kFirstRunMarker[] = "--\"@#[ #\xF8\x87\r\n";

void WriteFirstRunNotice(RunContext& ctx) {
  std::string marker = ctx.WorkFile("postlark.dat");
  if (ctx.fs.FileExists(marker)) return;
  ctx.fs.WriteFile(marker, kFirstRunMarker);
  ReportToAuthor(ctx, ReportKind::kFirstRunNotice, 0);
}

std::optional<AuthorTarget> SelectAuthorTarget(const SetupRecord& setup) {
  for (int k = 0; k < kAddressSlots; ++k) {
    int zone = ZoneOfText(setup.Addresses[k]);
    for (const auto& g : kZoneGroups) {
      if (zone < g.first_zone || zone > g.last_zone) continue;
      FtnAddress dest{static_cast<uint16_t>(zone), g.author.net,
                      g.author.node, g.author.point};
      return AuthorTarget{k, dest};
    }
  }
  return std::nullopt;
}

bool ErrorReportWaiting(RunContext& ctx, int error) {
  const std::string& dir = ctx.setup.NetmailDir;
  const std::string line =
      "got a Runtime Error number " + NumberText(error) + "! :-(";
  for (const MsgFile& f : ListMsgFiles(ctx.fs, dir)) {
    auto bytes = ctx.fs.TryReadFile(JoinPath(dir, f.name));
    if (!bytes || bytes->size() < kMsgHeaderSize) continue;
    MsgHeader h = DecodeMsgHeader(*bytes);
    if (h.From == "Postlark" && h.To == kAuthorName && h.Subject == "Error..." &&
        !(h.Attribute & kMsgSent) &&
        bytes->find(line, kMsgHeaderSize) != std::string::npos)
      return true;
  }
  return false;
}

void ReportToAuthor(RunContext& ctx, ReportKind kind, int error) {
  auto target = SelectAuthorTarget(ctx.setup);
  // No own address in any zone group: the message would have no
  // destination, so none is written.
  if (!target) return;
  // The slot chose the zone; the system is named in it as in every
  // message it writes there.
  const std::string& slot = ctx.setup.Addresses[target->slot];
  const std::string own =
      OwnAddressForZone(ctx.setup.Addresses, target->destination.zone)
          .value_or(slot);
  FtnAddress origin = ParseFullAddress(own);
  if (kind == ReportKind::kFirstRunNotice)
    ctx.reporter.StatusLine(" Writing a MSG to wren taskel");
  ctx.reporter.LogLine('#', " Writing a MSG to wren taskel");
  int error_saving = ComposeNetmail(
      ctx.fs, ctx.clock, target->destination, origin, "Postlark", kAuthorName,
      kind == ReportKind::kFirstRunNotice ? "Thx him..." : "Error...",
      ctx.setup.NetmailDir, BodyText(ctx.setup, kind, error), own,
      ctx.NextMsgId());
  // The composer reports a message it could not save instead of throwing;
  // here that is a run-time failure, so that a failed report ends the run
  // with its own error number.
  if (error_saving != 0) throw RunError(error_saving, ctx.setup.NetmailDir);
}

}  // namespace postlark
