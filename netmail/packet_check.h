// Reads a packet already in the outbound the way a strict tosser does, to
// tell whether mail may be appended over its terminator (layout in
// netmail/packet_format.h). Fed in pieces, so that memory stays flat for a
// packet of any size.
#ifndef POSTLARK_NETMAIL_PACKET_CHECK_H_
#define POSTLARK_NETMAIL_PACKET_CHECK_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace postlark {

// Reads a packet as a strict reader does, fed in pieces of any size.
//
// A sound packet is a 58-byte header whose packet type word is 2, then
// zero or more packed messages, then a zero word (the terminator) as its
// last two bytes. A packed message is its type word 2, the 12 bytes of
// addresses, attribute and cost, the 20-byte date field (19 characters
// and a zero byte), the to name and the from name (up to 35 bytes and a
// zero byte each), the subject (up to 71 and a zero byte) and the text
// (any bytes but zero, then a zero byte). Anything else is damaged: a
// tosser stops at the first zero word where a message would begin and
// sets aside a packet it cannot read, so that mail appended to it is
// lost.
class PacketChecker {
 public:
  // Reads the next `bytes` of the packet. Once damage is found the rest is
  // not read.
  void Feed(std::string_view bytes);
  // Called once, after the last piece: nullopt when the bytes are a sound
  // packet; else a short text saying what is wrong, fit to follow
  // "Packet <path> " in a log line ("is shorter than a packet header",
  // "has no type 2 packet header", "holds a damaged packed message at
  // offset 1234", "is cut short in the packed message at offset 1234",
  // "has no terminator at its end", "has bytes after its terminator").
  // Offsets are of the message's type word from the start of the packet.
  // No bytes at all read as shorter than a header.
  std::optional<std::string> Finish();
  // After a sound Finish: where the terminator begins (the end of the last
  // packed message, the packet's size less 2); else -1.
  int64_t terminator_offset() const { return sound_ ? terminator_at_ : -1; }
  // After a sound Finish: the packed messages the packet holds; else -1.
  int64_t message_count() const { return sound_ ? messages_ : -1; }

 private:
  enum class Part {
    kHeader,  // the 58 header bytes
    kType,    // a message's type word, or the terminator
    kFixed,   // addresses, attribute and cost
    kDate,    // the date field
    kToName,
    kFromName,
    kSubject,
    kText,
    kAfterEnd,  // past the terminator: nothing may follow
    kDamaged,
  };

  // Marks the packet damaged with `why`, followed by the offset of the
  // message being read when `at_message`.
  void Damaged(std::string_view why, bool at_message);

  Part part_ = Part::kHeader;
  int64_t offset_ = 0;      // bytes read so far
  int64_t field_pos_ = 0;   // bytes read of the current part
  uint16_t word_ = 0;       // the type word being read
  int64_t message_at_ = 0;  // offset of the current message
  int64_t terminator_at_ = -1;
  int64_t messages_ = 0;
  bool sound_ = false;
  std::string why_;
};

}  // namespace postlark

#endif  // POSTLARK_NETMAIL_PACKET_CHECK_H_
