/*
 * Builds packed messages and packet headers as byte strings and appends them to packet files.
 * AddTextToPacket finds the write position, puts a header in front when the packet is new, and
 * writes message and terminator in one piece; when that fails, it has CutPacketBack return the
 * file to its earlier size. ViaAddressFor picks the address for the Via line and, through
 * PacketOrigin, for a new header. CheckPacket and SetPacketAside are for the caller to run
 * beforehand, because appending does not itself test whether a packet is sound.
 */
#include "netmail/packet_writer.h"

#include <algorithm>
#include <memory>

#include "msgbase/address.h"
#include "netmail/packet_format.h"
#include "netmail/packet_text.h"
#include "platform/run_error.h"
#include "support/bytes.h"
#include "support/text.h"

namespace postlark {
namespace {

constexpr char kEightBlanks[] = "        ";

// `text` cut to `max` bytes without its zero bytes, then one zero byte,
// appended to `out`.
void AppendZeroEnded(std::string& out, std::string_view text, size_t max) {
  // `max` counts the kept bytes only. With "a\0b" the first pass appends "a" and moves `at` to 2,
  // past the zero; the second finds no further zero, appends "b" and ends the loop.
  size_t start = out.size();
  for (size_t at = 0; at < text.size() && out.size() - start < max;) {
    size_t zero = std::min(text.find('\0', at), text.size());
    out.append(
        text.substr(at, std::min(zero - at, max - (out.size() - start))));
    at = zero + 1;
  }
  out += '\0';
}

std::string PackedMessageBytes(const SetupRecord& setup, const LocalTime& now,
                               uint8_t attribute, const PacketMessage& msg,
                               std::string_view stored_text) {
  namespace m = packed_message;
  // The numbers below are put at fixed offsets, so the block needs its full size first; the
  // variable fields are then appended behind it in the order to, from, subject, text.
  std::string out(m::kFixedSize, '\0');
  out.reserve(m::kFixedSize + msg.to_name.size() + msg.from_name.size() +
              msg.subject.size() + stored_text.size() + 160);
  PutU16Le(out, m::kType, kPackedMessageType);
  PutU16Le(out, m::kOrigNode, msg.origin.node);
  PutU16Le(out, m::kDestNode, msg.destination.node);
  PutU16Le(out, m::kOrigNet, msg.origin.net);
  PutU16Le(out, m::kDestNet, msg.destination.net);
  PutU16Le(out, m::kAttribute, attribute);
  PutU16Le(out, m::kCost, 0);
  out.replace(m::kDateTime, m::kDateTimeSize, PackedDateField(msg.date, now));
  AppendZeroEnded(out, msg.to_name, m::kMaxToName);
  AppendZeroEnded(out, msg.from_name, m::kMaxFromName);
  AppendZeroEnded(out, msg.subject, m::kMaxSubject);

  out += kTidLine;
  // Marks where the stored text starts, so that an empty text gets no CR of its own: the TID line
  // before it already ends with one.
  size_t body = out.size();
  AppendPacketText(out, stored_text);
  // The Via line is a line of its own even after a last line without CR.
  if (out.size() > body && out.back() != '\r') out += '\r';
  out += '\x01';
  size_t via = out.size();
  out += setup.ViaText;
  out += "+ on ";
  out += ViaAddressFor(setup.Addresses, msg.destination.zone);
  out += ' ';
  out += DateText(now);
  out += ' ';
  out += TimeText(now);
  // A zero byte from ViaText or an address would end the message text early. The erase starts at
  // the Via text, so the zeros that close the names further up stay.
  out.erase(std::remove(out.begin() + static_cast<std::ptrdiff_t>(via),
                        out.end(), '\0'),
            out.end());
  out += '\0';
  return out;
}

// Where the next message goes: over the terminator when the packet holds
// more than a header and ends in two zero bytes, else at its end.
int64_t AppendPosition(FileHandle& file, int64_t size) {
  // A file of 58 bytes or fewer cannot hold a terminator behind its header, so the message goes to
  // its end. A 191-byte packet ending in two zeros gives 189.
  if (size <= static_cast<int64_t>(kPacketHeaderSize)) return size;
  file.Seek(size - 2);
  char tail[2] = {1, 1};
  size_t got = file.Read(tail, 2);
  // A read may bring fewer bytes than asked for, so a single byte is followed by one more try.
  if (got == 1) got += file.Read(tail + 1, 1);
  return got == 2 && tail[0] == 0 && tail[1] == 0 ? size - 2 : size;
}

// The `n` bytes of `file` at `at`; fewer at its end.
std::string BytesAt(FileHandle& file, int64_t at, size_t n) {
  std::string out(n, '\0');
  file.Seek(at);
  size_t got = 0;
  while (got < n) {
    size_t k = file.Read(out.data() + got, n - got);
    if (k == 0) break;
    got += k;
  }
  out.resize(got);
  return out;
}

}  // namespace

PacketState CheckPacket(FileSystem& fs, std::string_view path,
                        std::string* why) {
  auto say = [&](const char* text) {
    if (why) *why = text;
    return PacketState::kDamaged;
  };
  auto entry = fs.Stat(path);
  // Asked before the test for a missing entry, so that a link counts as damaged even when Stat
  // finds nothing behind it.
  if (fs.IsSymlink(path)) return say("is a symbolic link");
  if (!entry) return PacketState::kMissing;
  if (entry->IsDirectory()) return say("is a folder");
  if (entry->attr & kAttrSystem) return say("is not an ordinary file");
  if (entry->size == 0) return PacketState::kEmpty;
  if (entry->size < static_cast<int64_t>(kPacketHeaderSize + 2))
    return say("is shorter than a packet header");
  auto file = fs.Open(path, OpenMode::kRead);
  std::string type = BytesAt(*file, packet_header::kPacketType, 2);
  std::string first = BytesAt(*file, kPacketHeaderSize, 2);
  std::string tail = BytesAt(*file, entry->size - 2, 2);
  file->Close();
  if (type.size() != 2 || GetU16Le(type, 0) != kPacketType2)
    return say("has no type 2 packet header");
  // A zero word here is the terminator of a packet without messages, which is sound too.
  if (first.size() != 2 ||
      (GetU16Le(first, 0) != 0 && GetU16Le(first, 0) != kPackedMessageType))
    return say("holds no packed message after its header");
  if (tail != std::string(2, '\0'))
    return say("has no terminator at its end");
  return PacketState::kSound;
}

std::string SetPacketAside(FileSystem& fs, std::string_view path) {
  std::string aside = std::string(path) + ".bad";
  // The link test covers a link whose target is gone, which an existence test that follows links
  // would take for a free name.
  for (int n = 2; fs.Exists(aside) || fs.IsSymlink(aside); ++n)
    aside = std::string(path) + ".bad" + NumberText(n);
  fs.Rename(path, aside);
  return aside;
}

void CutPacketBack(FileSystem& fs, std::string_view path, int64_t size,
                   bool terminated) {
  if (size < 0) {
    fs.Remove(path);
    return;
  }
  // Cut first, so that a full disk has room again; the terminator then
  // goes over bytes the file already has.
  auto file = fs.Open(path, OpenMode::kReadWrite);
  file->Truncate(size);
  // Cutting alone does not restore the packet: the new message began on the old terminator, so its
  // type word 02 00 would remain as the last two bytes. A size below 2 has no place for a
  // terminator.
  if (terminated && size >= 2) {
    file->Seek(size - 2);
    file->Write(std::string(2, '\0'));
  }
  file->Sync();
  file->Close();
}

std::string PacketHeaderBytes(const FtnAddress& origin,
                              const FtnAddress& target, const LocalTime& now,
                              std::string_view password) {
  namespace h = packet_header;
  std::string out(kPacketHeaderSize, '\0');
  PutU16Le(out, h::kOrigNode, origin.node);
  PutU16Le(out, h::kDestNode, target.node);
  PutU16Le(out, h::kYear, static_cast<uint16_t>(now.year));
  // The header counts months from 0: March is 3 in LocalTime and goes in as 2.
  PutU16Le(out, h::kMonth, static_cast<uint16_t>(now.month - 1));
  PutU16Le(out, h::kDay, static_cast<uint16_t>(now.day));
  PutU16Le(out, h::kHour, static_cast<uint16_t>(now.hour));
  PutU16Le(out, h::kMinute, static_cast<uint16_t>(now.minute));
  PutU16Le(out, h::kSecond, static_cast<uint16_t>(now.second));
  PutU16Le(out, h::kBaud, 0);
  PutU16Le(out, h::kPacketType, kPacketType2);
  PutU16Le(out, h::kOrigNet, origin.net);
  PutU16Le(out, h::kDestNet, target.net);
  out[h::kProductCodeLow] = static_cast<char>(kProductCodeLow);
  out[h::kRevisionMajor] = static_cast<char>(kRevisionMajor);
  // Exactly eight blanks mean no password; any other text, even with blanks in it, is written as
  // given. An empty password replaces zero bytes and so leaves the field zero.
  if (password != kEightBlanks) {
    std::string_view p = password.substr(0, h::kPasswordSize);
    out.replace(h::kPassword, p.size(), p);
  }
  PutU16Le(out, h::kQmailOrigZone, origin.zone);
  PutU16Le(out, h::kQmailDestZone, target.zone);
  PutU16Le(out, h::kAuxNet, 0);
  // The same value with its bytes swapped: 1 is stored here as 00 01 and in kCapabilityWord as 01
  // 00. The two must change together.
  PutU16Le(out, h::kCapabilitySwapped,
           static_cast<uint16_t>(kCapabilityType2Plus << 8));
  out[h::kProductCodeHigh] = static_cast<char>(kProductCodeHigh);
  out[h::kRevisionMinor] = static_cast<char>(kRevisionMinor);
  PutU16Le(out, h::kCapabilityWord, kCapabilityType2Plus);
  PutU16Le(out, h::kOrigZone, origin.zone);
  PutU16Le(out, h::kDestZone, target.zone);
  PutU16Le(out, h::kOrigPoint, origin.point);
  PutU16Le(out, h::kDestPoint, target.point);
  return out;
}

std::string ViaAddressFor(
    const std::array<std::string, kAddressSlots>& addresses, uint16_t zone) {
  const std::string want = NumberText(zone);
  // Slot 0 is the fallback for a zone with no address. The loop does not stop at a match, so the
  // highest matching slot wins.
  std::string chosen = addresses[0];
  for (size_t k = 1; k < addresses.size(); ++k) {
    // All the text before the colon is compared, so zone 1 does not match "10:1/1.0".
    size_t colon = addresses[k].find(':');
    if (colon == std::string::npos || addresses[k].compare(0, colon, want) != 0)
      continue;
    // A slot not in use ("0:0/0.0") is no address of this system, even
    // for mail that reads as zone 0.
    if (ParseFullAddress(addresses[k]) == FtnAddress{}) continue;
    chosen = addresses[k];
  }
  return chosen;
}

std::string PackedDateField(std::string_view stored, const LocalTime& now) {
  constexpr size_t kSize = packed_message::kDateTimeSize;
  std::string_view field = stored.substr(0, kSize);
  size_t nul = field.find('\0');
  // A stored text shorter than 20 bytes needs its NUL as well: "24 Dec 93" without one gives the
  // present moment.
  std::string text = nul == std::string_view::npos || nul == 0
                         ? DateText(now) + "  " + TimeText(now)
                         : std::string(field.substr(0, nul));
  return PadText(text, '\0', kSize);
}

FtnAddress PacketOrigin(
    const std::array<std::string, kAddressSlots>& addresses,
    const FtnAddress& message_origin, const FtnAddress& target) {
  std::string node_text = NumberText(message_origin.zone) + ":" +
                          NumberText(message_origin.net) + "/" +
                          NumberText(message_origin.node);
  // The point takes part in the comparison. When only 2:250/7.0 is ours, mail from 2:250/7.9 is
  // not, and the header gets the address for the target's zone.
  if (IsOwnAddress(addresses, node_text, NumberText(message_origin.point)))
    return message_origin;
  return ParseFullAddress(ViaAddressFor(addresses, target.zone));
}

int64_t AddTextToPacket(FileSystem& fs, const SetupRecord& setup,
                        std::string_view packet_password, const LocalTime& now,
                        std::string_view packet_path, uint8_t attribute,
                        const PacketMessage& msg, std::string_view stored_text,
                        int64_t sound_size, std::unique_ptr<FileHandle>* keep,
                        Journaled journaled, std::string* made) {
  // Bytes made beforehand are moved out, so the caller must not use `made` again. `msg` still
  // matters then, as its origin and target go into a new packet's header.
  std::string data =
      made && !made->empty()
          ? std::move(*made)
          : PackedMessageBytes(setup, now, attribute, msg, stored_text);
  data.append(2, '\0');

  std::unique_ptr<FileHandle> file;
  int64_t at = 0;
  // Stays -1 for a new packet, which tells CutPacketBack to remove the file if the write fails.
  int64_t size_before = -1;
  if (sound_size >= static_cast<int64_t>(kPacketHeaderSize + 2)) {
    // As the caller left it: the message goes over its terminator.
    if (keep && *keep)
      file = std::move(*keep);
    else
      file = fs.Open(packet_path, OpenMode::kReadWrite);
    size_before = sound_size;
    at = sound_size - 2;
  } else {
    // Without a known size the packet is looked up by its path, so a handle left from an earlier
    // append is dropped first.
    if (keep) keep->reset();
    auto existing = fs.Stat(packet_path);
    if (existing && !existing->IsDirectory() && existing->size == 0) {
      fs.Remove(packet_path);
      existing.reset();
    }
    if (existing) {
      file = fs.Open(packet_path, OpenMode::kReadWrite);
      size_before = file->Size();
      at = AppendPosition(*file, size_before);
    } else {
      // A packet follows the umask whether or not it carries a password:
      // the mailer, often another user of the group, must read it to send
      // it.
      file = fs.Open(packet_path, OpenMode::kCreate);
      FtnAddress origin =
          PacketOrigin(setup.Addresses, msg.origin, msg.target);
      // Put in front of the message, so that header, message and terminator go out in a single
      // write at 0.
      data.insert(0,
                  PacketHeaderBytes(origin, msg.target, now, packet_password));
    }
  }
  if (journaled != Journaled::kNo) file->MarkUndoneByJournal();
  // Taken before the write, which may move `data` away. A second 131-byte message on a 191-byte
  // packet goes to 189 with its terminator: 189 + 133 = 322.
  const int64_t size_after = at + static_cast<int64_t>(data.size());
  try {
    // Without `keep` the handle is closed below, so the write is then done at once even for kSoon.
    if (journaled == Journaled::kSoon && keep)
      file->WriteAtSoon(at, std::move(data));
    else
      file->WriteAt(at, data);
    if (keep)
      *keep = std::move(file);
    else
      file->Close();
  } catch (const RunError&) {
    // Once the caller lets go of the node the mailer may send the packet:
    // leave it as it was, not with half a message.
    file.reset();
    // `at` equals the old size only when no terminator was overwritten; then none is put back.
    try {
      CutPacketBack(fs, packet_path, size_before, at != size_before);
    } catch (const RunError&) {
    }
    // A failure of the cut itself is swallowed above, so the caller gets the error of the write.
    throw;
  }
  return size_after;
}

int64_t AddTextToPacket(RunContext& ctx, std::string_view packet_path,
                        uint8_t attribute, const PacketMessage& msg,
                        std::string_view stored_text, int64_t sound_size,
                        std::unique_ptr<FileHandle>* keep, bool soon,
                        std::string* made) {
  // Passes kYes even when `soon` is false, so the journal entry naming the packet must be written
  // before either kind of call.
  return AddTextToPacket(ctx.fs, ctx.setup, ctx.PacketPassword, ctx.clock.Now(),
                         packet_path, attribute, msg, stored_text, sound_size,
                         keep, soon ? Journaled::kSoon : Journaled::kYes, made);
}

std::string PacketMessageBytes(RunContext& ctx, uint8_t attribute,
                               const PacketMessage& msg,
                               std::string_view stored_text) {
  return PackedMessageBytes(ctx.setup, ctx.clock.Now(), attribute, msg,
                            stored_text);
}

}  // namespace postlark
