#include "netmail/packing.h"

#include "config/route_table.h"
#include "msgbase/address.h"
#include "msgbase/control_lines.h"
#include "msgbase/msg_files.h"
#include "msgbase/msg_header.h"
#include "netmail/attach_scan.h"
#include "netmail/busy_flag.h"
#include "netmail/packet_text.h"
#include "platform/run_error.h"
#include "support/crc32c.h"
#include "support/file_utils.h"
#include "support/text.h"

namespace postlark {
namespace {

constexpr char kNoPassword[] = "        ";

void Report(NetmailContext& ctx, const std::string& text) {
  ctx.reporter.StatusLine(text);
  ctx.reporter.LogLine(':', text);
}

std::string FirstWord(const std::string& intl) {
  return intl.substr(0, intl.find(' '));
}

std::string SecondWord(const std::string& intl) {
  size_t blank = intl.find(' ');
  return blank == std::string::npos ? "" : intl.substr(blank + 1);
}

uint16_t PointOf(const std::string& text) {
  auto v = ReadNumber(text);
  return v ? static_cast<uint16_t>(*v & 0xFFFF) : 0;
}

// The bytes the message adds to its packet, its text taken from memory, or
// for a text too long to hold, read from its file (once here, to know its
// length, last byte and checksum, and again when the commit writes it).
PacketBytes PacketBytesOf(NetmailContext& ctx, const StoredMessage& msg,
                          const std::string& path, const PacketMessage& packed) {
  const LocalTime now = ctx.clock.Now();
  const uint8_t attribute = static_cast<uint8_t>(msg.Attribute() & 0xFF);
  PacketBytes bytes;
  if (msg.TextInMemory()) {
    bytes.head = PackedMessageBytes(ctx.setup, now, attribute, packed,
                                    msg.Text());
    return bytes;
  }
  bytes.head = PackedMessageHead(now, attribute, packed);
  bytes.text_file = path;
  uint32_t crc = Crc32c(0, bytes.head);
  auto file = ctx.fs.Open(path, OpenMode::kRead);
  PacketTextStream stream;
  std::string piece(64 * 1024, '\0'), carried;
  int64_t at = kMsgHeaderSize;
  char last = 0;
  for (;;) {
    size_t n = file->ReadAt(at, piece.data(), piece.size());
    std::string_view got(piece.data(), n);
    size_t nul = got.find('\0');
    if (nul != std::string_view::npos) got = got.substr(0, nul);
    carried.clear();
    stream.Add(got, carried);
    crc = Crc32c(crc, carried);
    bytes.carried += static_cast<int64_t>(carried.size());
    if (!carried.empty()) last = carried.back();
    at += static_cast<int64_t>(got.size());
    if (nul != std::string_view::npos || n < piece.size()) break;
  }
  bytes.text_end = at;
  bytes.tail = PackedMessageTail(ctx.setup, now, packed, bytes.carried == 0,
                                 last);
  bytes.crc = Crc32c(crc, bytes.tail);
  return bytes;
}

}  // namespace

void ReadFlagWords(NetmailContext& ctx, const std::string& flags_text,
                   MsgFlags& flags) {
  const struct {
    const char* word;
    bool MsgFlags::*entry;
    const char* text;
  } kWords[] = {
      {"IMM", &MsgFlags::IMM, " Attr => Immediate"},
      {"KFS", &MsgFlags::KFS, " Attr => Kill FSent"},
      {"TFS", &MsgFlags::TFS, " Attr => Trunc FSent"},
      {"DIR", &MsgFlags::DIR, " Attr => Direct"},
  };
  for (const auto& w : kWords) {
    if (flags_text.find(w.word) == std::string::npos) continue;
    flags.*w.entry = true;
    Report(ctx, w.text);
  }
}

PackAddresses ChoosePacketTarget(NetmailContext& ctx, const std::string& intl,
                                 const std::string& fmpt,
                                 const std::string& topt,
                                 const MsgFlags& flags) {
  PackAddresses a;
  std::string dest_text = FirstWord(intl);
  a.destination = ParseNodeAddress(dest_text);
  a.destination.point = PointOf(topt);
  a.origin = ParseNodeAddress(SecondWord(intl));
  a.origin.point = PointOf(fmpt);
  a.target = a.destination;
  bool own_node = IsOwnNode(ctx.setup.Addresses, dest_text);
  if ((flags.Crash || flags.DIR) && !own_node) a.target.point = 0;
  const std::vector<RouteRecord>& routes = ctx.Routes();
  if (!flags.DIR && !flags.Crash && !flags.IMM && !own_node)
    if (auto match = FindRouteIn(routes, dest_text)) {
      a.target = match->via;
      a.password = match->password;
    }
  // Mail that goes straight to a Via node of the table (crash, direct,
  // immediate) carries that entry's password too: the node checks it on
  // every packet from us, and refuses the whole packet without it.
  if (a.password == kNoPassword)
    if (auto pw = ViaPasswordIn(routes, a.target)) a.password = *pw;
  return a;
}

void ReportTarget(NetmailContext& ctx, const PackAddresses& a) {
  Report(ctx, " To   : " + FullAddressText(a.destination));
  Report(ctx, " Via  : " + FullAddressText(a.target));
}

void LogCannotCopy(NetmailContext& ctx, const std::string& msg_path) {
  ctx.reporter.LogLine('!', "Cannot copy " + BaseName(msg_path) + " into " +
                                ctx.setup.BadNetmailDir +
                                ", it stays in NetMail");
}

NewMessageFile CopyOfMessage(NetmailContext& ctx, CommitBatch& batch,
                             const StoredMessage& msg, const std::string& path,
                             const std::string& dir, bool mark_sent) {
  NewMessageFile copy;
  copy.dir = dir;
  copy.number = batch.ReserveNumber(dir);
  copy.copy = true;
  if (msg.FileWhole()) {
    copy.bytes = std::string(msg.FileBytes());
    if (mark_sent && copy.bytes.size() > kMsgAttributeOffset)
      copy.bytes[kMsgAttributeOffset] = 0x0A;
    return copy;
  }
  // Too long to hold: the commit copies the file, whose checksum is
  // worked out here, the mark taken into account.
  copy.copy_of = path;
  copy.mark_sent = mark_sent;
  auto file = ctx.fs.Open(path, OpenMode::kRead);
  std::string piece(64 * 1024, '\0');
  int64_t at = 0;
  while (size_t n = file->ReadAt(at, piece.data(), piece.size())) {
    if (mark_sent && at <= int64_t{kMsgAttributeOffset} &&
        at + static_cast<int64_t>(n) > int64_t{kMsgAttributeOffset})
      piece[kMsgAttributeOffset - static_cast<size_t>(at)] = 0x0A;
    copy.crc = Crc32c(copy.crc, std::string_view(piece).substr(0, n));
    at += static_cast<int64_t>(n);
  }
  copy.size = at;
  return copy;
}

void LeaveInto(NetmailContext& ctx, CommitBatch& batch,
               const StoredMessage& msg, const std::string& dir,
               bool mark_sent, MessageCommit& commit) {
  // On one file system the message goes by a rename: the same bytes under
  // the same number, without a copy written, and it leaves NetMail and
  // reaches the folder in one step.
  if (batch.MovesByRename(msg.directory(), dir)) {
    commit.leaving = Leaving::kMoveInto;
    commit.into_dir = dir;
    commit.into_number = batch.ReserveNumber(dir);
    commit.mark_sent = mark_sent;
    return;
  }
  commit.files.push_back(
      CopyOfMessage(ctx, batch, msg, commit.path, dir, mark_sent));
  commit.leaving = Leaving::kRemove;
  // The copy is marked: a settle that takes it back knows it so.
  commit.mark_sent = mark_sent;
}

void PackToNode(NetmailContext& ctx, CommitBatch& batch, StoredMessage& msg,
                MessageCommit& commit, const std::string& intl,
                const std::string& fmpt, const std::string& topt,
                const MsgFlags& flags, const NodeWriter& writer) {
  const std::string name = BaseName(commit.path);  // as it is on disk
  const std::string what = "netmail " + name;
  PackAddresses a = ChoosePacketTarget(ctx, intl, fmpt, topt, flags);
  ReportTarget(ctx, a);
  const OutboundPaths& paths =
      batch.Names(a.target, flags.Crash, flags.IMM, flags.DIR);
  if (paths.refused) {
    std::string refused = paths.refused_folder + " is a symbolic link, " +
                          what + " left in NetMail";
    ctx.reporter.StatusLine(" " + refused);
    ctx.reporter.LogLine('!', refused);
    return;
  }
  NodeFiles* node = batch.Node(paths, what);
  if (!node) return;
  const std::string& bad = ctx.setup.BadNetmailDir;
  if (!flags.KillSent) {
    // A setting of just the separator means that no bad/sent directory is
    // configured: the copy would land in the root of the disk.
    if (NoDirectoryConfigured(bad)) {
      ctx.reporter.LogLine('!', "No BadNetmail directory configured, " +
                                    BaseName(commit.path) +
                                    " stays in NetMail");
      return;
    }
    batch.MakeFolder(bad);
    if (!ctx.fs.IsDirectory(StripTrailingBackslash(bad))) {
      LogCannotCopy(ctx, commit.path);
      return;
    }
  }
  PacketMessage packed{msg.GetFrom(), msg.GetTo(),      msg.GetSubject(),
                       a.origin,      a.destination, a.target,
                       msg.GetDateField()};
  writer(*node, packed, commit);
  if (node->packet_size < 0 && node->new_header.empty())
    node->new_header = PacketHeaderBytes(
        PacketOrigin(ctx.setup.Addresses, a.origin, a.target), a.target,
        ctx.clock.Now(), a.password);
  commit.node = node;
  commit.packet = PacketBytesOf(ctx, msg, commit.path, packed);
  if (flags.KillSent) {
    commit.leaving = Leaving::kRemove;
    return;
  }
  ctx.reporter.LogLine('*', "Moving Sent " + name);
  LeaveInto(ctx, batch, msg, AddBackslash(bad), false, commit);
  ctx.reporter.LogLine(':', " - ");
}

void PackMessage(NetmailContext& ctx, CommitBatch& batch, StoredMessage& msg,
                 MessageCommit& commit, const std::string& intl,
                 const std::string& fmpt, const std::string& topt) {
  const std::string name = BaseName(commit.path);  // as it is on disk
  MsgFlags flags;
  std::string flags_text = MsgFlagsAndText(msg, flags);
  if (flags.Sent || flags.Rcvd) return;
  if (flags.Crash) Report(ctx, " Attr => Crash ");
  if (flags.FileRequest) Report(ctx, " Attr => Freq ");
  if (flags.Private) Report(ctx, " Attr => Pvt ");
  if (flags.Local) Report(ctx, " Attr => Local ");
  // The status line is indented like the others; the log line is not.
  std::string detected = " Detected a Msg/Uns => ";
  detected += name;
  ctx.reporter.StatusLine(detected);
  ctx.reporter.LogLine(':', std::string_view(detected).substr(1));
  ReadFlagWords(ctx, flags_text, flags);
  PackToNode(ctx, batch, msg, commit, intl, fmpt, topt, flags,
             [&](NodeFiles& node, PacketMessage&, MessageCommit& c) {
               AnnounceOutboundFile(ctx.reporter, node.paths.packet,
                                    node.PacketThere());
               if (flags.FileRequest)
                 c.request_lines +=
                     RequestLinesOf(ctx, name, flags.Local, msg.GetSubject());
             });
}

}  // namespace postlark
