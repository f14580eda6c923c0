#include "run/scan_pass.h"

#include "msgbase/control_lines.h"
#include "msgbase/message_copy.h"
#include "msgbase/message_directory.h"
#include "msgbase/stored_message.h"
#include "netmail/attach_scan.h"
#include "netmail/tracking.h"
#include "platform/run_error.h"
#include "run/operations.h"
#include "run/status_screen.h"
#include "support/file_utils.h"
#include "support/text.h"

namespace postlark {
namespace {

// The destination node text: the INTL text up to its first blank, empty
// when it holds none.
std::string DestinationText(const std::string& intl) {
  size_t blank = intl.find(' ');
  return blank == std::string::npos ? "" : intl.substr(0, blank);
}

// The message number of a file name: the name up to its first "." read as
// a decimal number; 0 when it does not read as one.
uint32_t NumberOfName(const std::string& name) {
  auto n = ReadNumber(name.substr(0, name.find('.')));
  return n && *n > 0 && *n <= UINT32_MAX ? static_cast<uint32_t>(*n) : 0;
}

bool IsPlainMessageName(const std::string& name, uint32_t number) {
  return UpperText(name) == NumberText(number) + ".MSG";
}

void StripCopy(RunContext& ctx, const std::string& name, const MsgInfo& info) {
  Reporter& r = ctx.reporter;
  const std::string& bad = ctx.setup.BadNetmailDir;
  r.LogLine('@', "Stripping " + name);
  r.LogLine('@', "From : " + info.From);
  r.LogLine('@', "To   : " + info.To);
  r.LogLine('@', "Subj : " + info.Subject);
  // A failed copy is not reported and changes nothing.
  CopyMessageInto(ctx.fs, ctx.msg_numbers, ctx.setup.NetmailDir + name, bad);
  r.LogLine('@', " - ");
}

void MoveSent(RunContext& ctx, const std::string& name) {
  Reporter& r = ctx.reporter;
  const std::string& bad = ctx.setup.BadNetmailDir;
  r.LogLine('*', "Moving " + name + " in Sent directory...");
  r.StatusLine(" Moving " + name + " in Sent directory as " +
               UpperText(bad + NextMsgNumber(ctx.fs, ctx.msg_numbers, bad) +
                         ".MSG") +
               "...");
  // A bad/sent setting of just the separator means none is configured.
  if (bad.size() == 1 && IsSeparator(bad[0])) return;
  std::string source = ctx.setup.NetmailDir + name;
  auto target = CopyMessageInto(ctx.fs, ctx.msg_numbers, source, bad);
  if (!target) {
    r.LogLine('!', "Moving " + name + " failed, it stays in NetMail");
    return;
  }
  ctx.fs.Remove(source);
  MarkMovedSent(ctx.fs, *target);
}

void MoveReceived(RunContext& ctx, const std::string& name) {
  std::string rec = ctx.options.RecDir;
  MakeDirectoryIfMissing(ctx.fs, rec);
  std::string dir = AddSeparator(rec);
  std::string source = ctx.setup.NetmailDir + name;
  std::string shown = dir + NextMsgNumber(ctx.fs, ctx.msg_numbers, dir) + ".msg";
  // The message leaves NetmailDir only when its copy is complete.
  if (CopyMessageInto(ctx.fs, ctx.msg_numbers, source, dir))
    ctx.fs.Remove(source);
  ctx.reporter.StatusLine(" Moving " + name + " in " + shown);
  ctx.reporter.LogLine('+', "Moving " + name + " in " + shown);
}

}  // namespace

bool CarriesOwnVia(std::string_view line, const OwnAddresses& addresses) {
  for (const auto& a : addresses)
    if (line.find(" on " + a + " ") != std::string_view::npos) return true;
  return false;
}

void ScanPass(RunContext& ctx) {
  const std::string& dir = ctx.setup.NetmailDir;
  const RunOptions& o = ctx.options;
  const OwnAddresses& own = ctx.setup.Addresses;
  std::vector<DirEntry> entries = ctx.fs.Find(dir + "*.msg", 0);
  ctx.ScannedCount = static_cast<int>(entries.size());
  ProgressBar bar(ctx.screen);
  bar.Start(static_cast<int>(entries.size()));
  int k = 0;
  for (const DirEntry& e : entries) {
    bar.Advance(++k);
    const std::string& name = e.name;
    uint32_t number = NumberOfName(name);
    // Operations by number reach a message only through its plain number
    // (7.msg); ABC.MSG or 007.MSG would be read as another message, so such
    // files stay where they are, untouched.
    if (number == 0 || !IsPlainMessageName(name, number)) {
      ctx.reporter.LogLine('!', name + " is not a numbered message, left alone");
      continue;
    }
    MsgInfo info = ReadMsgInfo(ctx.fs, number, dir);
    std::string path = dir + name;
    if (o.Strip && IsStripCandidate(ctx.fs, path)) StripCopy(ctx, name, info);
    if (!CarriesOwnVia(info.OurVia, own)) {
      std::string dest = DestinationText(info.Intl);
      if (!IsOwnAddress(own, dest, info.Topt))
        TrackMessage(ctx, number, dir, info.To, info.From, info.Intl,
                     info.Fmpt, info.Topt, info.Pid, info.FileAttach,
                     info.Local);
    }
    if ((info.FileAttach || info.FileRequest) && o.Scan && !info.Intl.empty()) {
      std::string dest = DestinationText(info.Intl);
      if (!IsOwnAddress(own, dest, info.Topt))
        ScanMessage(ctx, number, dir, info.Intl, info.Fmpt, info.Topt);
    }
    if (info.Sent && o.MoveSent && ctx.fs.FileExists(path)) MoveSent(ctx, name);
    if (o.Rec && ctx.fs.FileExists(path) &&
        IsMsgReceived(ctx.fs, number, dir))
      MoveReceived(ctx, name);
  }
  bar.Finish();
}

}  // namespace postlark
