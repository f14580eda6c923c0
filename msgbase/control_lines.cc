#include "msgbase/control_lines.h"

#include "msgbase/stored_message.h"
#include "support/text.h"

namespace postlark {
namespace {

// True iff `keyword` starts at `at` of `line`, its letters in any case when
// `any_case`.
bool KeywordAt(std::string_view line, size_t at, std::string_view keyword,
               bool any_case) {
  std::string_view rest = line.substr(at);
  if (rest.size() < keyword.size()) return false;
  for (size_t i = 0; i < keyword.size(); ++i) {
    char c = rest[i];
    if (any_case && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (c != keyword[i]) return false;
  }
  return true;
}

// True iff `line` holds the byte 1 directly followed by `keyword`, its
// letters in any case when `any_case`.
bool HasKeyword(std::string_view line, std::string_view keyword,
                bool any_case = false) {
  for (size_t at = line.find('\x01'); at != std::string_view::npos;
       at = line.find('\x01', at + 1)) {
    if (line.size() - (at + 1) < keyword.size()) return false;
    if (KeywordAt(line, at + 1, keyword, any_case)) return true;
  }
  return false;
}

// The line from character `position` on (counted from 1); "" when it is
// shorter.
std::string From(std::string_view line, size_t position) {
  return position - 1 < line.size() ? std::string(line.substr(position - 1))
                                    : std::string();
}

void FillAttributeFlags(const StoredMessage& msg, MsgFlags& flags) {
  flags.Crash = msg.IsCrash();
  flags.Rcvd = msg.IsReceived();
  flags.FileRequest = msg.IsFileRequest();
  flags.Private = msg.IsPrivate();
  flags.Local = msg.IsLocal();
  flags.KillSent = msg.IsKillSent();
  flags.Sent = msg.IsSent();
}

// The value of the first FLAGS line from the reading position on.
std::string FirstFlagsText(StoredMessage& msg) {
  for (std::string_view line = msg.ReadLineView(kControlLineWidth);
       !msg.EndOfText(); line = msg.ReadLineView(kControlLineWidth)) {
    if (HasKeyword(line, "FLAGS")) return From(line, 7);
  }
  return "";
}

std::string MadeUpIntl(const StoredMessage& msg, std::string_view msgid,
                       uint16_t own_zone) {
  size_t colon = msgid.find(':');
  std::string zone(
      colon == std::string_view::npos ? "" : msgid.substr(0, colon + 1));
  NetNode dest = msg.GetDestNetNode(), orig = msg.GetOrigNetNode();
  // A header that names no destination (an empty file, one still being
  // written) is no mail of any zone: it keeps the text without a zone.
  if (zone.empty() && own_zone != 0 && (dest.net != 0 || dest.node != 0))
    zone = NumberText(own_zone) + ":";
  return zone + NumberText(dest.net) + "/" + NumberText(dest.node) + " " +
         zone + NumberText(orig.net) + "/" + NumberText(orig.node);
}

}  // namespace

MsgInfo ReadMsgInfo(FileSystem& fs, uint32_t number, std::string_view dir,
                    uint16_t own_zone) {
  StoredMessage msg(fs);
  msg.LoadNumber(dir, number);
  return ReadMsgInfo(msg, own_zone);
}

MsgInfo ReadMsgInfo(StoredMessage& msg, uint16_t own_zone) {
  msg.RewindText();
  MsgInfo info;
  info.From = msg.GetFrom();
  info.To = msg.GetTo();
  info.Subject = msg.GetSubject();
  info.Sent = msg.IsSent();
  info.FileAttach = msg.IsFileAttach();
  info.FileRequest = msg.IsFileRequest();
  info.Local = msg.IsLocal();
  std::string msgid;
  bool have_flags = false;
  for (std::string_view line = msg.ReadLineView(kControlLineWidth);
       !msg.EndOfText(); line = msg.ReadLineView(kControlLineWidth)) {
    // Most lines are text: only a line with a ^A can be a control line,
    // and each keyword is looked for only from its first ^A on.
    size_t first = line.find('\x01');
    if (first == std::string_view::npos) continue;
    std::string_view from_first = line.substr(first);
    const bool one = from_first.find('\x01', 1) == std::string_view::npos;
    auto has = [&](std::string_view keyword, bool any_case = false) {
      return one ? KeywordAt(from_first, 1, keyword, any_case)
                 : HasKeyword(from_first, keyword, any_case);
    };
    if (!have_flags && has("FLAGS")) {
      info.Flags = From(line, 7);
      have_flags = true;
    }
    if (has("MSGID")) msgid = From(line, 9);
    if (has("INTL")) info.Intl = From(line, 7);
    if (has("FMPT")) info.Fmpt = From(line, 7);
    if (has("TOPT")) info.Topt = From(line, 7);
    if (has("PID")) info.Pid = From(line, 7);
    if (has("VIA POSTLARK", true)) info.OurVia = std::string(line);
  }
  if (info.Intl.empty()) info.Intl = MadeUpIntl(msg, msgid, own_zone);
  msg.SetParsedFlagsText(info.Flags);
  return info;
}

void ReadMsgFlags(FileSystem& fs, uint32_t number, std::string_view dir,
                  MsgFlags& flags) {
  StoredMessage msg(fs);
  msg.LoadNumber(dir, number);
  FillAttributeFlags(msg, flags);
}

std::string ReadFlagsText(FileSystem& fs, uint32_t number,
                          std::string_view dir) {
  StoredMessage msg(fs);
  msg.LoadNumber(dir, number);
  return FirstFlagsText(msg);
}

std::string ReadMsgFlagsAndText(FileSystem& fs, uint32_t number,
                                std::string_view dir, MsgFlags& flags) {
  StoredMessage msg(fs);
  msg.LoadNumber(dir, number);
  return MsgFlagsAndText(msg, flags);
}

std::string MsgFlagsAndText(StoredMessage& msg, MsgFlags& flags) {
  FillAttributeFlags(msg, flags);
  if (msg.ParsedFlagsText()) return *msg.ParsedFlagsText();
  msg.RewindText();
  return FirstFlagsText(msg);
}

}  // namespace postlark
