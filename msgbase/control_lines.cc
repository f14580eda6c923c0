#include "msgbase/control_lines.h"

#include "msgbase/stored_message.h"
#include "support/text.h"

namespace postlark {
namespace {

// True iff `line` holds the byte 1 directly followed by `keyword`.
bool HasKeyword(std::string_view line, std::string_view keyword) {
  return line.find("\x01" + std::string(keyword)) != std::string_view::npos;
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
  for (std::string line = msg.ReadLine(kControlLineWidth); !msg.EndOfText();
       line = msg.ReadLine(kControlLineWidth)) {
    if (HasKeyword(line, "FLAGS")) return From(line, 7);
  }
  return "";
}

std::string MadeUpIntl(const StoredMessage& msg, std::string_view msgid) {
  size_t colon = msgid.find(':');
  std::string zone(
      colon == std::string_view::npos ? "" : msgid.substr(0, colon + 1));
  NetNode dest = msg.GetDestNetNode(), orig = msg.GetOrigNetNode();
  return zone + NumberText(dest.net) + "/" + NumberText(dest.node) + " " +
         zone + NumberText(orig.net) + "/" + NumberText(orig.node);
}

}  // namespace

MsgInfo ReadMsgInfo(FileSystem& fs, uint32_t number, std::string_view dir) {
  StoredMessage msg(fs);
  msg.LoadNumber(dir, number);
  return ReadMsgInfo(msg);
}

MsgInfo ReadMsgInfo(StoredMessage& msg) {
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
  for (std::string line = msg.ReadLine(kControlLineWidth); !msg.EndOfText();
       line = msg.ReadLine(kControlLineWidth)) {
    if (HasKeyword(line, "MSGID")) msgid = From(line, 9);
    if (HasKeyword(line, "INTL")) info.Intl = From(line, 7);
    if (HasKeyword(line, "FMPT")) info.Fmpt = From(line, 7);
    if (HasKeyword(line, "TOPT")) info.Topt = From(line, 7);
    if (HasKeyword(line, "PID")) info.Pid = From(line, 7);
    if (HasKeyword(UpperText(line), "VIA POSTLARK")) info.OurVia = line;
  }
  if (info.Intl.empty()) info.Intl = MadeUpIntl(msg, msgid);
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
  msg.RewindText();
  return FirstFlagsText(msg);
}

}  // namespace postlark
