// The stored-message file layout of FTS-0001: a 190-byte header, then the
// text up to the first NUL. Reader and writer of message files both take
// their offsets from here.
//
//   offset size  field
//      0    36   From        sender name: at most 35 bytes, NUL-terminated
//     36    36   To          addressee name: at most 35 bytes, NUL
//     72    72   Subject     at most 71 bytes, NUL
//    144    20   DateTime    "25 Dec 94  09:30:15" and a NUL
//    164     2   TimesRead   (words little-endian)
//    166     2   DestNode
//    168     2   OrigNode
//    170     2   Cost
//    172     2   OrigNet
//    174     2   DestNet
//    176     4   DateWritten DOS packed date-time, most significant byte
//                            first: date hi, date lo, time hi, time lo
//    180     4   DateSaved   the moment of writing, same byte order
//    184     2   ReplyTo
//    186     2   Attribute   bits 0-7 are byte 186, bits 8-15 byte 187
//    188     2   NextReply
//    190         text: lines end with CR (13), or with a lone LF (10)
//                from a Unix editor; an LF after a CR is ignored, and
//                so is the soft CR (141) when lines are read (packing
//                carries it); lines starting with byte 1 are control
//                lines; a file written here ends with exactly one NUL.
#ifndef POSTLARK_MSGBASE_MSG_HEADER_H_
#define POSTLARK_MSGBASE_MSG_HEADER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace postlark {

constexpr size_t kMsgHeaderSize = 190;

constexpr size_t kMsgFromOffset = 0;
constexpr size_t kMsgToOffset = 36;
constexpr size_t kMsgSubjectOffset = 72;
constexpr size_t kMsgDateTimeOffset = 144;
constexpr size_t kMsgTimesReadOffset = 164;
constexpr size_t kMsgDestNodeOffset = 166;
constexpr size_t kMsgOrigNodeOffset = 168;
constexpr size_t kMsgCostOffset = 170;
constexpr size_t kMsgOrigNetOffset = 172;
constexpr size_t kMsgDestNetOffset = 174;
constexpr size_t kMsgDateWrittenOffset = 176;
constexpr size_t kMsgDateSavedOffset = 180;
constexpr size_t kMsgReplyToOffset = 184;
constexpr size_t kMsgAttributeOffset = 186;
constexpr size_t kMsgNextReplyOffset = 188;

// Most characters the text fields hold (each field has one byte more for
// the NUL).
constexpr size_t kMsgFromChars = 35;
constexpr size_t kMsgToChars = 35;
constexpr size_t kMsgSubjectChars = 71;
constexpr size_t kMsgDateTimeChars = 19;

// Attribute word bits, by their FTS-0001 names.
enum MsgAttribute : uint16_t {
  kMsgPrivate = 0x0001,
  kMsgCrash = 0x0002,
  kMsgReceived = 0x0004,
  kMsgSent = 0x0008,
  kMsgFileAttach = 0x0010,
  kMsgInTransit = 0x0020,
  kMsgOrphan = 0x0040,
  kMsgKillSent = 0x0080,
  kMsgLocal = 0x0100,
  kMsgHold = 0x0200,
  kMsgFileRequest = 0x0800,
  kMsgReturnReceiptRequest = 0x1000,
  kMsgIsReturnReceipt = 0x2000,
  kMsgAuditRequest = 0x4000,
  kMsgFileUpdateRequest = 0x8000,
};

// The header as values. Texts are bytes, passed through unchanged.
struct MsgHeader {
  std::string From, To, Subject, DateTime;
  uint16_t TimesRead = 0, DestNode = 0, OrigNode = 0, Cost = 0, OrigNet = 0,
           DestNet = 0;
  uint32_t DateWritten = 0, DateSaved = 0;  // packed DOS date-time
  uint16_t ReplyTo = 0, Attribute = 0, NextReply = 0;
  bool operator==(const MsgHeader&) const = default;
};

// The header of a message file's first bytes; bytes beyond the end of a
// shorter input read as zero. Each text stops at its NUL or its limit.
MsgHeader DecodeMsgHeader(std::string_view bytes);
// Exactly 190 bytes; texts cut to their limit and NUL-padded.
std::string EncodeMsgHeader(const MsgHeader& header);

// Field helpers on a buffer of at least `at` + field size bytes.
// The text at `at` up to its NUL, at most `max_chars` bytes.
std::string GetNulText(std::string_view buf, size_t at, size_t max_chars);
// The first `max_chars` bytes of `text` at `at`, the rest of the field
// (max_chars + 1 bytes in all) zero.
void PutNulText(std::string& buf, size_t at, std::string_view text,
                size_t max_chars);
// The four bytes at `at`, most significant first.
uint32_t GetU32Be(std::string_view buf, size_t at);
void PutU32Be(std::string& buf, size_t at, uint32_t v);

}  // namespace postlark

#endif  // POSTLARK_MSGBASE_MSG_HEADER_H_
