// For the tests of packing, tracking, the attach scan and the commit: a
// netmail context on a temp directory (netmail, bad and outbound folders, a
// fixed clock, recorded lines), stored messages written as a mail editor
// leaves them, messages driven through the steps of the scan pass into one
// commit, and packets read back field by field.
#ifndef POSTLARK_NETMAIL_PACK_TEST_SUPPORT_H_
#define POSTLARK_NETMAIL_PACK_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/route_table.h"
#include "msgbase/address.h"
#include "msgbase/control_lines.h"
#include "msgbase/message_read.h"
#include "msgbase/msg_files.h"
#include "msgbase/msg_header.h"
#include "msgbase/stored_message.h"
#include "netmail/attach_scan.h"
#include "netmail/commit_batch.h"
#include "netmail/netmail_context.h"
#include "netmail/packet_format.h"
#include "netmail/packet_writer.h"
#include "netmail/packing.h"
#include "netmail/tracking.h"
#include "platform/host_file_system.h"
#include "platform/run_error.h"
#include "platform/temp_dir.h"
#include "screen/screen.h"
#include "support/bytes.h"
#include "support/file_utils.h"
#include "support/text.h"

namespace postlark {

// A stored message to write: header names and addresses, control lines as
// an editor writes them (INTL, FMPT/TOPT for points, MSGID, FLAGS), body.
struct TestMsg {
  std::string from = "Sysop Seven";
  std::string to = "Joe User";
  std::string subject = "Hello";
  // Written the evening before the run's fixed clock.
  std::string date = "04 Mar 26  21:30:00";
  FtnAddress orig{2, 250, 7, 0};
  FtnAddress dest{2, 250, 101, 0};
  uint16_t attr = kMsgPrivate | kMsgLocal;
  std::string flags;  // the FLAGS value; no line when empty
  bool intl = true;
  bool msgid = false;
  std::vector<std::string> body = {"Hello Joe,", "a line of text."};
};

inline std::string NodeText(const FtnAddress& a) {
  return NumberText(a.zone) + ":" + NumberText(a.net) + "/" +
         NumberText(a.node);
}

inline std::string TestMsgBytes(const TestMsg& m) {
  MsgHeader h;
  h.From = m.from;
  h.To = m.to;
  h.Subject = m.subject;
  h.DateTime = m.date;
  h.OrigNode = m.orig.node;
  h.OrigNet = m.orig.net;
  h.DestNode = m.dest.node;
  h.DestNet = m.dest.net;
  h.Attribute = m.attr;
  std::string text;
  if (m.intl)
    text += "\x01INTL " + NodeText(m.dest) + " " + NodeText(m.orig) + "\r";
  if (m.orig.point)
    text +=
        "\x01"
        "FMPT " +
        NumberText(m.orig.point) + "\r";
  if (m.dest.point) text += "\x01TOPT " + NumberText(m.dest.point) + "\r";
  if (m.msgid) text += "\x01MSGID: " + FormatAddress(m.orig) + " 12345678\r";
  if (!m.flags.empty())
    text +=
        "\x01"
        "FLAGS " +
        m.flags + "\r";
  for (const auto& line : m.body) text += line + "\r";
  return EncodeMsgHeader(h) + text + '\0';
}

// One packed message read back from a packet.
struct PackedMsg {
  uint16_t orig_node = 0, dest_node = 0, orig_net = 0, dest_net = 0, attr = 0;
  std::string date, to, from, subject, text;
  // The text split into its lines, each ended by a CR (an LF stays in the
  // line it begins); a last line without CR counts too.
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
      size_t cr = text.find('\r', start);
      if (cr == std::string::npos) cr = text.size();
      out.push_back(text.substr(start, cr - start));
      start = cr + 1;
    }
    return out;
  }
};

struct PacketRead {
  FtnAddress orig, dest;  // zones and points from the type 2+ fields
  std::string password;   // the 8 bytes up to the first zero
  uint16_t year = 0, month = 0, day = 0;
  std::vector<PackedMsg> messages;
  bool terminated = false;  // ends in the two zero bytes after the last
};

