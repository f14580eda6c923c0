#include "netmail/tracking.h"

#include "msgbase/address.h"
#include "msgbase/composer.h"
#include "msgbase/message_copy.h"
#include "msgbase/message_directory.h"
#include "msgbase/msg_files.h"
#include "msgbase/stored_message.h"
#include "netmail/pack_journal.h"
#include "netmail/packing.h"
#include "nodelist/lookup.h"
#include "platform/run_error.h"
#include "support/file_utils.h"
#include "support/text.h"

namespace postlark {
namespace {

constexpr char kBounceFile[] = "TMPNET.PLD";
constexpr char kNotifyFile[] = "NOTIFY.PLD";
constexpr size_t kQuoteLimit = 8000;
constexpr size_t kHeaderSize = 190;
const std::string kCR = "\r";
const std::string kFF = "\xFF";

// N characters "=" and "-" alternating, beginning and ending with "=".
std::string Separator(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += i % 2 == 0 ? '=' : '-';
  return s;
}

std::string Rule() { return std::string(71, '-') + kCR; }

void Report(RunContext& ctx, char mark, const std::string& status,
            const std::string& log) {
  ctx.reporter.StatusLine(status);
  ctx.reporter.LogLine(mark, log);
}

// The body of a stored message as the bounce quotes it: zero bytes left
// out, control-A shown as ".", appended to `out` while it is below the
// quote limit.
void AppendQuote(std::string& out, std::string_view body) {
  for (char c : body) {
    if (out.size() >= kQuoteLimit) return;
    if (c == '\0') continue;
    out += c == '\x01' ? '.' : c;
  }
}

std::string NotifyText(RunContext& ctx, const std::string& name,
                       const std::string& intl, const FtnAddress& to,
                       const std::string& point_text) {
  const SetupRecord& s = ctx.setup;
  std::vector<std::string> lines = {
      kFF,
      "Hi " + s.SysopName,
      kFF,
      "I've bounced a NetMail Message on your system... ",
      kFF,
      "From or To : " + name,
      "INTL       : " + intl,
      "From Addr. : " + NumberText(to.zone) + ":" + NumberText(to.net) + "/" +
          NumberText(to.node),
      "Point      : " + point_text,
      kFF,
      "Nodelists checked :"};
  for (const auto& seg : s.NodelistSegments)
    if (!seg.empty()) lines.push_back("#" + seg);
  lines.insert(lines.end(), {kFF, "This is UNLISTED here...", kFF,
                             "Always your, Postlark!"});
  std::string out;
  for (const auto& l : lines) out += l + "\r\n";
  return out;
}

}  // namespace

std::string BounceHead(BounceCase c) {
  if (c == BounceCase::kSenderUnlisted)
    return kCR + "Bounced Message follows" + kCR + kFF + kCR + kFF +
           "In the Nodelist Database of my System isn't listed the SENDER of "
           "this msg addressed to you :-(" +
           kCR + kFF + kCR +
           "Please, do not reply Via this system, because your NetMail will "
           "came back!" +
           kCR + kFF + kCR + Separator(53);
  return kCR + "Bounced Message follows" + kCR + kFF + kCR +
         "In the Nodelist Database of my System isn't listed the DESTINATION "
         "of your msg :-(" +
         kCR + kFF + kCR +
         "Please, check before to send again a NetMail to him..." + kCR +
         kFF + kCR + Separator(65) + kCR + kFF;
}

std::string BounceTail(const std::string& sysop) {
  return Separator(65) + kCR + kFF + kCR + " Greetings! " + sysop + kCR +
         kFF + kCR + kFF;
}

bool StripMessage(RunContext& ctx, const std::string& path, uint32_t number,
                  BounceCase c, JournalEntry* journal_out) {
  const std::string& bad = ctx.setup.BadNetmailDir;
  // Without a bad/sent directory the copy would land in the root of the
  // disk: the message stays, unbounced.
  if (NoDirectoryConfigured(bad)) {
    ctx.reporter.LogLine('!', "No BadNetmail directory configured, " +
                                  BaseName(path) + " stays in NetMail");
    return false;
  }
  std::string netmail_dir = DirName(path) + "/";
  bool sender = c == BounceCase::kSenderUnlisted;
  ctx.reporter.StatusLine(sender ? "  Stripping BAD msg..."
                                 : "  Stripping msg...");
  ctx.reporter.LogLine(':', sender ? "Stripping BadMsg..." : "Stripping msg...");

  std::string text = BounceHead(c) + kCR + ctx.setup.NodelistsChecked + kCR +
                     Rule() +
                     " From   : " + ReadMsgFrom(ctx.fs, number, netmail_dir) +
                     kCR +
                     " To     : " + ReadMsgTo(ctx.fs, number, netmail_dir) + kCR +
                     " Subj   : " + ReadMsgSubject(ctx.fs, number, netmail_dir) +
                     kCR + Rule();
  std::string message = ctx.fs.ReadFile(path);
  if (message.size() > kHeaderSize)
    AppendQuote(text, std::string_view(message).substr(kHeaderSize));
  text += BounceTail(ctx.setup.SysopName);
  if (sender) text += kCR;

  // A message that could not be deleted fails the run before its copy is
  // made, so that no run adds another.
  ctx.fs.CheckRemovable(path);
  ctx.fs.WriteFile(ctx.WorkFile(kBounceFile), text);
  // The bad copy is complete on disk before the message is deleted; a
  // copy that fails leaves the message where it is. The journal names the
  // message and its copy until it has left (after its bounce is written),
  // so that a run stopped in between is settled by the next: the copy
  // removed and the message bounced again, never lost unbounced.
  auto entry = ctx.fs.Stat(path);
  std::string copy =
      entry && !(entry->attr & kAttrDirectory) && ctx.fs.IsDirectory(bad)
          ? NextCopyPath(ctx.fs, ctx.msg_numbers, bad)
          : "";
  if (!copy.empty()) {
    JournalEntry journal = JournalFor(ctx.fs, *entry, path, {});
    journal.copy = copy;
    journal.strip_copy = ctx.strip_copy;
    WriteJournal(ctx, journal);
    if (journal_out) *journal_out = journal;
  }
  if (copy.empty() ||
      !WriteMessageAs(ctx.fs, ctx.msg_numbers, message, bad, copy)) {
    LogCannotCopy(ctx, path);
    ctx.fs.TryRemove(ctx.WorkFile(kBounceFile));
    if (!copy.empty()) ClearJournal(ctx);
    return false;
  }
  Report(ctx, '*', " Moving " + path + " in badmsg",
         "Moving " + path + " in badmsg");
  return true;
}

void RemoveStrippedMessage(RunContext& ctx, const std::string& path) {
  ctx.fs.Remove(path);
  ctx.fs.SyncDirectory(DirName(path));
  ClearJournal(ctx);
}

void WriteBounce(RunContext& ctx, const FtnAddress& to,
                 const std::string& name, const std::string& intl,
                 const std::string& point_text, JournalEntry* journal) {
  FtnAddress bounce = to;
  auto point = ReadNumber(point_text);
  bounce.point = point ? static_cast<uint16_t>(*point & 0xFFFF) : 0;
  const std::string& netmail = ctx.setup.NetmailDir;
  std::string writing = "Writing " +
                        NextMsgNumber(ctx.fs, ctx.msg_numbers, netmail) +
                        ".MSG to " +
                        name + " " + FullAddressText(bounce);
  Report(ctx, ':', " " + writing, writing);
  SelectOriginForZone(ctx.origin, ctx.setup.Addresses,
                      static_cast<int16_t>(bounce.zone));
  std::string subject = "Msg Bounced on " + ctx.setup.SystemName;
  std::string bounce_file = ctx.WorkFile(kBounceFile);
  std::string notify_file = ctx.WorkFile(kNotifyFile);
  // The message is still in NetmailDir (its copy in BadNetmailDir): a
  // bounce or notification that cannot be saved ends the run as a run-time
  // failure, and the next run settles the journal and bounces it again.
  auto composed = [&](int error) {
    if (error == 0) return;
    ctx.fs.TryRemove(bounce_file);
    ctx.fs.TryRemove(notify_file);
    throw RunError(error, netmail);
  };
  auto note = [&](const std::string& saved) {
    if (!journal || journal->message.empty() || saved.empty()) return;
    journal->written.push_back(saved);
    WriteJournal(ctx, *journal);
  };
  std::string saved;
  composed(ComposeNetmail(ctx, bounce, ctx.origin.address, "Postlark", name,
                          subject, netmail, bounce_file, ctx.origin.text,
                          &saved));
  note(saved);
  saved.clear();
  ctx.fs.WriteFile(notify_file, NotifyText(ctx, name, intl, bounce,
                                           point_text));
  composed(ComposeNetmail(ctx, ctx.origin.address, ctx.origin.address,
                          "Postlark", ctx.setup.SysopName, subject, netmail,
                          notify_file, ctx.origin.text, &saved));
  note(saved);
  ctx.fs.TryRemove(bounce_file);
  ctx.fs.TryRemove(notify_file);
}

void TrackMessage(RunContext& ctx, uint32_t number, const std::string& dir,
                  const std::string& to, const std::string& from,
                  const std::string& intl, const std::string& fmpt,
                  const std::string& topt, const std::string& /*pid*/,
                  bool file_attach, bool local) {
  std::string path = dir + NumberText(number) + ".msg";
  // Packing alone looks for the file itself (PackMessage). The scan pass
  // has just read the message when it holds that read: only a bounce then
  // looks for the file again, before it quotes it (packing stats it
  // afresh anyway).
  const bool just_read = ctx.message_read && ctx.message_read->dir == dir &&
                         MsgNumberOfName(ctx.message_read->entry.name) ==
                             std::optional<uint32_t>(number);
  if (ctx.options.Track && !just_read && !ctx.fs.FileExists(path)) return;
  if (intl.empty() || UpperText(from) == "ARCMAIL") return;
  size_t blank = intl.find(' ');
  std::string dest_text = intl.substr(0, blank);
  std::string orig_text =
      blank == std::string::npos ? "" : intl.substr(blank + 1);
  FtnAddress origin = ParseNodeAddress(orig_text);
  FtnAddress destination = ParseNodeAddress(dest_text);

  if (ctx.options.Track) {
    std::string tracking = " Tracking " + NumberText(number) + ".MSG";
    Report(ctx, ':', tracking, tracking);
    NodeLookup listed = FindNode(ctx, origin, destination);
    if (local) {
      std::string skip = NumberText(number) + ".MSG Local message, skip!";
      Report(ctx, '!', " " + skip, skip);
    } else {
      const std::string& bad = ctx.setup.BadNetmailDir;
      if (just_read && (!listed.first_listed || !listed.second_listed) &&
          !ctx.fs.FileExists(path))
        return;
      if (!listed.first_listed) {
        AskCreateDirectory(ctx.fs, ctx.screen, ctx.reporter, bad);
        // A message whose bad copy failed is held in NetmailDir: it is
        // neither bounced nor packed on to its unlisted peer.
        JournalEntry journal;
        if (!StripMessage(ctx, path, number, BounceCase::kSenderUnlisted,
                          &journal))
          return;
        WriteBounce(ctx, destination, to, intl, topt, &journal);
        RemoveStrippedMessage(ctx, path);
        // The message has left NetmailDir; its number may now be that of
        // the bounce just written, which must not be packed as if it were
        // the message, with the message's INTL, to its peer.
        return;
      }
      if (!listed.second_listed) {
        AskCreateDirectory(ctx.fs, ctx.screen, ctx.reporter, bad);
        JournalEntry journal;
        if (!StripMessage(ctx, path, number, BounceCase::kDestinationUnlisted,
                          &journal))
          return;
        WriteBounce(ctx, origin, from, intl, fmpt, &journal);
        RemoveStrippedMessage(ctx, path);
        return;  // as above
      }
    }
  }
  if (ctx.options.Pack && !file_attach && !intl.empty() &&
      !IsOwnAddress(ctx.setup.Addresses, dest_text, topt))
    PackMessage(ctx, number, dir, intl, fmpt, topt);
}

}  // namespace postlark
