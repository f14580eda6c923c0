#include "run/scan_pass.h"

#include <chrono>

#include "msgbase/control_lines.h"
#include "msgbase/message_copy.h"
#include "msgbase/message_directory.h"
#include "msgbase/msg_files.h"
#include "msgbase/stored_message.h"
#include "netmail/attach_scan.h"
#include "netmail/busy_flag_set.h"
#include "netmail/pack_journal.h"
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
uint32_t NumberOfName(std::string_view name) {
  auto n = ReadNumber(name.substr(0, name.find('.')));
  return n && *n > 0 && *n <= UINT32_MAX ? static_cast<uint32_t>(*n) : 0;
}

bool IsPlainMessageName(const std::string& name, uint32_t number) {
  return UpperText(name) == NumberText(number) + ".MSG";
}

// A message under the name any lookup by its number finds first,
// "<number>.msg": the pass opens it as listed.
bool HasUsualName(std::string_view name, uint32_t number) {
  return number != 0 && name == MsgFileName(number);
}

// The /STRIP copy of `source` into `bad`; false when it could not be
// made. The journal names the message and the copy from before the copy
// until the message has left or the pass goes on to the next one (the
// entries of tracking and packing name the copy too): a run stopped
// before the message has left leaves no copy, and the next run strips it
// again, so that a message that leaves has one copy.
bool StripCopyInto(RunContext& ctx, const std::string& dir,
                   const std::string& name, const std::string& bad) {
  MakeDirectoryIfMissing(ctx.fs, bad);
  const std::string source = dir + name;
  auto entry = ctx.fs.Stat(source);
  std::optional<std::string> bytes;
  // The pass's read, while the file is as it was read.
  if (ctx.message_read && entry && ctx.message_read->Matches(dir, *entry))
    bytes = ctx.message_read->bytes;
  else
    bytes = ctx.fs.TryReadFile(source);
  if (!entry || !bytes) return false;
  std::string target = NextCopyPath(ctx.fs, ctx.msg_numbers, bad);
  JournalEntry journal = JournalFor(ctx.fs, *entry, source, {});
  journal.strip_copy = target;
  WriteJournal(ctx, journal);
  if (!WriteMessageAs(ctx.fs, ctx.msg_numbers, *bytes, bad, target)) {
    ClearJournal(ctx);
    return false;
  }
  ctx.strip_copy = target;
  return true;
}

void StripCopy(RunContext& ctx, const std::string& dir, const std::string& name,
               const MsgInfo& info) {
  Reporter& r = ctx.reporter;
  const std::string& bad = ctx.setup.BadNetmailDir;
  r.LogLine('@', "Stripping " + name);
  r.LogLine('@', "From : " + info.From);
  r.LogLine('@', "To   : " + info.To);
  r.LogLine('@', "Subj : " + info.Subject);
  // The message stays whatever happens to its copy. A bad/sent setting of
  // just the separator means none is configured: no copy is made (not one
  // into the root of the file system). A copy that fails is said, because
  // the mailer is about to lose the message.
  if (!NoDirectoryConfigured(bad) && !StripCopyInto(ctx, dir, name, bad))
    r.LogLine('!', "Stripping " + name + " failed, no copy made");
  r.LogLine('@', " - ");
}

void MoveSent(RunContext& ctx, const std::string& dir,
              const std::string& name) {
  Reporter& r = ctx.reporter;
  const std::string& bad = ctx.setup.BadNetmailDir;
  r.LogLine('*', "Moving " + name + " in Sent directory...");
  r.StatusLine(
      " Moving " + name + " in Sent directory as " +
      bad + NextMsgNumber(ctx.fs, ctx.msg_numbers, bad) + ".msg" +
      "...");
  if (NoDirectoryConfigured(bad)) return;
  std::string source = dir + name;
  // A message that could not be deleted fails the run before it is
  // copied, so that no run adds another copy.
  ctx.fs.CheckRemovable(source);
  // The mark goes on first, in NetMail: a run stopped after the move has
  // left the marked message in the sent folder, one stopped before it a
  // sent message that the next run moves. The journal names the message
  // and the copy meanwhile, so that a run stopped between a copy (the
  // sent folder on another file system) and the removal leaves one copy,
  // not two: the next run removes it and moves the message again.
  std::optional<unsigned char> attribute = ReadAttributeByte(ctx.fs, source);
  MarkMovedSent(ctx.fs, source);
  bool journalled = false;
  if (auto entry = ctx.fs.Stat(source)) {
    JournalEntry journal = JournalFor(ctx.fs, *entry, source, {});
    journal.copy = NextCopyPath(ctx.fs, ctx.msg_numbers, bad);
    WriteJournal(ctx, journal);
    journalled = true;
  }
  // A rename on one file system, else a copy.
  bool renamed = false;
  auto target =
      MoveMessageInto(ctx.fs, ctx.msg_numbers, source, bad, &renamed);
  if (target && !renamed) ctx.fs.Remove(source);
  if (journalled) ClearJournal(ctx);
  if (!target) {
    // The message stays as it was.
    if (attribute) WriteAttributeByte(ctx.fs, source, *attribute);
    r.LogLine('!', "Moving " + name + " failed, it stays in NetMail");
  }
}