inline std::string ZeroEndedAt(std::string_view b, size_t& at) {
  size_t end = b.find('\0', at);
  if (end == std::string_view::npos) end = b.size();
  std::string s(b.substr(at, end - at));
  at = end + 1;
  return s;
}

inline PacketRead ReadPacketBytes(std::string_view b) {
  namespace h = packet_header;
  PacketRead p;
  if (b.size() < kPacketHeaderSize) return p;
  p.orig = {GetU16Le(b, h::kOrigZone), GetU16Le(b, h::kOrigNet),
            GetU16Le(b, h::kOrigNode), GetU16Le(b, h::kOrigPoint)};
  p.dest = {GetU16Le(b, h::kDestZone), GetU16Le(b, h::kDestNet),
            GetU16Le(b, h::kDestNode), GetU16Le(b, h::kDestPoint)};
  std::string_view pw = b.substr(h::kPassword, h::kPasswordSize);
  p.password = std::string(pw.substr(0, pw.find('\0')));
  p.year = GetU16Le(b, h::kYear);
  p.month = GetU16Le(b, h::kMonth);
  p.day = GetU16Le(b, h::kDay);
  size_t at = kPacketHeaderSize;
  while (at + 2 <= b.size()) {
    if (GetU16Le(b, at) == 0) {
      p.terminated = at + 2 == b.size();
      break;
    }
    PackedMsg m;
    m.orig_node = GetU16Le(b, at + 2);
    m.dest_node = GetU16Le(b, at + 4);
    m.orig_net = GetU16Le(b, at + 6);
    m.dest_net = GetU16Le(b, at + 8);
    m.attr = GetU16Le(b, at + 10);
    m.date = std::string(b.substr(at + 14, 19));
    at += packed_message::kFixedSize;
    m.to = ZeroEndedAt(b, at);
    m.from = ZeroEndedAt(b, at);
    m.subject = ZeroEndedAt(b, at);
    m.text = ZeroEndedAt(b, at);
    p.messages.push_back(m);
  }
  return p;
}

// A routing table entry: Via, the patterns given (the other slots hold the
// filler), password.
inline RouteRecord TestRoute(const std::string& via,
                             const std::vector<std::string>& patterns,
                             const std::string& password = "") {
  RouteRecord r = NewRouteRecord();
  r.Via = via;
  for (size_t k = 0; k < patterns.size(); ++k) r.Systems[k] = patterns[k];
  r.Password = password;
  return r;
}

// The host file system with these refusals: any file or folder to be made
// outside `jail` (kept in `escaped`, so that a fault cannot write into the
// real root), writes and new names under `full_under` (a full disk there,
// and the folder says it takes no new names), the same under
// `late_full_under` while the folder still looks writable (the disk fills
// up between the look and the write), and removals and renames out of
// `keep_under` (a folder the run may not change). Folders under
// `other_device_under` lie on another device, so that a message goes
// into them by a copy. Every folder named ends in "/".
class GuardedFs : public HostFileSystem {
 public:
  std::optional<DirEntry> Stat(std::string_view path) override {
    auto entry = HostFileSystem::Stat(path);
    if (entry && Inside(path, other_device_under)) entry->device += 1000;
    return entry;
  }
  bool IsWritableFolder(std::string_view dir) override {
    return !Inside(dir, full_under) && HostFileSystem::IsWritableFolder(dir);
  }
  RenameResult RenameIfFree(std::string_view from, std::string_view to,
                            int* error = nullptr) override {
    if (Inside(from, keep_under) || Inside(to, full_under) ||
        Inside(to, late_full_under) || !Inside(to, jail)) {
      if (!Inside(to, jail)) escaped.emplace_back(to);
      if (error) *error = kAccessDenied;
      return RenameResult::kFailed;
    }
    return HostFileSystem::RenameIfFree(from, to, error);
  }
  void Remove(std::string_view path) override {
    if (Inside(path, keep_under))
      throw RunError(kAccessDenied, std::string(path));
    HostFileSystem::Remove(path);
  }
  std::unique_ptr<FileHandle> Open(std::string_view path, OpenMode mode,
                                   unsigned perms = kFileModeShared) override {
    if (mode != OpenMode::kRead) Check(path);
    return HostFileSystem::Open(path, mode, perms);
  }
  bool MakeDirectory(std::string_view path) override {
    if (!Inside(path, jail)) {
      escaped.emplace_back(path);
      return false;
    }
    return HostFileSystem::MakeDirectory(path);
  }

