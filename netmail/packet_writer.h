// The bytes of the outbound mail packets (layout in netmail/packet_format.h):
// a packet's header, one packed message, and the check of a packet found
// under a node's name before mail is added to it. Writing them into the
// node's files is the commit step's (netmail/commit_batch.h); naming the
// packet is netmail/outbound_names.h.
#ifndef POSTLARK_NETMAIL_PACKET_WRITER_H_
#define POSTLARK_NETMAIL_PACKET_WRITER_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "config/setup_record.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "support/ftn_address.h"

namespace postlark {

// The identification line that opens every packed message's text.
constexpr char kTidLine[] = "\x01TID: Postlark 1.05\r";

// What one packed message says, besides its text.
struct PacketMessage {
  std::string from_name;
  std::string to_name;
  std::string subject;
  FtnAddress origin;       // the message's origin, with its point (FMPT)
  FtnAddress destination;  // its own destination, not the packet target
  FtnAddress target;       // the node the packet is for, with its point
  // The stored message's date field (its 20 bytes as stored); empty for
  // none.
  std::string date = {};
  bool operator==(const PacketMessage&) const = default;
};

// The 20-byte date field of a packed message: the stored field `stored`
// up to its NUL, as the author's system wrote it, filled with blanks to 19
// characters and ended by a NUL. A field that is empty (NUL first) or holds
// no NUL in its 20 bytes gives the moment `now` ("05 Mar 94  14:02:09").
std::string PackedDateField(std::string_view stored, const LocalTime& now);

// The 58-byte header of a new packet from `origin` to `target` written at
// `now`. `password` of eight blanks or empty gives eight zero bytes;
// otherwise its first eight characters, zero-filled.
std::string PacketHeaderBytes(const FtnAddress& origin,
                              const FtnAddress& target, const LocalTime& now,
                              std::string_view password);

// The own address named in the Via line of mail to `zone`: the one
// OwnAddressForZone (msgbase/address.h) chooses, else Addresses[1]; its
// text as stored.
std::string ViaAddressFor(
    const std::array<std::string, kAddressSlots>& addresses, uint16_t zone);

// The origin a new packet's header names: the system that makes the
// packet (a hub checks its password against it). `message_origin` when it
// is one of `addresses` exactly (mail written here under that address),
// else Addresses[1], unless a slot of Addresses[2..20] in use is of the
// target's zone (then the highest such slot).
FtnAddress PacketOrigin(
    const std::array<std::string, kAddressSlots>& addresses,
    const FtnAddress& message_origin, const FtnAddress& target);

// One packed message in three parts, so that the text of a message too
// long to hold in memory can go between them in pieces:
// the head: the fixed fields with `attribute` (the low byte of the stored
// attribute word) and the date of PackedDateField, the three names (zero
// bytes inside them dropped, cut to 35, 35 and 71 bytes) and the TID line;
std::string PackedMessageHead(const LocalTime& now, uint8_t attribute,
                              const PacketMessage& msg);
// the text: the stored text as PacketText carries it (netmail/
// packet_text.h);
// the tail: a CR when the text is not empty and its last byte as carried
// is not a CR, then the Via line (setup.ViaText, the own address for the
// destination zone, `now`) with its CR, then the text's closing NUL.
std::string PackedMessageTail(const SetupRecord& setup, const LocalTime& now,
                              const PacketMessage& msg, bool text_empty,
                              char text_last);
// The three parts of a message whose text is in memory.
std::string PackedMessageBytes(const SetupRecord& setup, const LocalTime& now,
                               uint8_t attribute, const PacketMessage& msg,
                               std::string_view stored_text);

// What lies under a packet's name before a message is appended to it.
enum class PacketState {
  kMissing,  // nothing: a new packet is made
  kEmpty,    // a 0-byte file, left by an earlier failure: replaced
  kSound,    // a packet a strict reader reads to its end
  kDamaged,  // anything else: no mail may be appended to it
};
// The state of `path`, read in pieces (memory stays flat whatever its
// size). For kDamaged, `why` (when given) says what is wrong ("is a
// symbolic link", "has 2 names (hard links)", "has no terminator at its
// end", ...). A sound packet's size goes to `size`, when given. Throws
// RunError when it cannot be read.
PacketState CheckPacket(FileSystem& fs, std::string_view path,
                        std::string* why = nullptr, int64_t* size = nullptr);
// Renames a file aside under the node's name, never deleting it:
// "<name>.bad", or "<name>.bad2" and on when that is taken. Returns the new
// path; throws RunError.
std::string SetFileAside(FileSystem& fs, std::string_view path);
// Cuts the packet back to `size` bytes (a point where a packed message
// begins, or its old terminator) and puts its terminator there: the packet
// is `size` + 2 bytes afterwards. Throws RunError.
void CutPacketBack(FileSystem& fs, std::string_view path, int64_t size);

}  // namespace postlark

#endif  // POSTLARK_NETMAIL_PACKET_WRITER_H_
