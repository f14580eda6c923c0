#include "netmail/attach_scan.h"

#include <algorithm>

#include "msgbase/control_lines.h"
#include "msgbase/stored_message.h"
#include "netmail/outbound_names.h"
#include "netmail/packet_writer.h"
#include "netmail/packing.h"
#include "platform/host.h"
#include "support/file_utils.h"
#include "support/text.h"

namespace postlark {
namespace {

constexpr size_t kFlowWordMax = 255;
constexpr size_t kRequestWordMax = 144;
// A subject word beginning with "!" is the password of the file named
// before it.
constexpr char kRequestPasswordMark = '!';

void Report(NetmailContext& ctx, const std::string& text) {
  ctx.reporter.StatusLine(text);
  ctx.reporter.LogLine(':', text);
}

std::string Cut(const std::string& word, size_t max) {
  return word.size() > max ? word.substr(0, max) : word;
}

// Whether the attach word names an ordinary file inside InboundDir: a
// path given without "..", found on disk below the configured inbound,
// symbolic links followed on both sides.
bool IsInboundFile(NetmailContext& ctx, const std::string& word) {
  const std::string& inbound = ctx.setup.InboundDir;
  if (NoDirectoryConfigured(inbound)) return false;
  size_t start = 0;
  for (size_t i = 0; i <= word.size(); ++i) {
    if (i < word.size() && !IsSeparator(word[i])) continue;
    if (word.compare(start, i - start, "..") == 0 && i - start == 2)
      return false;
    start = i + 1;
  }
  // Real paths: a symbolic link under the inbound (or an inbound reached
  // through one) counts where it leads, so that a link to a file outside
  // is refused like the file itself.
  auto dir = ctx.fs.RealPath(StripTrailingBackslash(inbound));
  auto file = ctx.fs.RealPath(word);
  if (!dir || !file || !ctx.fs.FileExists(*file)) return false;
  return file->size() > dir->size() + 1 &&
         file->compare(0, dir->size(), *dir) == 0 &&
         IsSeparator((*file)[dir->size()]);
}

// The words of an attach subject that may go into the flow file. A
// message written here (Local) attaches what its author named. One that
// came from elsewhere and passes through attaches only files that arrived
// with it, in InboundDir: its subject is outside input, and a flow line
// sends the file it names (and with KFS deletes it after sending).
// A bare file name, the way a sender's packer leaves the subject of an
// attach (and the way this system packs its own), names the file as it
// arrived in InboundDir.
std::string InTransitPath(NetmailContext& ctx, const std::string& word) {
  const std::string& inbound = ctx.setup.InboundDir;
  if (NoDirectoryConfigured(inbound) ||
      std::any_of(word.begin(), word.end(), IsSeparator))
    return word;
  return JoinPath(StripTrailingBackslash(HostPath(inbound)), word);
}

std::string AttachableWords(NetmailContext& ctx, const std::string& name,
                            const std::string& subject, bool local) {
  if (local) return subject;
  std::string out;
  for (const auto& word : SplitBlanks(subject)) {
    const std::string path = InTransitPath(ctx, word);
    if (IsInboundFile(ctx, path)) {
      if (!out.empty()) out += ' ';
      out += path;
      continue;
    }
    const std::string text = word + " of " + name +
                             " in transit is not in the inbound, not "
                             "attached";
    ctx.reporter.StatusLine(" " + text);
    ctx.reporter.LogLine('!', text);
  }
  return out;
}

// A word of an attach written here that names no file the mailer can
// send (a missing file, a folder, a name with a blank cut in two by the
// subject's split) is still listed, but the sysop is told: the mailer
// skips such a line and drops the flow file after the session, while the
// message arrives naming a file that never comes.
void WarnUnsendable(NetmailContext& ctx, const std::string& name,
                    const std::string& words) {
  for (const auto& word : SplitBlanks(words)) {
    std::string path = FlowFilePathOf(ctx, word);
    if (ctx.fs.FileExists(path)) continue;
    const std::string text =
        path + " of " + name + " " +
        (ctx.fs.IsDirectory(path) ? "is a directory" : "does not exist") +
        ", the mailer will not send it";
    ctx.reporter.StatusLine(" " + text);
    ctx.reporter.LogLine('!', text);
  }
}

}  // namespace

std::string FlowFilePathOf(NetmailContext& ctx, const std::string& word) {
  std::string path = AbsolutePathFrom(ctx.StartDir, HostPath(word));
  auto on_disk = ctx.fs.Resolve(path);
  return on_disk ? *on_disk : path;
}

std::string AttachLines(NetmailContext& ctx, const std::string& subject,
                        bool kfs, bool tfs) {
  std::string lines;
  for (const auto& word : SplitBlanks(subject)) {
    // The word is what the limit is for: a path cut short would name
    // another file, which the mailer sends (and with "^" deletes).
    std::string line = FlowFilePathOf(ctx, Cut(word, kFlowWordMax));
    if (kfs)
      lines += kFlowDeletePrefix;
    else if (tfs)
      lines += kFlowTruncatePrefix;
    lines += line;
    lines += "\r\n";
  }
  return lines;
}

std::string RequestLines(NetmailContext& ctx, const std::string& subject) {
  std::vector<std::string> lines, shown;
  for (const auto& word : SplitBlanks(subject)) {
    std::string cut = Cut(word, kRequestWordMax);
    const bool password = cut[0] == kRequestPasswordMark;
    const std::string masked =
        password ? std::string(1, kRequestPasswordMark) + "********" : cut;
    if (password && !lines.empty()) {
      lines.back() += ' ' + cut;
      shown.back() += ' ' + masked;
      continue;
    }
    lines.push_back(cut);
    shown.push_back(masked);
  }
  for (const auto& name : shown) {
    ctx.reporter.StatusLine(" F'req(ing) : " + name);
    ctx.reporter.LogLine('*', "F'req(ing) : " + name);
  }
  std::string out;
  for (const auto& line : lines) out += line + "\r\n";
  return out;
}

std::string RequestLinesOf(NetmailContext& ctx, const std::string& name,
                           bool local, const std::string& subject) {
  if (local) return RequestLines(ctx, subject);
  const std::string text =
      "File request " + name + " in transit, nothing requested";
  ctx.reporter.StatusLine(" " + text);
  ctx.reporter.LogLine('!', text);
  return "";
}

std::string RewrittenSubject(FileSystem& fs, const std::string& subject) {
  std::string out;
  for (const auto& word : SplitBlanks(subject)) {
    if (!out.empty()) out += ' ';
    auto on_disk = fs.Resolve(word);
    out += Cut(BaseName(on_disk ? *on_disk : word), kRequestWordMax);
  }
  return out;
}

void ScanMessage(NetmailContext& ctx, CommitBatch& batch, StoredMessage& msg,
                 MessageCommit& commit, const std::string& intl,
                 const std::string& fmpt, const std::string& topt) {
  // Named as it is on disk.
  const std::string name = BaseName(commit.path);
  MsgFlags flags;
  std::string flags_text = MsgFlagsAndText(msg, flags);
  std::string detected = "Detected a Msg/Attach => " + name;
  ctx.reporter.StatusLine(" " + detected);
  ctx.reporter.LogLine('*', detected);
  ReadFlagWords(ctx, flags_text, flags);
  if (flags.Crash) Report(ctx, " Attr => Crash ");
  if (flags.Rcvd) Report(ctx, " Attr => Rcvd  SKIPPING!");
  if (flags.FileRequest) Report(ctx, " Attr => Freq ");
  if (flags.Sent) Report(ctx, " Attr => Sent... SKIPPING!");
  if (flags.Private) Report(ctx, " Attr => Pvt ");
  if (flags.Local) Report(ctx, " Attr => Local ");
  if (flags.Sent || flags.Rcvd) return;

  PackToNode(
      ctx, batch, msg, commit, intl, fmpt, topt, flags,
      [&](NodeFiles& node, PacketMessage& packed, MessageCommit& c) {
        if (!flags.FileRequest)
          AnnounceOutboundFile(ctx.reporter, node.paths.flow,
                               node.FlowThere(ctx.fs));
        AnnounceOutboundFile(ctx.reporter, node.paths.packet,
                             node.PacketThere());
        if (flags.FileRequest) {
          c.request_lines +=
              RequestLinesOf(ctx, name, flags.Local, msg.GetSubject());
        } else {
          std::string words =
              AttachableWords(ctx, name, packed.subject, flags.Local);
          if (flags.Local) WarnUnsendable(ctx, name, words);
          c.flow_lines += AttachLines(ctx, words, flags.KFS, flags.TFS);
          node.FlowGrows();
          packed.subject = RewrittenSubject(ctx.fs, words);
        }
      });
}

}  // namespace postlark
