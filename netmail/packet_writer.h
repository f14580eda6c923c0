// Writes netmail into the outbound mail packets (layout in
// netmail/packet_format.h): one packet per target and flavour, created by
// its first message, grown by every later one until the mailer sends it.
// Naming the packet is netmail/outbound_names.h; announcing it and locking
// the node are the caller's.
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
#include "support/run_context.h"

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
// up to its NUL, zero-filled, as the author's system wrote it. A field
// that is empty (NUL first) or holds no NUL in its 20 bytes gives the
// moment `now` ("05 Mar 94  14:02:09").
std::string PackedDateField(std::string_view stored, const LocalTime& now);

// The 58-byte header of a new packet from `origin` to `target` written at
// `now`. `password` of eight blanks or empty gives eight zero bytes;
// otherwise its first eight characters, zero-filled.
std::string PacketHeaderBytes(const FtnAddress& origin,
                              const FtnAddress& target, const LocalTime& now,
                              std::string_view password);

// The own address named in the Via line of mail to `zone`: Addresses[1],
// unless a slot of Addresses[2..20] in use has that zone before its first
// ":" (then the highest such slot), its text as stored.
std::string ViaAddressFor(
    const std::array<std::string, kAddressSlots>& addresses, uint16_t zone);

// The origin a new packet's header names: the system that makes the
// packet (a hub checks its password against it). `message_origin` when it
// is one of `addresses` exactly (mail written here under that address),
// else the own address for the target's zone as ViaAddressFor chooses it.
FtnAddress PacketOrigin(
    const std::array<std::string, kAddressSlots>& addresses,
    const FtnAddress& message_origin, const FtnAddress& target);

// What lies under a packet's name before a message is appended to it.
enum class PacketState {
  kMissing,  // nothing: a new packet is made
  kEmpty,    // a 0-byte file, left by an earlier failure: replaced
  kSound,    // a packet header (type 2), and a terminator at its end
  kDamaged,  // anything else: no mail may be appended to it
};
// The state of `path`. For kDamaged, `why` (when given) says what is wrong
// ("is a symbolic link", "has no terminator at its end", ...). A sound
// packet holds at least a header and a terminator, its type word is 2 and
// its first packed message, if any, starts with type 2.
PacketState CheckPacket(FileSystem& fs, std::string_view path,
                        std::string* why = nullptr);
// Renames a damaged packet aside, never deleting it: "<name>.bad", or
// "<name>.bad2" and on when that is taken. Returns the new path; throws
// RunError.
std::string SetPacketAside(FileSystem& fs, std::string_view path);
// Cuts the packet back to `size` bytes, its size before a message went in,
// and (when `terminated`, as every sound packet was) puts its terminator
// back in its last two bytes; `size` -1 (no packet before) removes it.
// Throws RunError.
void CutPacketBack(FileSystem& fs, std::string_view path, int64_t size,
                   bool terminated = true);

// Adds one packed message to the packet at `packet_path` and leaves the
// packet terminated and closed. A missing packet is created with a header
// from PacketOrigin, msg.target, `now` and `packet_password`
// (owner-readable only when it carries a password); an empty one (left by
// an earlier failure) is replaced. The caller has checked the packet
// (CheckPacket) and set a damaged one aside. The message goes over the old
// terminator, with `attribute` (the low byte of the stored
// attribute word), the date of PackedDateField and as its text the TID
// line, PacketText of `stored_text` (a CR is added when its last line has
// none) and the Via line (setup.ViaText, the own address for the
// destination zone, `now`), which ends at the text's closing NUL. Zero
// bytes inside names are dropped, so that they cannot end a field early.
// `sound_size`, when not -1, is what the caller knows of the packet: a
// sound packet (header, terminator at its end) of exactly that many bytes,
// as the caller's own last append left it; the packet is then neither
// statted nor read. Returns the packet's size after the append. Throws
// RunError when the packet cannot be opened or written; a failed write
// leaves no half message: a new packet is removed, an old one is cut back
// to its size before (CutPacketBack). The packet's bytes are in the file
// when this returns (not synced to the disk). With `keep`, the packet is
// left open there for the caller's next append (and written through the
// handle found there, with `sound_size`, instead of opened again); a
// failure leaves it empty. `journaled`: a journal entry written before
// names the packet, so that its write may go on beside the log's
// (FileHandle::MarkUndoneByJournal); kSoon, with `keep`: the write may
// still be under way on return (WriteAtSoon), its failure thrown by the
// file system's FinishWritesSoon, and a half message left to the
// journal entry to undo.
enum class Journaled { kNo, kYes, kSoon };
// `made`, when given and not empty: the message's bytes as
// PacketMessageBytes made them for this very message, taken instead of
// making them again.
int64_t AddTextToPacket(FileSystem& fs, const SetupRecord& setup,
                        std::string_view packet_password, const LocalTime& now,
                        std::string_view packet_path, uint8_t attribute,
                        const PacketMessage& msg, std::string_view stored_text,
                        int64_t sound_size = -1,
                        std::unique_ptr<FileHandle>* keep = nullptr,
                        Journaled journaled = Journaled::kNo,
                        std::string* made = nullptr);
// AddTextToPacket with the run's file system, configuration,
// PacketPassword and clock, for a packet that the run's journal names
// (`soon`: Journaled::kSoon).
int64_t AddTextToPacket(RunContext& ctx, std::string_view packet_path,
                        uint8_t attribute, const PacketMessage& msg,
                        std::string_view stored_text, int64_t sound_size = -1,
                        std::unique_ptr<FileHandle>* keep = nullptr,
                        bool soon = false, std::string* made = nullptr);
// The bytes AddTextToPacket appends for `msg` (its terminator aside), with
// the run's configuration and clock: for a caller that makes them before
// its journal entry, from which to the packet's write the removals'
// thread waits.
std::string PacketMessageBytes(RunContext& ctx, uint8_t attribute,
                               const PacketMessage& msg,
                               std::string_view stored_text);

}  // namespace postlark

#endif  // POSTLARK_NETMAIL_PACKET_WRITER_H_
