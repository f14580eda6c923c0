#include "netmail/packing.h"

#include "config/route_table.h"
#include "msgbase/address.h"
#include "msgbase/control_lines.h"
#include "msgbase/message_copy.h"
#include "msgbase/msg_files.h"
#include "msgbase/stored_message.h"
#include "netmail/attach_scan.h"
#include "netmail/busy_flag.h"
#include "netmail/busy_flag_set.h"
#include "netmail/outbound_names.h"
#include "netmail/pack_journal.h"
#include "netmail/packet_writer.h"
#include "platform/run_error.h"
#include "support/file_utils.h"
#include "support/text.h"

namespace postlark {
namespace {

void Report(RunContext& ctx, const std::string& text) {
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

}  // namespace

void ReadFlagWords(RunContext& ctx, const std::string& flags_text,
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

PackAddresses ChoosePacketTarget(RunContext& ctx, const std::string& intl,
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
  ctx.PacketPassword = "        ";
  // One look at the routing table for both questions.
  const std::vector<RouteRecord>& routes = RunRoutes(ctx);
  if (!flags.DIR && !flags.Crash && !flags.IMM && !own_node)
    if (auto match = FindRouteIn(routes, dest_text)) {
      a.target = match->via;
      ctx.PacketPassword = match->password;
    }
  // Mail that goes straight to a Via node of the table (crash, direct,
  // immediate) carries that entry's password too: the node checks it on
  // every packet from us, and refuses the whole packet without it.
  if (ctx.PacketPassword == "        ")
    if (auto pw = ViaPasswordIn(routes, a.target)) ctx.PacketPassword = *pw;
  return a;
}

void ReportTarget(RunContext& ctx, const PackAddresses& a) {
  Report(ctx, " To   : " + FullAddressText(a.destination));
  Report(ctx, " Via  : " + FullAddressText(a.target));
}

void LogCannotCopy(RunContext& ctx, const std::string& msg_path) {
  ctx.reporter.LogLine('!', "Cannot copy " + BaseName(msg_path) + " into " +
                                ctx.setup.BadNetmailDir +
                                ", it stays in NetMail");
}

bool PlanBadNetmailCopy(RunContext& ctx, const std::string& msg_path,
                        const MsgFlags& flags, std::string* copy_path,
                        bool* move_later) {
  copy_path->clear();
  if (flags.KillSent) return true;
  const std::string& bad = ctx.setup.BadNetmailDir;
  // A setting of just the separator means that no bad/sent directory is
  // configured: the copy would land in the root of the disk.
  if (NoDirectoryConfigured(bad)) {
    ctx.reporter.LogLine('!', "No BadNetmail directory configured, " +
                                  BaseName(msg_path) + " stays in NetMail");
    return false;
  }
  // On one file system the message goes by a rename once it is packed:
  // the same bytes under the same number, without a copy written, and it
  // leaves NetMail and reaches the bad folder in one step.
  // A pass asks once: its messages all come from NetmailDir. Once it knows
  // that they go by a rename, the folder is not looked at again here: the
  // move makes it again if it has gone meanwhile.
  std::optional<bool> asked;
  std::optional<bool>& by_rename =
      ctx.busy_flags ? ctx.pass_moves_by_rename : asked;
  if (!(move_later && by_rename.value_or(false)))
    MakeDirectoryIfMissing(ctx.fs, bad);
  if (move_later && !by_rename)
    by_rename = MoveByRename(ctx.fs, DirName(HostPath(msg_path)), bad);
  if (move_later && *by_rename) {
    *move_later = true;
    return true;
  }
  if (!ctx.fs.IsDirectory(StripTrailingBackslash(bad))) {
    LogCannotCopy(ctx, msg_path);
    return false;
  }
  *copy_path = NextCopyPath(ctx.fs, ctx.msg_numbers, bad);
  return true;
}

bool MakeBadNetmailCopy(RunContext& ctx, const std::string& msg_path,
                        const std::string& copy_path) {
  auto bytes = ctx.fs.TryReadFile(msg_path);
  if (bytes && WriteMessageAs(ctx.fs, ctx.msg_numbers, *bytes,
                              ctx.setup.BadNetmailDir, copy_path))
    return true;
  LogCannotCopy(ctx, msg_path);
  return false;
}

namespace {

// What the message `number`, which stays in NetMail, added to the node's
// files (`packet` first) goes again, by its `journal` entry: the next run
// sends it, once.
void TakeBackMessage(RunContext& ctx, uint32_t number,
                     const std::string& packet, const JournalEntry& journal) {
  if (ctx.busy_flags) ctx.busy_flags->ForgetPacket(packet);
  std::string undone = UndoJournalEntry(ctx.fs, journal);
  if (!undone.empty())
    ctx.reporter.LogLine('!', NumberText(number) + ".MSG not sent" + undone);
  ClearJournal(ctx);
}

// After the append of a message whose `journal` entry names `packet`
// failed: a full disk, say. The node's files go back to what they were
// and the copy goes, so the message is sent once when the run is
// repeated.
void UndoFailedAppend(RunContext& ctx, const std::string& packet,
                      const JournalEntry& journal) {
  if (ctx.busy_flags) ctx.busy_flags->ForgetPacket(packet);
  try {
    UndoJournalEntry(ctx.fs, journal);
    ClearJournal(ctx);
  } catch (const RunError&) {
    // The journal stays for the next run to settle.
  }
}

// The end of a move into BadNetmailDir begun with StartMessageMove; false
// when the message stays in NetMail. Throws RunError as Remove does.
bool FinishRetire(RunContext& ctx, const std::string& msg_path,
                  const MessageMove& move) {
  std::optional<std::string> target;
  bool renamed = false;
  try {
    target = FinishMessageMove(ctx.fs, ctx.msg_numbers, move, &renamed);
  } catch (const RunError&) {
    // The folder went away meanwhile and cannot be made again.
  }
  if (!target) {
    LogCannotCopy(ctx, msg_path);
    return false;
  }
  if (renamed) return true;
  try {
    ctx.fs.Remove(msg_path);
  } catch (const RunError&) {
    // NetMail was made read-only since the check: the message stays, and
    // so must its copy not, or the next run, which sends the message
    // again, would put a second one beside it.
    ctx.fs.TryRemove(*target);
    throw;
  }
  return true;
}

// After the packet is complete: deletes the message, with the "Moving
// Sent" lines when it was copied; with `move_later`, moves it into
// BadNetmailDir instead (a copy when the rename is refused; a "!" line,
// and the message stays, when that fails too). False iff the message
// stayed: its packet must then be cut back. `disk_name` is the message
// file's name as its folder has it. Within the scan pass a rename into
// BadNetmailDir may go on while the next message is read: it is left to
// FinishPendingRetire, with `packet` and `journal` for taking the message
// back when it cannot leave.
bool RetireMessage(RunContext& ctx, uint32_t number,
                   const std::string& msg_path, const MsgFlags& flags,
                   bool move_later, const std::string& disk_name,
                   const std::string& packet, const JournalEntry& journal) {
  // A removal needs no sync of its own: the journal is emptied after it,
  // and a file system that keeps the emptying keeps the removal too.
  // It may go on while the next message is read: it is complete before
  // the next change, the next journal entry first of all, so the entry
  // that names this message is not written over before it has left.
  if (flags.KillSent) {
    ctx.fs.RemoveSoon(msg_path);
    return true;
  }
  ctx.reporter.LogLine('*', "Moving Sent " + NumberText(number) + ".MSG");
  if (!move_later) {
    ctx.fs.Remove(msg_path);
  } else {
    // Written out with the line above, before the rename is made: the
    // move all but surely succeeds (the folder takes new names, and a
    // number taken meanwhile gets the next one); should it fail, the "!"
    // lines follow.
    ctx.reporter.LogLine(':', " - ");
    MessageMove move;
    try {
      move = StartMessageMove(ctx.fs, ctx.msg_numbers, msg_path,
                              JoinPath(DirName(HostPath(msg_path)), disk_name),
                              ctx.setup.BadNetmailDir);
    } catch (const RunError&) {
      // The folder went away meanwhile and cannot be made again.
      LogCannotCopy(ctx, msg_path);
      return false;
    }
    if (move.under_way && ctx.busy_flags) {
      ctx.pending_retire = [&ctx, number, msg_path, packet, journal, move] {
        if (!FinishRetire(ctx, msg_path, move))
          TakeBackMessage(ctx, number, packet, journal);
      };
      return true;
    }
    return FinishRetire(ctx, msg_path, move);
  }
  ctx.reporter.LogLine(':', " - ");
  return true;
}

}  // namespace

void SetDamagedPacketAside(RunContext& ctx, const std::string& packet) {
  std::string why;
  if (CheckPacket(ctx.fs, packet, &why) != PacketState::kDamaged) return;
  std::string aside = SetPacketAside(ctx.fs, packet);
  std::string text = "Packet " + packet + " " + why + ", renamed to " +
                     BaseName(aside) + "; the mail goes into a fresh packet";
  ctx.reporter.StatusLine(" " + text);
  ctx.reporter.LogLine('!', text);
}

void PackToNode(RunContext& ctx, StoredMessage& msg, const std::string& intl,
                const std::string& fmpt, const std::string& topt,
                const MsgFlags& flags, const NodeWriter& before,
                const NodeWriter& after, bool grows_flow,
                const NodeWriter& report) {
  uint32_t number = msg.number();
  std::string msg_path = MsgFilePath(msg.directory(), number);
  // The file as the message was loaded from it: nothing below changes
  // NetMail before the message leaves.
  std::optional<DirEntry> message = msg.entry();
  if (!message) message = ctx.fs.Stat(msg_path);
  // A message that could not leave NetMail afterwards would be packed
  // again by every later run: the run fails here, before the packet.
  ctx.fs.CheckRemovable(msg_path, message ? &*message : nullptr);
  bool move_later = false;
  PackAddresses a = ChoosePacketTarget(ctx, intl, fmpt, topt, flags);
  ReportTarget(ctx, a);
  // A node held since an earlier message of the pass keeps its names.
  std::string paths_key = FullAddressText(a.target);
  if (flags.Crash) paths_key += 'C';
  if (flags.IMM) paths_key += 'I';
  if (flags.DIR) paths_key += 'D';
  const OutboundPaths* kept =
      ctx.busy_flags ? ctx.busy_flags->KeptPaths(paths_key) : nullptr;
  OutboundPaths looked_up;
  if (!kept) {
    looked_up = OutboundNames(ctx.fs, ctx.setup.OutboundDir, ctx.MainZone,
                              a.target, flags.Crash, flags.IMM, flags.DIR);
    // A zone's or a point's folder: its flags and packets made ahead too
    // (not in a folder refused below: nothing is made through its link).
    if (!looked_up.refused) ctx.fs.MakeFilesAhead(DirName(looked_up.packet));
  }
  const OutboundPaths& paths = kept ? *kept : looked_up;
  if (paths.refused) {
    std::string refused = paths.refused_folder +
                          " is a symbolic link, netmail " +
                          NumberText(number) + ".MSG left in NetMail";
    ctx.reporter.StatusLine(" " + refused);
    ctx.reporter.LogLine('!', refused);
    return;
  }
  // Within a pass the pass's set holds the flag to the pass's end.
  std::optional<BusyFlag> own_flag;
  std::string shown_flag;
  bool taken;
  if (ctx.busy_flags) {
    taken = ctx.busy_flags->Take(paths.busy_flag, &shown_flag) ==
            BusyResult::kTaken;
    if (taken && !kept) ctx.busy_flags->KeepPaths(paths_key, paths);
  } else {
    own_flag.emplace(ctx.fs, ctx.clock, ctx.reporter, paths.busy_flag);
    taken = own_flag->Take() == BusyResult::kTaken;
    shown_flag = own_flag->shown_path();
  }
  if (!taken) {
    // On the status lines too, as the sweep does: a cron run's output
    // otherwise ends the message at its " Via  : " line.
    std::string busy_text =
        BusyNodeText(shown_flag, "netmail " + NumberText(number) + ".MSG");
    ctx.reporter.StatusLine(" " + busy_text);
    ctx.reporter.LogLine('!', busy_text);
    return;
  }
  std::string copy;
  if (!message || !PlanBadNetmailCopy(ctx, msg_path, flags, &copy, &move_later))
    return;
  // The message before has left, or been taken back, before this one's
  // node files are looked at; one whose packet's write is still under
  // way, before the journal entry, unless this message goes into the same
  // packet.
  if (ctx.pending_retire_packet.empty() ||
      ctx.pending_retire_packet == paths.packet)
    ctx.FinishPendingRetire();
  // A packet this pass appended to is checked once: while the pass holds
  // the node's flag, one found at the size its last append left is that
  // sound packet still. The append's handle, when kept, is asked (the
  // file it has open is the packet, unless it was removed meanwhile);
  // else the packet is looked up.
  const BusyFlagSet::KeptPacket* left =
      ctx.busy_flags ? ctx.busy_flags->FindKeptPacket(paths.packet) : nullptr;
  std::unique_ptr<FileHandle> packet_file;
  std::optional<DirEntry> packet_entry;
  if (left && left->file) {
    packet_file = ctx.busy_flags->TakePacketFile(paths.packet);
    packet_entry = packet_file->Stat();
    if (packet_entry && packet_entry->links == 0) packet_entry.reset();
  } else {
    packet_entry = ctx.fs.Stat(paths.packet);
  }
  const bool as_left = left && packet_entry && !packet_entry->IsDirectory() &&
                       packet_entry->size == left->size &&
                       packet_entry->inode == left->inode &&
                       packet_entry->device == left->device;
  const int64_t kept_size = as_left ? left->size : -1;
  if (!as_left) {
    packet_file.reset();
    if (ctx.busy_flags) ctx.busy_flags->ForgetPacket(paths.packet);
    SetDamagedPacketAside(ctx, paths.packet);
    packet_entry = ctx.fs.Stat(paths.packet);
  }
  const bool packet_there = packet_entry.has_value();
  const int64_t packet_size = packet_entry ? packet_entry->size : -1;
  std::vector<std::string> grown = {paths.packet};
  if (grows_flow) grown.push_back(paths.flow);
  if (grows_flow || flags.FileRequest) grown.push_back(paths.request);
  PacketMessage packed{msg.GetFrom(), msg.GetTo(),      msg.GetSubject(),
                       a.origin,      a.destination, a.target,
                       msg.GetDateField()};
  // Without a copy to make first, the lines said of the node's files come
  // before the entry, and go out with it.
  const bool report_first = copy.empty();
  if (report && report_first) report(paths, packed, packet_there);
  // The message's bytes in the packet, made before its entry: from the
  // entry to the packet's write the removals' thread waits. A writer
  // hook that changes the message (an attach's subject) has them made
  // again.
  const uint8_t attribute = static_cast<uint8_t>(msg.Attribute() & 0xFF);
  std::string made = PacketMessageBytes(ctx, attribute, packed, msg.Text());
  const PacketMessage made_of = packed;
  JournalEntry journal =
      JournalFor(ctx.fs, *message, msg_path, grown, packet_size);
  journal.copy = copy;
  journal.strip_copy = ctx.strip_copy;
  WriteJournal(ctx, journal);
  // From here until the message has left, a signal keeps the node's flag:
  // the mailer must not send what the next run will cut back.
  // The message's name as the folder has it needs no lookup.
  if (ctx.busy_flags)
    ctx.busy_flags->HoldOnSignalWhile(
        paths.busy_flag, JoinPath(DirName(HostPath(msg_path)), message->name));
  if (!copy.empty() && !MakeBadNetmailCopy(ctx, msg_path, copy)) {
    ClearJournal(ctx);
    return;
  }
  if (report && !report_first) report(paths, packed, packet_there);
  // Within the pass, kill/sent mail that adds nothing else to the node's
  // files leaves its packet's write under way, and its removal after it,
  // while the next message is read: FinishPendingRetire takes the message
  // back should the write fail.
  const bool soon = ctx.busy_flags && flags.KillSent && copy.empty() &&
                    !grows_flow && !flags.FileRequest;
  try {
    before(paths, packed, packet_there);
    if (!(packed == made_of)) made.clear();
    int64_t size = AddTextToPacket(
        ctx, paths.packet, attribute, packed, msg.Text(), kept_size,
        ctx.busy_flags ? &packet_file : nullptr, soon, &made);
    if (ctx.busy_flags)
      ctx.busy_flags->KeepPacket(paths.packet, paths.busy_flag, size,
                                 std::move(packet_file),
                                 packet_entry ? &*packet_entry : nullptr);
    after(paths, packed, true);
  } catch (const RunError&) {
    UndoFailedAppend(ctx, paths.packet, journal);
    throw;
  }
  // Still under the node's flag: the mailer must not send the packet
  // before the message has left (the journal would cut back a sent one).
  if (!RetireMessage(ctx, number, msg_path, flags, move_later, message->name,
                     paths.packet, journal))
    TakeBackMessage(ctx, number, paths.packet, journal);
  if (soon) {
    ctx.pending_retire_packet = paths.packet;
    ctx.pending_retire = [&ctx, packet = paths.packet, journal] {
      try {
        ctx.fs.FinishWritesSoon();
      } catch (const RunError&) {
        // The message stayed.
        UndoFailedAppend(ctx, packet, journal);
        throw;
      }
      // A removal that fails ends the run, as one made at once does: the
      // journal, which still names the message, is settled by the next.
      ctx.fs.FinishRemoveSoon();
    };
  }
  // Otherwise the entry stays: its message has left, and settling it does
  // nothing. The next entry goes over it.
}

void PackMessage(RunContext& ctx, uint32_t number, const std::string& dir,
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
  if (flags.Sent || flags.Rcvd) return;
  if (flags.Crash) Report(ctx, " Attr => Crash ");
  if (flags.FileRequest) Report(ctx, " Attr => Freq ");
  if (flags.Private) Report(ctx, " Attr => Pvt ");
  if (flags.Local) Report(ctx, " Attr => Local ");
  // The status line is indented like the others; the log line is not.
  std::string detected = " Detected a Msg/Uns => ";
  detected += NumberText(number);
  detected += ".MSG";
  ctx.reporter.StatusLine(detected);
  ctx.reporter.LogLine(':', std::string_view(detected).substr(1));
  ReadFlagWords(ctx, flags_text, flags);
  PackToNode(
      ctx, msg, intl, fmpt, topt, flags,
      [](const OutboundPaths&, PacketMessage&, bool) {},
      [&](const OutboundPaths& paths, PacketMessage&, bool) {
        if (flags.FileRequest)
          RequestFilesOf(ctx, number, flags.Local, paths.request,
                         msg.GetSubject());
      },
      false,
      [&](const OutboundPaths& paths, PacketMessage&, bool packet_there) {
        AnnounceOutboundFile(ctx.reporter, paths.packet, packet_there);
      });
}

}  // namespace postlark
