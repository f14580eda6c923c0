// What the system learns from a message's control lines (lines that begin
// with the byte 1): the MsgInfo the scan pass works from, the attribute
// entries of the message flags and the FLAGS text. Lines are read with
// ReadLine of width kControlLineWidth, so a longer control line arrives in
// pieces, each examined as a line of its own. A keyword is found anywhere
// in a line; its value is taken from a fixed position of the line.
//
// Every operation takes message `number` of `dir` as the operations by
// number do (msgbase/stored_message.h); a message that cannot be read
// reads as empty, and none of them reports an error about it.
#ifndef POSTLARK_MSGBASE_CONTROL_LINES_H_
#define POSTLARK_MSGBASE_CONTROL_LINES_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "msgbase/msg_flags.h"
#include "platform/file_system.h"

namespace postlark {

class StoredMessage;

constexpr int kControlLineWidth = 78;

struct MsgInfo {
  std::string From;     // header, at most 35 bytes
  std::string To;       // header, at most 35 bytes
  std::string Subject;  // header, at most 71 bytes
  // The last INTL line from its 7th character: destination and origin
  // node texts separated by a blank. Without one it is made up from the
  // header as "Z" destnet "/" destnode " " "Z" orignet "/" orignode, Z
  // being the MSGID value up to and including its first ":"; when the
  // MSGID names no zone (or there is none), the own zone given to
  // ReadMsgInfo and a ":", or nothing when that is 0 or the header's
  // destination is 0/0: "1:234/78 1:234/56", or "234/78 234/56".
  std::string Intl;
  std::string Fmpt = "0";  // the last FMPT line from its 7th character
  std::string Topt = "0";  // the last TOPT line from its 7th character
  std::string Pid;         // the last PID line from its 7th character
  // The last line holding ^A "VIA POSTLARK" in any case, as read.
  std::string OurVia;
  // The first FLAGS line from its 7th character, as ReadFlagsText gives it.
  std::string Flags;
  bool Sent = false;
  bool FileAttach = false;
  bool FileRequest = false;
  bool Local = false;
  bool operator==(const MsgInfo&) const = default;
};

// The header, the four attribute facts and the control lines. Later lines
// win over earlier ones; a last line without a CR after it is not
// examined. `own_zone` is the zone of a message that names none, neither
// in an INTL nor in its MSGID: netmail within one zone needs no INTL, so
// it is mail of the zone it is stored in (the run passes its MainZone).
MsgInfo ReadMsgInfo(FileSystem& fs, uint32_t number, std::string_view dir,
                    uint16_t own_zone = 0);
// The same of a message already loaded; its text is read from the start,
// and the message keeps the FLAGS text found (ParsedFlagsText).
MsgInfo ReadMsgInfo(StoredMessage& msg, uint16_t own_zone = 0);

// Sets Crash, Rcvd, FileRequest, Private, Local, KillSent and Sent of
// `flags` from the attribute word; IMM, KFS, TFS and DIR stay as they are.
void ReadMsgFlags(FileSystem& fs, uint32_t number, std::string_view dir,
                  MsgFlags& flags);
// The first FLAGS line from its 7th character (so with its leading blank),
// or "" when there is none. A FLAGS line counts only when a CR or a
// further line follows it.
std::string ReadFlagsText(FileSystem& fs, uint32_t number,
                          std::string_view dir);
// ReadMsgFlags and ReadFlagsText, reading the message once.
std::string ReadMsgFlagsAndText(FileSystem& fs, uint32_t number,
                                std::string_view dir, MsgFlags& flags);
// The same of a message already loaded; its text is read from the start.
std::string MsgFlagsAndText(StoredMessage& msg, MsgFlags& flags);

}  // namespace postlark

#endif  // POSTLARK_MSGBASE_CONTROL_LINES_H_
