#include "run/scan_pass.h"

#include <unordered_map>

#include "msgbase/control_lines.h"
#include "msgbase/message_directory.h"
#include "msgbase/message_read.h"
#include "msgbase/msg_files.h"
#include "msgbase/msg_header.h"
#include "msgbase/stored_message.h"
#include "netmail/attach_scan.h"
#include "netmail/commit_batch.h"
#include "netmail/packing.h"
#include "netmail/tracking.h"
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
uint32_t NumberOfName(std::string_view name) {
  auto n = ReadNumber(name.substr(0, name.find('.')));
  return n && *n > 0 && *n <= UINT32_MAX ? static_cast<uint32_t>(*n) : 0;
}

bool IsPlainMessageName(std::string_view name, uint32_t number) {
  return UpperText(name) == NumberText(number) + ".MSG";
}

// For each number of the listing, the name any lookup by that number
// finds: "<n>.msg" as spelled, else the first in byte order of its
// spellings in other cases. Made from the one listing of the pass.
std::unordered_map<uint32_t, std::string_view> NamesByNumber(
    const NameList& entries) {
  std::unordered_map<uint32_t, std::string_view> chosen;
  for (NameList::Entry e : entries) {
    uint32_t number = NumberOfName(e.name);
    if (number == 0 || !IsPlainMessageName(e.name, number)) continue;
    auto [it, added] = chosen.emplace(number, e.name);
    if (added || it->second == MsgFileName(number)) continue;
    if (e.name == MsgFileName(number) || e.name < it->second)
      it->second = e.name;
  }
  return chosen;
}

// Reads the listed file `name` for the pass; false, with a "!" line where
// the sysop must know, when the pass leaves it as it is. The operations by
// number reach a message only as "<number>.msg" in any case, the exact
// spelling first; ABC.MSG or 007.MSG, or 7.MSG beside 7.msg, would be read
// as another message, so such files stay where they are, untouched. A file
// that has gone since the listing is passed over without a word; one that
// cannot be read is left as it is rather than read as empty (and perhaps
// packed or moved as such). A file with a second name in the folder would
// be packed under each name: packing deletes or moves the name it works
// on, and the file stays unsent under the other. So a symbolic link, and a
// file with more than one name, stay as they are.
bool ReadForPass(RunContext& ctx, const std::string& dir,
                 std::string_view name, uint32_t number,
                 const std::unordered_map<uint32_t, std::string_view>& chosen,
                 MessageFile* file) {
  Reporter& r = ctx.reporter;
  const std::string shown(name);
  if (number == 0 || !IsPlainMessageName(name, number)) {
    r.LogLine('!', shown + " is not a numbered message, left alone");
    return false;
  }
  auto it = chosen.find(number);
  if (it != chosen.end() && it->second != name) {
    r.LogLine('!', shown + " has the number of " + std::string(it->second) +
                       ", left alone");
    return false;
  }
  int error = 0;
  switch (ReadMessageFile(ctx.fs, dir, name, file, &error)) {
    case ReadOutcome::kRead:
      break;
    case ReadOutcome::kGone:
    case ReadOutcome::kNotPlain:
      return false;
    case ReadOutcome::kLink:
      r.LogLine('!', shown + " is a symbolic link, left alone");
      return false;
    case ReadOutcome::kFailed:
      r.LogLine('!', "Cannot read " + shown + " (error " + NumberText(error) +
                         "), left alone");
      return false;
  }
  if (file->entry.links > 1) {
    r.LogLine('!', shown + " has " + NumberText(file->entry.links) +
                       " names (hard links), left alone");
    return false;
  }
  return true;
}

// True iff the attribute byte of the message (byte 186 of its file) says
// it is in transit with kill/sent or private or both: 0xA1, 0xA0 or 0x21.
bool IsStripCandidate(const MessageFile& file) {
  if (file.bytes.size() <= kMsgAttributeOffset) return false;
  unsigned char byte =
      static_cast<unsigned char>(file.bytes[kMsgAttributeOffset]);
  return byte == 0xA1 || byte == 0xA0 || byte == 0x21;
}