  std::string jail = "/";
  std::string full_under;
  std::string late_full_under;
  std::string keep_under;
  std::string other_device_under;
  std::vector<std::string> escaped;

 private:
  // True iff `path` is `dir` (ending in "/") or lies below it.
  static bool Inside(std::string_view path, std::string_view dir) {
    if (dir.empty()) return false;
    std::string p = HostPath(path);
    if (!p.ends_with('/')) p += '/';
    return p.starts_with(dir);
  }
  void Check(std::string_view path) {
    if (!Inside(path, jail)) {
      escaped.emplace_back(path);
      throw RunError(kAccessDenied, std::string(path));
    }
    if (Inside(path, full_under) || Inside(path, late_full_under))
      throw RunError(kDiskWriteError, std::string(path));
  }
};

// The steps of the scan pass a test drives a message through.
enum class PassStep {
  kPack,   // PackMessage
  kScan,   // ScanMessage
  kTrack,  // TrackMessage (which packs with /PACK)
  // TrackMessage, then ScanMessage for an attach or request that is still
  // there, as the pass orders them for mail not addressed to this system.
  kPass,
  // /MOVESNT: a sent message into BadNetmailDir, marked where it lands
  // (LeaveInto with the mark).
  kMoveSent,
};

// What the scan pass does for message `n` of NetmailDir in `batch`: reads
// it (ReadMessageFile, StoredMessage::LoadFile, ReadMsgInfo), hands it to
// `step`, and adds its commit when the step gave it anything to do. False
// when the file could not be read (the pass passes it over).
inline bool StepMessage(NetmailContext& ctx, CommitBatch& batch, PassStep step,
                        uint32_t n) {
  const std::string dir = AddBackslash(ctx.setup.NetmailDir);
  MessageFile file;
  int error = 0;
  if (ReadMessageFile(ctx.fs, dir, MsgFileName(n), &file, &error) !=
      ReadOutcome::kRead)
    return false;
  StoredMessage msg(ctx.fs);
  msg.LoadFile(file, n);
  MsgInfo info = ReadMsgInfo(msg, static_cast<uint16_t>(ctx.MainZone));
  MessageCommit commit;
  commit.path = file.path();
  commit.entry = file.entry;
  auto scan = [&] {
    ScanMessage(ctx, batch, msg, commit, info.Intl, info.Fmpt, info.Topt);
  };
  switch (step) {
    case PassStep::kPack:
      PackMessage(ctx, batch, msg, commit, info.Intl, info.Fmpt, info.Topt);
      break;
    case PassStep::kScan:
      scan();
      break;
    case PassStep::kTrack:
      TrackMessage(ctx, batch, msg, commit, info);
      break;
    case PassStep::kPass: {
      const std::string dest = info.Intl.substr(0, info.Intl.find(' '));
      if (IsOwnAddress(ctx.setup.Addresses, dest, info.Topt)) break;
      TrackMessage(ctx, batch, msg, commit, info);
      if ((info.FileAttach || info.FileRequest) && ctx.options.Scan &&
          !info.Intl.empty() && !commit.Leaves())
        scan();
      break;
    }
    case PassStep::kMoveSent:
      if (!info.Sent) break;
      batch.MakeFolder(ctx.setup.BadNetmailDir);
      LeaveInto(ctx, batch, msg, AddBackslash(ctx.setup.BadNetmailDir), true,
                commit);
      break;
  }
  if (commit.Leaves() || commit.node || !commit.files.empty())
    batch.Add(std::move(commit));
  return true;
}

