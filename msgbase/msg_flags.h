// The message flags: the eleven delivery facts that the attach scan and
// packing keep for one message. The attribute entries are filled from the
// attribute word (ReadMsgFlags, msgbase/control_lines.h); IMM, KFS, TFS and
// DIR come from the FLAGS control line, which the callers read themselves.
#ifndef POSTLARK_MSGBASE_MSG_FLAGS_H_
#define POSTLARK_MSGBASE_MSG_FLAGS_H_

namespace postlark {

// Entries in the order of the design, 0 to 10.
struct MsgFlags {
  bool IMM = false;          // 0  FLAGS IMM
  bool KFS = false;          // 1  FLAGS KFS: kill the file when sent
  bool TFS = false;          // 2  FLAGS TFS: truncate the file when sent
  bool Crash = false;        // 3  attribute bit 1
  bool Rcvd = false;         // 4  attribute bit 2
  bool FileRequest = false;  // 5  attribute bit 11
  bool Private = false;      // 6  attribute bit 0
  bool Local = false;        // 7  attribute bit 8
  bool KillSent = false;     // 8  attribute bit 7
  bool DIR = false;          // 9  FLAGS DIR
  bool Sent = false;         // 10 attribute bit 3
  bool operator==(const MsgFlags&) const = default;
};

}  // namespace postlark

#endif  // POSTLARK_MSGBASE_MSG_FLAGS_H_