// /STRIP: a copy of the message into BadNetmailDir; the message stays. A
// bad/sent setting of just the separator means none is configured: no copy
// is made (not one into the root of the file system).
void StripCopy(RunContext& ctx, CommitBatch& batch, const StoredMessage& msg,
               const std::string& name, const MsgInfo& info,
               MessageCommit& commit) {
  Reporter& r = ctx.reporter;
  const std::string& bad = ctx.setup.BadNetmailDir;
  r.LogLine('@', "Stripping " + name);
  r.LogLine('@', "From : " + info.From);
  r.LogLine('@', "To   : " + info.To);
  r.LogLine('@', "Subj : " + info.Subject);
  if (!NoDirectoryConfigured(bad)) {
    batch.MakeFolder(bad);
    commit.files.push_back(
        CopyOfMessage(ctx, batch, msg, commit.path, AddBackslash(bad)));
  }
  r.LogLine('@', " - ");
}

// /MOVESNT: the sent message into BadNetmailDir, marked (attribute byte
// 0x0A) where it lands. With a bad/sent setting of just the separator the
// lines are said and the message stays.
void MoveSent(RunContext& ctx, CommitBatch& batch, const StoredMessage& msg,
              const std::string& name, MessageCommit& commit) {
  Reporter& r = ctx.reporter;
  const std::string& bad = ctx.setup.BadNetmailDir;
  r.LogLine('*', "Moving " + name + " in Sent directory...");
  if (NoDirectoryConfigured(bad)) {
    r.StatusLine(" Moving " + name + " in Sent directory as " + bad +
                 NextMsgNumber(ctx.fs, bad) + ".msg" + "...");
    return;
  }
  batch.MakeFolder(bad);
  LeaveInto(ctx, batch, msg, AddBackslash(bad), true, commit);
  const uint32_t number = commit.leaving == Leaving::kMoveInto
                              ? commit.into_number
                              : commit.files.back().number;
  r.StatusLine(" Moving " + name + " in Sent directory as " + bad +
               NumberText(number) + ".msg" + "...");
}

// /MOVESNT: a message addressed to this system was received, not sent,
// even when the tosser that brought it in marked it sent (crashmail does);
// it stays for the sysop to read.
void MoveSentUnlessOurs(RunContext& ctx, CommitBatch& batch,
                        const StoredMessage& msg, const std::string& name,
                        const MsgInfo& info, MessageCommit& commit) {
  if (IsOwnAddress(ctx.setup.Addresses, DestinationText(info.Intl),
                   info.Topt)) {
    std::string text =
        "Leaving " + name + " in NetMail: it is addressed to this system";
    ctx.reporter.StatusLine(" " + text);
    ctx.reporter.LogLine(':', text);
    return;
  }
  MoveSent(ctx, batch, msg, name, commit);
}

// REC=: the received message into the REC= folder, made when missing.
void MoveReceived(RunContext& ctx, CommitBatch& batch, const StoredMessage& msg,
                  const std::string& name, MessageCommit& commit) {
  const std::string rec = ctx.options.RecDir;
  batch.MakeFolder(rec);
  const std::string rec_dir = AddBackslash(rec);
  LeaveInto(ctx, batch, msg, rec_dir, false, commit);
  const uint32_t number = commit.leaving == Leaving::kMoveInto
                              ? commit.into_number
                              : commit.files.back().number;
  const std::string shown = rec_dir + NumberText(number) + ".msg";
  ctx.reporter.StatusLine(" Moving " + name + " in " + shown);
  ctx.reporter.LogLine('+', "Moving " + name + " in " + shown);
}

