#include "netmail/tracking.h"

#include "msgbase/address.h"
#include "msgbase/composer.h"
#include "msgbase/msg_files.h"
#include "msgbase/msg_header.h"
#include "netmail/packing.h"
#include "platform/run_error.h"
#include "support/file_utils.h"
#include "support/text.h"

namespace postlark {
namespace {

constexpr size_t kQuoteLimit = 8000;
const std::string kCR = "\r";
const std::string kFF = "\xFF";

// N characters "=" and "-" alternating, beginning and ending with "=".
std::string Separator(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += i % 2 == 0 ? '=' : '-';
  return s;
}

std::string Rule() { return std::string(71, '-') + kCR; }

void Report(NetmailContext& ctx, char mark, const std::string& status,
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

std::string NotifyText(const NetmailContext& ctx, const std::string& name,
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

std::string BounceText(const NetmailContext& ctx, const StoredMessage& msg,
                       BounceCase c) {
  std::string text = BounceHead(c) + kCR + ctx.setup.NodelistsChecked + kCR +
                     Rule() + " From   : " + msg.GetFrom() + kCR +
                     " To     : " + msg.GetTo() + kCR +
                     " Subj   : " + msg.GetSubject() + kCR + Rule();
  std::string_view bytes = msg.FileBytes();
  if (bytes.size() > kMsgHeaderSize) AppendQuote(text, bytes.substr(kMsgHeaderSize));
  text += BounceTail(ctx.setup.SysopName);
  if (c == BounceCase::kSenderUnlisted) text += kCR;
  return text;
}

NodeLookup FindNode(NetmailContext& ctx, const FtnAddress& first,
                    const FtnAddress& second) {
  return FindNode(ctx.fs, ctx.reporter, ctx.node_index, ctx.setup.NodelistDir,
                  &ctx.options.Track, first, second);
}

namespace {

// The bounce of `msg` to `name` at `to` (point from `point_text`) and the
// operator's notice, as new netmail of its commit, and the message into
// BadNetmailDir. False, with a "!" line, when no BadNetmailDir is
// configured or it cannot be made: the message then stays, unbounced.
bool Bounce(NetmailContext& ctx, CommitBatch& batch, StoredMessage& msg,
            MessageCommit& commit, BounceCase c, const FtnAddress& to,
            const std::string& name, const std::string& intl,
            const std::string& point_text) {
  const std::string& bad = ctx.setup.BadNetmailDir;
  // Without a bad/sent directory the copy would land in the root of the
  // disk: the message stays, unbounced.
  if (NoDirectoryConfigured(bad)) {
    ctx.reporter.LogLine('!', "No BadNetmail directory configured, " +
                                  BaseName(commit.path) + " stays in NetMail");
    return false;
  }
  const bool sender = c == BounceCase::kSenderUnlisted;
  ctx.reporter.StatusLine(sender ? "  Stripping BAD msg..."
                                 : "  Stripping msg...");
  ctx.reporter.LogLine(':', sender ? "Stripping BadMsg..." : "Stripping msg...");
  const std::string text = BounceText(ctx, msg, c);
  if (!ctx.fs.IsDirectory(StripTrailingBackslash(bad))) {
    LogCannotCopy(ctx, commit.path);
    return false;
  }
  LeaveInto(ctx, batch, msg, AddBackslash(bad), false, commit);
  // Named as it is on disk.
  const std::string& path = commit.path;
  Report(ctx, '*', " Moving " + path + " in badmsg",
         "Moving " + path + " in badmsg");

  FtnAddress bounce = to;
  auto point = ReadNumber(point_text);
  bounce.point = point ? static_cast<uint16_t>(*point & 0xFFFF) : 0;
  const std::string netmail = AddBackslash(ctx.setup.NetmailDir);
  // A composed message is never numbered 1 (the highest number there, at
  // least 1, plus 1).
  NewMessageFile bounced;
  bounced.dir = netmail;
  bounced.number = batch.ReserveNumber(netmail, 2);
  std::string writing = "Writing " + MsgFileName(bounced.number) + " to " +
                        name + " " + FullAddressText(bounce);
  Report(ctx, ':', " " + writing, writing);
  SelectOriginForZone(ctx.origin, ctx.setup.Addresses,
                      static_cast<int16_t>(bounce.zone));
  std::string subject = "Msg Bounced on " + ctx.setup.SystemName;
  bounced.bytes = ComposeNetmailBytes(ctx.fs, ctx.clock, bounce,
                                      ctx.origin.address, "Postlark", name,
                                      subject, text, ctx.origin.text,
                                      ctx.NextMsgId());
  NewMessageFile notice;
  notice.dir = netmail;
  notice.number = batch.ReserveNumber(netmail, 2);
  notice.bytes = ComposeNetmailBytes(
      ctx.fs, ctx.clock, ctx.origin.address, ctx.origin.address, "Postlark",
      ctx.setup.SysopName, subject,
      NotifyText(ctx, name, intl, bounce, point_text), ctx.origin.text,
      ctx.NextMsgId());
  commit.files.push_back(std::move(bounced));
  commit.files.push_back(std::move(notice));
  commit.bounced = true;
  return true;
}

}  // namespace

void TrackMessage(NetmailContext& ctx, CommitBatch& batch, StoredMessage& msg,
                  MessageCommit& commit, const MsgInfo& info) {
  // Named as it is on disk.
  const std::string name = BaseName(commit.path);
  const std::string& intl = info.Intl;
  if (intl.empty() || UpperText(info.From) == "ARCMAIL") return;
  size_t blank = intl.find(' ');
  std::string dest_text = intl.substr(0, blank);
  std::string orig_text =
      blank == std::string::npos ? "" : intl.substr(blank + 1);
  FtnAddress origin = ParseNodeAddress(orig_text);
  FtnAddress destination = ParseNodeAddress(dest_text);

  if (ctx.options.Track) {
    std::string tracking = " Tracking " + name;
    Report(ctx, ':', tracking, tracking);
    NodeLookup listed = FindNode(ctx, origin, destination);
    if (info.Local) {
      // Written here: never bounced, and no error; it is packed all the
      // same, so an unlisted destination is worth a word.
      std::string skip = name + " Local message, skip!";
      Report(ctx, ':', " " + skip, skip);
      if (!listed.second_listed) {
        std::string unlisted = "Destination " + FormatAddress(destination) +
                               " of " + name + " is not in the nodelist";
        Report(ctx, '!', " " + unlisted, unlisted);
      }
    } else if (ctx.stale_index &&
               (!listed.first_listed || !listed.second_listed)) {
      // An old index lacks the nodes listed since: the message goes on as
      // if listed.
      std::string ends =
          !listed.first_listed
              ? "Sender " + FormatAddress(origin) +
                    (listed.second_listed
                         ? ""
                         : " and destination " + FormatAddress(destination))
              : "Destination " + FormatAddress(destination);
      std::string kept =
          name + " " + ends + " not in the old nodelist, not bounced";
      Report(ctx, ':', " " + kept, kept);
    } else if (!listed.first_listed || !listed.second_listed) {
      AskCreateDirectory(ctx.fs, ctx.screen, ctx.reporter,
                         ctx.setup.BadNetmailDir);
      batch.NoteFolderMade(ctx.setup.BadNetmailDir);
      // A message that cannot go into BadNetmailDir is held in NetmailDir:
      // it is neither bounced nor packed on to its unlisted peer.
      if (!listed.first_listed)
        Bounce(ctx, batch, msg, commit, BounceCase::kSenderUnlisted,
               destination, info.To, intl, info.Topt);
      else
        Bounce(ctx, batch, msg, commit, BounceCase::kDestinationUnlisted,
               origin, info.From, intl, info.Fmpt);
      return;
    }
  }
  if (ctx.options.Pack && !info.FileAttach && !intl.empty() &&
      !IsOwnAddress(ctx.setup.Addresses, dest_text, info.Topt))
    PackMessage(ctx, batch, msg, commit, intl, info.Fmpt, info.Topt);
}

}  // namespace postlark