// The messages `numbers` driven through `step` in one pass: one batch,
// committed after every `commit_every` messages (0: when full) and
// finished at the end. Throws RunError as the commit does.
inline void DriveMessages(NetmailContext& ctx, PassStep step,
                          const std::vector<uint32_t>& numbers,
                          size_t commit_every = 0) {
  CommitBatch batch(ctx);
  for (size_t k = 0; k < numbers.size(); ++k) {
    StepMessage(ctx, batch, step, numbers[k]);
    if ((commit_every > 0 && (k + 1) % commit_every == 0) || batch.Full())
      batch.Commit();
  }
  batch.Finish();
}

// Appends one packed message with its stored text `text` to the packet of
// `paths`, as a commit of its own does: the node's files taken through the
// batch (its packet checked, a damaged one set aside), a header made for a
// new packet with `password`, the message's bytes one message's commit (a
// message that stays where it is). Throws RunError as the commit does.
inline void CommitPacketMessage(NetmailContext& ctx, const OutboundPaths& paths,
                                std::string_view password, const LocalTime& now,
                                uint8_t attribute, const PacketMessage& msg,
                                std::string_view text) {
  CommitBatch batch(ctx);
  NodeFiles* node = batch.Node(paths, "netmail 2.msg");
  if (!node) throw RunError(kAccessDenied, paths.packet);
  if (node->packet_size < 0 && node->new_header.empty())
    node->new_header = PacketHeaderBytes(
        PacketOrigin(ctx.setup.Addresses, msg.origin, msg.target), msg.target,
        now, password);
  MessageCommit commit;
  commit.path = ctx.StartDir + "2.msg";
  commit.node = node;
  commit.packet = PacketBytes{};
  commit.packet->head =
      PackedMessageBytes(ctx.setup, now, attribute, msg, text);
  batch.Add(std::move(commit));
  batch.Finish();
}

// The configuration the fixtures share: main zone 2, own address
// 2:250/7.0 (the other slots as a new configuration leaves them),
// netmail/, bad/ and out/ in `t`, which is also the start directory.
inline void ConfigureForTest(NetmailContext& ctx, const TempDir& t) {
  ctx.StartDir = t.path() + "/";
  SetupRecord& s = ctx.setup;
  s.NetmailDir = t / "netmail/";
  s.BadNetmailDir = t / "bad/";
  s.OutboundDir = t / "out/";
  s.ViaText = "Via Postlark 1.05";
  s.Addresses.fill("0:0/0.0");
  s.Addresses[0] = "2:250/7.0";
  ctx.MainZone = 2;
}

// Every file below `dir` with its bytes, by its path below `dir`.
inline std::map<std::string, std::string> FilesUnder(const std::string& dir) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file() || e.is_symlink()) continue;
    std::string data;
    if (auto f = std::fopen(e.path().c_str(), "rb")) {
      char buf[65536];
      while (size_t n = std::fread(buf, 1, sizeof buf, f)) data.append(buf, n);
      std::fclose(f);
    }
    out[fs::relative(e.path(), dir).string()] = data;
  }
  return out;
}

// A netmail context with the configuration above on a GuardedFs jailed in
// a temp directory.
class PackFixture : public ::testing::Test {
 protected:
  PackFixture()
      : clock_({2026, 3, 5, 14, 2, 9, 0}),
        screen_(backend_),
        ctx_(fs_, clock_, reporter_, screen_) {
    fs_.jail = t_.path() + "/";
    t_.MakeDir("netmail");
    t_.MakeDir("bad");
    ConfigureForTest(ctx_, t_);
  }