// The steps of the pass for one message, in their fixed order, into its
// commit. A step that makes the message leave NetMail ends its steps.
void MessageSteps(RunContext& ctx, CommitBatch& batch, StoredMessage& msg,
                  const MessageFile& file, const MsgInfo& info,
                  MessageCommit& commit) {
  const RunOptions& o = ctx.options;
  const OwnAddresses& own = ctx.setup.Addresses;
  if (o.Strip && IsStripCandidate(file))
    StripCopy(ctx, batch, msg, file.name, info, commit);
  if (!CarriesOwnVia(info.OurVia, own)) {
    std::string dest = DestinationText(info.Intl);
    if (!IsOwnAddress(own, dest, info.Topt))
      TrackMessage(ctx, batch, msg, commit, info);
  }
  if ((info.FileAttach || info.FileRequest) && o.Scan && !info.Intl.empty() &&
      !commit.Leaves()) {
    std::string dest = DestinationText(info.Intl);
    if (!IsOwnAddress(own, dest, info.Topt))
      ScanMessage(ctx, batch, msg, commit, info.Intl, info.Fmpt, info.Topt);
  }
  if (info.Sent && o.MoveSent && !commit.Leaves())
    MoveSentUnlessOurs(ctx, batch, msg, file.name, info, commit);
  if (o.Rec && !commit.Leaves() && msg.IsReceived())
    MoveReceived(ctx, batch, msg, file.name, commit);
}

}  // namespace

bool CarriesOwnVia(std::string_view line, const OwnAddresses& addresses) {
  // Each " on " of the line, against every address: " on <a> ".
  for (size_t on = line.find(" on "); on != std::string_view::npos;
       on = line.find(" on ", on + 1)) {
    std::string_view after = line.substr(on + 4);
    for (const auto& a : addresses)
      if (after.size() > a.size() && after.starts_with(a) &&
          after[a.size()] == ' ')
        return true;
  }
  return false;
}

void ScanPass(RunContext& ctx) {
  const std::string dir = AddBackslash(ctx.setup.NetmailDir);
  // The one listing of the pass: each message is opened when the pass
  // comes to it, under the name listed.
  NameList entries = ctx.fs.FindNames(dir + "*.msg", 0);
  const auto chosen = NamesByNumber(entries);
  ctx.ScannedCount = static_cast<int>(entries.size());
  ProgressBar bar(ctx.screen);
  bar.Start(static_cast<int>(entries.size()));
  // A message's log lines go out with its batch, before what the batch
  // writes (and at once, for a "!" line). Its status lines go out with
  // those of the messages after it, at the screen's pace (Screen::Update):
  // one write per message would cost as much as its packet.
  struct PassEnd {
    RunContext& ctx;
    ~PassEnd() {
      ctx.screen.HoldEcho(false);
      ctx.reporter.HoldLog(false);
    }
  } pass_end{ctx};
  ctx.screen.HoldEcho(true);
  ctx.reporter.HoldLog(true);
  CommitBatch batch(ctx);
  int k = 0;
  for (NameList::Entry listed : entries) {
    bar.Advance(++k);
    const uint32_t number = NumberOfName(listed.name);
    MessageFile file;
    if (!ReadForPass(ctx, dir, listed.name, number, chosen, &file)) continue;
    StoredMessage msg(ctx.fs);
    msg.LoadFile(file, number);
    MsgInfo info = ReadMsgInfo(msg, static_cast<uint16_t>(ctx.MainZone));
    MessageCommit commit;
    commit.path = file.path();
    commit.entry = file.entry;
    MessageSteps(ctx, batch, msg, file, info, commit);
    if (commit.Leaves() || commit.node || !commit.files.empty())
      batch.Add(std::move(commit));
    if (batch.Full()) batch.Commit();
  }
  // The last batch, then every node's flag given back.
  batch.Finish();
  ctx.Committed = batch.counts();
  bar.Finish();
}

}  // namespace postlark