void MoveReceived(RunContext& ctx, const std::string& dir,
                  const std::string& name) {
  std::string rec = ctx.options.RecDir;
  MakeDirectoryIfMissing(ctx.fs, rec);
  std::string rec_dir = AddBackslash(rec);
  std::string source = dir + name;
  ctx.fs.CheckRemovable(source);
  std::string shown = NextCopyPath(ctx.fs, ctx.msg_numbers, rec_dir);
  // The message leaves NetmailDir only when its copy is complete. The
  // journal names both meanwhile, so that a run stopped between the copy
  // and the removal leaves one copy, not two (the next run removes it and
  // moves the message again).
  auto entry = ctx.fs.Stat(source);
  auto bytes = ctx.fs.TryReadFile(source);
  bool copied = false;
  if (entry && bytes) {
    JournalEntry journal = JournalFor(ctx.fs, *entry, source, {});
    journal.copy = shown;
    WriteJournal(ctx, journal);
    copied = WriteMessageAs(ctx.fs, ctx.msg_numbers, *bytes, rec_dir, shown);
    if (copied) ctx.fs.Remove(source);
    ClearJournal(ctx);
  }
  ctx.reporter.StatusLine(" Moving " + name + " in " + shown);
  ctx.reporter.LogLine('+', "Moving " + name + " in " + shown);
  if (!copied)
    ctx.reporter.LogLine('!',
                         "Moving " + name + " failed, it stays in NetMail");
}

// Whether the pass may work on the listed file `name` of `dir` with
// message number `number`; says why not in a "!" line. The operations by
// number reach a message only as "<number>.msg" in any case, the exact
// spelling first; ABC.MSG or 007.MSG, or 7.MSG beside 7.msg, would be read
// as another message, so such files stay where they are, untouched. A file
// that has gone since the listing is passed over without a word; one that
// cannot be opened is left as it is rather than read as empty (and
// perhaps packed or moved as such), and the pass goes on.
bool MayWorkOn(RunContext& ctx, const std::string& dir, const std::string& name,
               uint32_t number, size_t listed_at, DirEntry* entry) {
  Reporter& r = ctx.reporter;
  if (number == 0 || !IsPlainMessageName(name, number)) {
    r.LogLine('!', name + " is not a numbered message, left alone");
    return false;
  }
  std::unique_ptr<FileHandle> file;
  std::optional<DirEntry> taken;
  // The usual spelling, "<number>.msg", is the name any lookup by number
  // finds first: the file is opened as listed, and the open's own stat
  // says what it is; or it was read so ahead of its turn.
  const bool usual_name = HasUsualName(name, number);
  std::optional<FileSystem::AheadRead> ahead;
  if (usual_name) ahead = ctx.fs.TakeReadAhead(listed_at);
  if (ahead && ahead->entry.name != name) ahead.reset();
  if (ahead) {
    taken = std::move(ahead->entry);
  } else if (!usual_name) {
    taken = ctx.fs.Stat(dir + MsgFileName(number));
    if (!taken) return false;
    if (taken->name != name) {
      r.LogLine('!',
                name + " has the number of " + taken->name + ", left alone");
      return false;
    }
  }
  if (!ahead) {
    try {
      file = ctx.fs.Open(dir + name, OpenMode::kRead);
    } catch (const RunError& e) {
      if (usual_name && e.dos_error == kFileNotFound) return false;
      r.LogLine('!', "Cannot read " + name + " (error " +
                         NumberText(e.dos_error) + "), left alone");
      return false;
    }
  }
  if (usual_name && !ahead) {
    taken = file->StatAtOpen();
    if (!taken) taken = ctx.fs.Stat(dir + name);
    if (!taken) return false;
  }
  // A file with a second name in the folder would be packed under each
  // name: packing deletes or moves the name it works on, and the file stays
  // unsent under the other. So a symbolic link, and a file with more than
  // one name, stay as they are. (A read ahead was not made through a link.)
  if (file && file->OpenedThroughLink()) {
    r.LogLine('!', name + " is a symbolic link, left alone");
    return false;
  }
  if (taken->links > 1) {
    r.LogLine('!', name + " has " + NumberText(taken->links) +
                       " names (hard links), left alone");
    return false;
  }
  *entry = *taken;
  // This read is the one the pass and the later steps of the message work
  // from, while the file stays as statted above. A read that fails after
  // the open is not kept: the message is then read again where it is
  // needed (and reads as empty, as before).
  if (ahead) {
    ctx.message_read = MessageRead{dir, *taken, std::move(ahead->bytes)};
    return true;
  }
  try {
    std::string bytes = ReadRest(*file);
    file->Close();
    ctx.message_read = MessageRead{dir, *taken, std::move(bytes)};
  } catch (const RunError&) {
  }
  return true;
}