  // Empties the outbound and the bad folder and forgets the lines and what
  // the run read, between cases that share a fixture as a new run would.
  void ResetOutput() {
    for (const auto& f : OutboundFiles()) std::filesystem::remove(t_ / f);
    for (const auto& f : BadFiles()) std::filesystem::remove(t_ / ("bad/" + f));
    std::filesystem::remove(t_ / kJournalFile);
    reporter_.log.clear();
    reporter_.status.clear();
    ctx_.route_table.CheckAgain();
    ctx_.node_index.CheckAgain();
  }
  bool InNetmail(uint32_t n) { return std::filesystem::exists(MsgPath(n)); }
  // What the next run does first: settles the journal the last one left,
  // on a context of its own.
  bool SettleAsNextRun() {
    NetmailContext next(fs_, clock_, reporter_, screen_);
    ConfigureForTest(next, t_);
    next.setup = ctx_.setup;
    return SettleJournal(next);
  }

  // Message `n` through one step, in a pass of its own.
  void Pack(uint32_t n) { DriveMessages(ctx_, PassStep::kPack, {n}); }
  void Scan(uint32_t n) { DriveMessages(ctx_, PassStep::kScan, {n}); }
  void Track(uint32_t n) { DriveMessages(ctx_, PassStep::kTrack, {n}); }
  // Several messages packed in one pass, committed after every
  // `commit_every` (0: once, at the end).
  void PackAll(const std::vector<uint32_t>& numbers, size_t commit_every = 0) {
    DriveMessages(ctx_, PassStep::kPack, numbers, commit_every);
  }

  std::string Dir() const { return ctx_.setup.NetmailDir; }
  std::string MsgPath(uint32_t n) const {
    return Dir() + NumberText(n) + ".msg";
  }
  std::string Write(uint32_t n, const TestMsg& m) {
    return t_.Write("netmail/" + NumberText(n) + ".msg", TestMsgBytes(m));
  }
  void Table(const std::vector<RouteRecord>& records) {
    WriteRouteTable(fs_, t_ / "pack.pld", records);
  }
  MsgInfo Info(uint32_t n) {
    return ReadMsgInfo(fs_, n, Dir(), static_cast<uint16_t>(ctx_.MainZone));
  }

  // Every file under the temp directory's outbound folders (out, out.*),
  // as paths relative to the temp directory, sorted.
  std::vector<std::string> OutboundFiles() const {
    namespace fs = std::filesystem;
    std::vector<std::string> out;
    for (const auto& top : fs::directory_iterator(t_.path())) {
      std::string name = top.path().filename().string();
      if (name != "out" && name.rfind("out.", 0) != 0) continue;
      if (!top.is_directory() || top.is_symlink()) continue;
      for (const auto& e : fs::recursive_directory_iterator(top.path()))
        if (e.is_regular_file())
          out.push_back(fs::relative(e.path(), t_.path()).string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<std::string> BadFiles() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(t_ / "bad", ec))
      out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  PacketRead Packet(const std::string& relative) const {
    return ReadPacketBytes(t_.Read(relative));
  }
  // The log as "<mark> <text>" lines, readable when a test fails.
  std::vector<std::string> Log() const {
    std::vector<std::string> out;
    for (const auto& l : reporter_.log)
      out.push_back(std::string(1, l.mark) + " " + l.text);
    return out;
  }
  // True iff any log or status line holds `text`.
  bool AnyLineHolds(const std::string& text) const {
    for (const auto& l : reporter_.log)
      if (l.text.find(text) != std::string::npos) return true;
    for (const auto& s : reporter_.status)
      if (s.find(text) != std::string::npos) return true;
    return false;
  }

  TempDir t_;
  GuardedFs fs_;
  FixedClock clock_;
  RecordingReporter reporter_;
  HeadlessBackend backend_;
  Screen screen_;
  NetmailContext ctx_;
};

}  // namespace postlark

#endif  // POSTLARK_NETMAIL_PACK_TEST_SUPPORT_H_
