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

void Report(RunContext& ctx, const std::string& text) {
  ctx.reporter.StatusLine(text);
  ctx.reporter.LogLine(':', text);
}

std::string Cut(const std::string& word, size_t max) {
  return word.size() > max ? word.substr(0, max) : word;
}

// Whether the attach word names an ordinary file inside InboundDir: a
// path given without "..", found on disk below the configured inbound,
// symbolic links followed on both sides.
bool IsInboundFile(RunContext& ctx, const std::string& word) {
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
std::string InTransitPath(RunContext& ctx, const std::string& word) {
  const std::string& inbound = ctx.setup.InboundDir;
  if (NoDirectoryConfigured(inbound) ||
      std::any_of(word.begin(), word.end(), IsSeparator))
    return word;
  return JoinPath(StripTrailingBackslash(HostPath(inbound)), word);
}

std::string AttachableWords(RunContext& ctx, uint32_t number,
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
    const std::string text = word + " of " + NumberText(number) +
                             ".MSG in transit is not in the inbound, not "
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
void WarnUnsendable(RunContext& ctx, uint32_t number,
                    const std::string& words) {
  for (const auto& word : SplitBlanks(words)) {
    std::string path = FlowFilePathOf(ctx, word);
    if (ctx.fs.FileExists(path)) continue;
    const std::string text =
        path + " of " + NumberText(number) + ".MSG " +
        (ctx.fs.IsDirectory(path) ? "is a directory" : "does not exist") +
        ", the mailer will not send it";
    ctx.reporter.StatusLine(" " + text);
    ctx.reporter.LogLine('!', text);
  }
}

}  // namespace

std::string FlowFilePathOf(RunContext& ctx, const std::string& word) {
  std::string path = AbsolutePathFrom(ctx.StartDir, HostPath(word));
  auto on_disk = ctx.fs.Resolve(path);
  return on_disk ? *on_disk : path;
}

void AppendAttachLines(RunContext& ctx, const std::string& flow_path,
                       const std::string& subject, bool kfs, bool tfs) {
  std::vector<std::string> lines;
  for (const auto& word : SplitBlanks(subject)) {
    // The word is what the limit is for: a path cut short would name
    // another file, which the mailer sends (and with "^" deletes).
    std::string line = FlowFilePathOf(ctx, Cut(word, kFlowWordMax));
    if (kfs)
      line = kFlowDeletePrefix + line;
    else if (tfs)
      line = kFlowTruncatePrefix + line;
    lines.push_back(line);
  }
  AppendOutboundLines(ctx.fs, flow_path, lines);
}

void AppendRequestLines(RunContext& ctx, const std::string& request_path,
                        const std::string& subject) {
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
  AppendOutboundLines(ctx.fs, request_path, lines);
  for (const auto& name : shown) {
    ctx.reporter.StatusLine(" F'req(ing) : " + name);
    ctx.reporter.LogLine('*', "F'req(ing) : " + name);
  }
}

void RequestFilesOf(RunContext& ctx, uint32_t number, bool local,
                    const std::string& request_path,
                    const std::string& subject) {
  if (local) {
    AppendRequestLines(ctx, request_path, subject);
    return;
  }
  const std::string text = "File request " + NumberText(number) +
                           ".MSG in transit, nothing requested";
  ctx.reporter.StatusLine(" " + text);
  ctx.reporter.LogLine('!', text);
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

void ScanMessage(RunContext& ctx, uint32_t number, const std::string& dir,
                 const std::string& intl, const std::string& fmpt,
                 const std::string& topt) {
  // The message is read once here (or its read by the scan pass is taken
  // while the file is unchanged); everything below works from that read.
  StoredMessage msg(ctx.fs);
  if (!msg.LoadExisting(dir, number,
                        ctx.message_read ? &*ctx.message_read : nullptr))
    return;
  MsgFlags flags;
  std::string flags_text = MsgFlagsAndText(msg, flags);
  std::string detected = "Detected a Msg/Attach => " + NumberText(number) +
                         ".MSG";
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
      ctx, msg, intl, fmpt, topt, flags,
      [&](const OutboundPaths& paths, PacketMessage& packed,
          bool packet_there) {
        if (!flags.FileRequest)
          AnnounceOutboundFile(ctx.fs, ctx.reporter, paths.flow);
        AnnounceOutboundFile(ctx.reporter, paths.packet, packet_there);
        if (flags.FileRequest) {
          RequestFilesOf(ctx, number, flags.Local, paths.request,
                         msg.GetSubject());
        } else {
          std::string words =
              AttachableWords(ctx, number, packed.subject, flags.Local);
          if (flags.Local) WarnUnsendable(ctx, number, words);
          AppendAttachLines(ctx, paths.flow, words, flags.KFS, flags.TFS);
          packed.subject = RewrittenSubject(ctx.fs, words);
        }
      },
      [](const OutboundPaths&, PacketMessage&, bool) {}, true);
}

}  // namespace postlark
