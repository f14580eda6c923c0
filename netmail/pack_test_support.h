// For the tests of packing and the attach scan: a run context on a temp
// directory (netmail, bad and outbound folders, a fixed clock, recorded
// lines), stored messages written as a mail editor leaves them, and
// packets read back field by field.
#ifndef POSTLARK_NETMAIL_PACK_TEST_SUPPORT_H_
#define POSTLARK_NETMAIL_PACK_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/route_table.h"
#include "msgbase/address.h"
#include "msgbase/control_lines.h"
#include "msgbase/msg_header.h"
#include "netmail/packet_format.h"
#include "platform/host_file_system.h"
#include "platform/run_error.h"
#include "platform/temp_dir.h"
#include "support/bytes.h"
#include "support/run_context.h"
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
  // The text split at CR (an LF stays in the line it begins).
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= text.size()) {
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

// The host file system with three refusals: any file or folder to be made
// outside `jail` (kept in `escaped`, so that a fault cannot write into the
// real root), writes and new names under `full_under` (a full disk there),
// and removals under `keep_under` (a folder the run may not change). With
// `refuse_renames`, every rename is refused, so moves go by copy.
class GuardedFs : public HostFileSystem {
 public:
  bool IsWritableFolder(std::string_view dir) override {
    return !Inside(std::string(dir) + "/", full_under) &&
           HostFileSystem::IsWritableFolder(dir);
  }
  RenameResult RenameIfFree(std::string_view from,
                            std::string_view to) override {
    if (refuse_renames || Inside(to, full_under) ||
        Inside(to, late_full_under) || !Inside(to, jail))
      return RenameResult::kFailed;
    return HostFileSystem::RenameIfFree(from, to);
  }
  void Remove(std::string_view path) override {
    if (Inside(path, keep_under) || Inside(path, late_keep_under))
      throw RunError(kAccessDenied, std::string(path));
    HostFileSystem::Remove(path);
  }
  // With `defer_renames`, a RenameSoon is made only when its result is
  // asked for, as a rename still under way on another thread would be.
  bool RenameSoon(std::string_view from, std::string_view to) override {
    if (!defer_renames) return HostFileSystem::RenameSoon(from, to);
    deferred_ = {std::string(from), std::string(to)};
    return true;
  }
  RenameResult RenameSoonResult() override {
    if (!deferred_) return HostFileSystem::RenameSoonResult();
    auto [from, to] = *deferred_;
    deferred_.reset();
    return RenameIfFree(from, to);
  }
  bool RenameDeferred() const { return deferred_.has_value(); }
  void CheckRemovable(std::string_view path,
                      const DirEntry* known = nullptr) override {
    if (Inside(path, keep_under))
      throw RunError(kAccessDenied, std::string(path));
    HostFileSystem::CheckRemovable(path, known);
  }
  std::unique_ptr<FileHandle> Open(std::string_view path, OpenMode mode,
                                   unsigned perms) override {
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
  // Like full_under, but the folder still looks writable beforehand: the
  // disk fills up between the check and the write.
  std::string late_full_under;
  std::string keep_under;
  // Like keep_under, but the folder still passes CheckRemovable: it is made
  // read-only between the check and the removal.
  std::string late_keep_under;
  bool refuse_renames = false;
  bool defer_renames = false;
  std::vector<std::string> escaped;

 private:
  std::optional<std::pair<std::string, std::string>> deferred_;
  static bool Inside(std::string_view path, std::string_view dir) {
    return !dir.empty() && path.substr(0, dir.size()) == dir;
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

// Main zone 2, own address 2:250/7.0 (the other slots as a new
// configuration leaves them), netmail/, bad/ and out/ in a temp directory
// that is also the start directory.
class PackFixture : public ::testing::Test {
 protected:
  // Empties the outbound and the bad folder and forgets the lines, between
  // cases that share a fixture.
  void ResetOutput() {
    for (const auto& f : OutboundFiles()) std::filesystem::remove(t_ / f);
    for (const auto& f : BadFiles()) std::filesystem::remove(t_ / ("bad/" + f));
    ctx_.msg_numbers = MsgNumberCache();
    reporter_.log.clear();
    reporter_.status.clear();
  }
  bool InNetmail(uint32_t n) { return std::filesystem::exists(MsgPath(n)); }

  PackFixture()
      : clock_({2026, 3, 5, 14, 2, 9, 0}),
        screen_(backend_),
        ctx_(fs_, clock_, reporter_, screen_) {
    fs_.jail = t_.path() + "/";
    t_.MakeDir("netmail");
    t_.MakeDir("bad");
    ctx_.StartDir = t_.path() + "/";
    SetupRecord& s = ctx_.setup;
    s.NetmailDir = t_ / "netmail/";
    s.BadNetmailDir = t_ / "bad/";
    s.OutboundDir = t_ / "out/";
    s.ViaText = "Via Postlark 1.05";
    s.Addresses.fill("0:0/0.0");
    s.Addresses[0] = "2:250/7.0";
    ctx_.MainZone = 2;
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
      for (const auto& e : fs::recursive_directory_iterator(top.path()))
        if (e.is_regular_file())
          out.push_back(fs::relative(e.path(), t_.path()).string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<std::string> BadFiles() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(t_ / "bad"))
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
  RunContext ctx_;
};

}  // namespace postlark

#endif  // POSTLARK_NETMAIL_PACK_TEST_SUPPORT_H_