// The zone of mail that names none: the main zone.
uint16_t OwnZone(const RunContext& ctx) {
  return static_cast<uint16_t>(ctx.MainZone);
}

// The scan's view of the message that MayWorkOn has let through, from its
// read when there is one.
MsgInfo ScannedInfo(RunContext& ctx, const std::string& dir,
                    const std::string& name, uint32_t number) {
  if (!ctx.message_read) return ReadMsgInfo(ctx.fs, number, dir, OwnZone(ctx));
  StoredMessage msg(ctx.fs);
  msg.LoadBytes(dir, number, name, ctx.message_read->bytes);
  MsgInfo info = ReadMsgInfo(msg, OwnZone(ctx));
  ctx.message_read->flags_text = info.Flags;
  return info;
}

// /MOVESNT: a message addressed to this system was received, not sent,
// even when the tosser that brought it in marked it sent (crashmail does);
// it stays for the sysop to read.
void MoveSentUnlessOurs(RunContext& ctx, const std::string& dir,
                        const std::string& name, const MsgInfo& info) {
  if (IsOwnAddress(ctx.setup.Addresses, DestinationText(info.Intl),
                   info.Topt)) {
    std::string text =
        "Leaving " + name + " in NetMail: it is addressed to this system";
    ctx.reporter.StatusLine(" " + text);
    ctx.reporter.LogLine(':', text);
    return;
  }
  MoveSent(ctx, dir, name);
}

