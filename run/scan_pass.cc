#include "run/scan_pass.h"

#include "msgbase/control_lines.h"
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
  std::string target = bad + NextMsgNumber(ctx, bad) + ".msg";
  // A failed copy is not reported and changes nothing.
  if (CopyFile(ctx.fs, ctx.setup.NetmailDir + name, target))
    NoteNewMessage(ctx, bad, target);
  else
    ctx.fs.TryRemove(target);
  r.LogLine('@', " - ");
}

void MoveSent(RunContext& ctx, const std::string& name) {
  Reporter& r = ctx.reporter;
  const std::string& bad = ctx.setup.BadNetmailDir;
  r.LogLine('*', "Moving " + name + " in Sent directory...");
  std::string target = bad + NextMsgNumber(ctx, bad) + ".msg";
  r.StatusLine(" Moving " + name + " in Sent directory as " +
               UpperText(target) + "...");
  // A bad/sent setting of just the separator means none is configured.
  if (bad.size() == 1 && IsSeparator(bad[0])) return;
  if (MoveFile(ctx.fs, ctx.setup.NetmailDir + name, target)) {
    NoteNewMessage(ctx, bad, target);
    MarkMovedSent(ctx.fs, target);
  } else {
    r.LogLine('!', "Moving " + name + " failed, it stays in NetMail");
  }
}

void MoveReceived(RunContext& ctx, const std::string& name) {
  std::string rec = ctx.options.RecDir;
  MakeDirectoryIfMissing(ctx.fs, rec);
  std::string dir = AddSeparator(rec);
  std::string target = dir + NextMsgNumber(ctx, dir) + ".msg";
  std::string source = ctx.setup.NetmailDir + name;
  if (CopyFile(ctx.fs, source, target)) {
    NoteNewMessage(ctx, dir, target);
    ctx.fs.Remove(source);
  } else {
    ctx.fs.TryRemove(target);
  }
  ctx.reporter.StatusLine(" Moving " + name + " in " + target);
  ctx.reporter.LogLine('+', "Moving " + name + " in " + target);
}

}  // namespace

bool CarriesOwnVia(std::string_view line, const OwnAddresses& addresses) {
  for (const auto& a : addresses)
    if (line.find(" on " + a + " ") != std::string_view::npos) return true;
  return false;
}

bool MoveFile(FileSystem& fs, std::string_view from, std::string_view to) {
  if (!fs.FileExists(from)) return false;
  if (!CopyFile(fs, from, to)) {
    fs.TryRemove(to);
    return false;
  }
  fs.Remove(from);
  return true;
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