// True iff the file `e` of `dir` is still there as the pass took it (its
// stat before the read).
// Tracking and packing may remove a message, and a bounce they write may
// then take its name (the next number after the highest left); that new
// file is not the message the pass read and must not be scanned or moved
// in its place. Nothing the pass does before keeps a message but changes
// its file.
bool StillThere(RunContext& ctx, const std::string& dir, const DirEntry& e) {
  auto now = ctx.fs.Stat(dir + e.name);
  return now && !(now->attr & (kAttrDirectory | kAttrSystem)) &&
         now->name == e.name && now->device == e.device &&
         now->inode == e.inode && now->size == e.size &&
         now->mtime_ns == e.mtime_ns;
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
  const RunOptions& o = ctx.options;
  const OwnAddresses& own = ctx.setup.Addresses;
  // Names only: each message is statted when the pass comes to it.
  NameList entries = ctx.fs.FindNames(dir + "*.msg", 0);
  ctx.ScannedCount = static_cast<int>(entries.size());
  ProgressBar bar(ctx.screen);
  bar.Start(static_cast<int>(entries.size()));
  // Every node's flag taken in the pass is held to its end, and given back
  // also when a failure ends the pass.
  BusyFlagSet busy_flags(ctx.fs, ctx.clock, ctx.reporter);
  ctx.busy_flags = &busy_flags;
  ctx.pass_moves_by_rename.reset();
  // A message's move still under way is finished before any other change
  // of the disk (and before the log lines ahead of that change go out).
  std::function<void()> outer_hook = ctx.fs.before_change();
  ctx.fs.SetBeforeChange([&ctx, outer_hook] {
    ctx.FinishPendingRetire();
    if (outer_hook) outer_hook();
  });
  struct PassEnd {
    RunContext& ctx;
    std::function<void()> outer_hook;
    ~PassEnd() {
      ctx.fs.EndReadAhead();
      ctx.fs.EndFilesAhead();
      // On a failure the last message's leaving is finished here, and
      // what failed of it undone, before the node's flag goes (the mailer
      // must not send half a message); what cannot be, the next run
      // settles by the journal.
      try {
        ctx.FinishPendingRetire();
      } catch (...) {
      }
      ctx.pending_retire = nullptr;
      ctx.pending_retire_packet.clear();
      ctx.fs.SetBeforeChange(outer_hook);
      ctx.busy_flags = nullptr;
      ctx.pass_moves_by_rename.reset();
      ctx.fs.EndWorkUnits();
      ctx.screen.HoldEcho(false);
      ctx.reporter.HoldLog(false);
    }
  } pass_end{ctx, outer_hook};
  // The messages the pass opens as listed are read a few ahead of their
  // turn, where the file system can (see MayWorkOn); the pass's end stops
  // that before the listing goes.
  ctx.fs.StartReadAhead(dir, entries, [](std::string_view name) {
    return HasUsualName(name, NumberOfName(name));
  });
  // Packing makes a busy flag and a packet for each node it comes to.
  if (o.Pack && !entries.empty())
    ctx.fs.MakeFilesAhead(AddBackslash(ctx.setup.OutboundDir));
  // A message's log lines go out together, at the latest before the next
  // change to the disk. Its status lines go out with those of the
  // messages after it, to a reader at least five times a second: one
  // write per message would cost as much as the message's packet.
  ctx.screen.HoldEcho(true);
  ctx.reporter.HoldLog(true);
  using std::chrono::steady_clock;
  steady_clock::time_point echoed = steady_clock::now();
  int k = 0;
  for (NameList::Entry listed : entries) {
    const size_t listed_at = static_cast<size_t>(k);
    bar.Advance(++k);
    if (steady_clock::now() - echoed >= std::chrono::milliseconds(200)) {
      ctx.screen.FlushEcho();
      echoed = steady_clock::now();
    }
    // One look at the log's name and at each folder per message; the
    // watches of names (the log's, the routing table's, the nodelist
    // index's) are read once in it.
    ctx.fs.BeginWorkUnit();
    ctx.reporter.CheckLogFile();
    const std::string name(listed.name);
    uint32_t number = NumberOfName(name);
    ctx.message_read.reset();
    ctx.strip_copy.clear();
    DirEntry e;
    if (!MayWorkOn(ctx, dir, name, number, listed_at, &e)) continue;
    MsgInfo info = ScannedInfo(ctx, dir, name, number);
    std::string path = dir + name;
    if (o.Strip && IsStripCandidate(ctx.fs, path))
      StripCopy(ctx, dir, name, info);
    if (!CarriesOwnVia(info.OurVia, own)) {
      std::string dest = DestinationText(info.Intl);
      if (!IsOwnAddress(own, dest, info.Topt))
        TrackMessage(ctx, number, dir, info.To, info.From, info.Intl, info.Fmpt,
                     info.Topt, info.Pid, info.FileAttach, info.Local);
    }
    // The attach scan works on the node's files as the message left them.
    if (info.FileAttach || info.FileRequest) ctx.FinishPendingRetire();
    if ((info.FileAttach || info.FileRequest) && o.Scan && !info.Intl.empty() &&
        StillThere(ctx, dir, e)) {
      std::string dest = DestinationText(info.Intl);
      if (!IsOwnAddress(own, dest, info.Topt))
        ScanMessage(ctx, number, dir, info.Intl, info.Fmpt, info.Topt);
    }
    if (info.Sent && o.MoveSent && StillThere(ctx, dir, e))
      MoveSentUnlessOurs(ctx, dir, name, info);
    if (o.Rec && StillThere(ctx, dir, e) && IsMsgReceived(ctx.fs, number, dir))
      MoveReceived(ctx, dir, name);
  }
  ctx.message_read.reset();
  ctx.strip_copy.clear();
  ctx.FinishPendingRetire();
  // The pass's last entry names a message that has left; no later run
  // need read it.
  ClearJournal(ctx);
  // The packets go to the disk while the flags are given back.
  ctx.fs.StartSyncWritten();
  busy_flags.ReleaseAll();
  bar.Finish();
  // What comes after the pass looks at the disk afresh. (The last
  // removal was settled above, by the journal's emptying, which ends the
  // run should it have failed.)
  ctx.fs.EndWorkUnits();
}

}  // namespace postlark
