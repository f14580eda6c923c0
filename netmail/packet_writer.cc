#include "netmail/packet_writer.h"

#include <algorithm>

#include "msgbase/address.h"
#include "netmail/packet_check.h"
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

}  // namespace

std::string PackedMessageHead(const LocalTime& now, uint8_t attribute,
                              const PacketMessage& msg) {
  namespace m = packed_message;
  std::string out(m::kFixedSize, '\0');
  out.reserve(m::kFixedSize + msg.to_name.size() + msg.from_name.size() +
              msg.subject.size() + sizeof kTidLine + 3);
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
  return out;
}

std::string PackedMessageTail(const SetupRecord& setup, const LocalTime& now,
                              const PacketMessage& msg, bool text_empty,
                              char text_last) {
  std::string out;
  // The Via line is a line of its own even after a last line without CR.
  if (!text_empty && text_last != '\r') out += '\r';
  out += '\x01';
  size_t via = out.size();
  out += setup.ViaText;
  out += "+ on ";
  out += ViaAddressFor(setup.Addresses, msg.destination.zone);
  out += ' ';
  out += DateText(now);
  out += ' ';
  out += TimeText(now);
  out.erase(std::remove(out.begin() + static_cast<std::ptrdiff_t>(via),
                        out.end(), '\0'),
            out.end());
  // A Via line ends with its CR like every other line: a gateway to
  // mail would run the body into its header, and readers take a control
  // line only up to its CR.
  out += "\r";
  out += '\0';
  return out;
}

std::string PackedMessageBytes(const SetupRecord& setup, const LocalTime& now,
                               uint8_t attribute, const PacketMessage& msg,
                               std::string_view stored_text) {
  std::string out = PackedMessageHead(now, attribute, msg);
  size_t body = out.size();
  AppendPacketText(out, stored_text);
  const bool empty = out.size() == body;
  out += PackedMessageTail(setup, now, msg, empty, empty ? '\0' : out.back());
  return out;
}

PacketState CheckPacket(FileSystem& fs, std::string_view path,
                        std::string* why, int64_t* size) {
  auto say = [&](std::string text) {
    if (why) *why = std::move(text);
    return PacketState::kDamaged;
  };
  if (fs.IsSymlink(path)) return say("is a symbolic link");
  auto entry = fs.Stat(path);
  if (!entry) return PacketState::kMissing;
  if (entry->IsDirectory()) return say("is a folder");
  if (entry->attr & kAttrSystem) return say("is not an ordinary file");
  // A second name elsewhere: what is appended here would grow that file
  // too, wherever it lies.
  if (entry->links > 1)
    return say("has " + NumberText(entry->links) + " names (hard links)");
  if (entry->size == 0) return PacketState::kEmpty;
  auto file = fs.Open(path, OpenMode::kRead);
  PacketChecker checker;
  constexpr size_t kPiece = 64 * 1024;
  std::string piece(kPiece, '\0');
  int64_t read = 0;
  while (size_t n = file->Read(piece.data(), kPiece)) {
    checker.Feed(std::string_view(piece).substr(0, n));
    read += static_cast<int64_t>(n);
  }
  file->Close();
  if (auto damage = checker.Finish()) return say(*damage);
  if (size) *size = read;
  return PacketState::kSound;
}

std::string SetFileAside(FileSystem& fs, std::string_view path) {
  std::string aside = std::string(path) + ".bad";
  for (int n = 2; fs.Exists(aside) || fs.IsSymlink(aside); ++n)
    aside = std::string(path) + ".bad" + NumberText(n);
  fs.Rename(path, aside);
  return aside;
}

void CutPacketBack(FileSystem& fs, std::string_view path, int64_t size) {
  // Cut first, so that a full disk has room again; the terminator then
  // goes over bytes the file already has.
  auto file = fs.Open(path, OpenMode::kReadWrite);
  file->Truncate(size);
  file->WriteAt(size, std::string(2, '\0'));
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
  return OwnAddressForZone(addresses, zone).value_or(addresses[0]);
}

namespace {

// The own address a packet header names for a target in `zone`: the
// highest slot of Addresses[2..20] in use of that zone, else Addresses[1].
// A hub that checks our packet password knows us by that address, so the
// header keeps this rule of its own, apart from the Via line's.
std::string HeaderAddressFor(
    const std::array<std::string, kAddressSlots>& addresses, uint16_t zone) {
  const std::string want = NumberText(zone);
  std::string chosen = addresses[0];
  for (size_t k = 1; k < addresses.size(); ++k) {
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

}  // namespace

std::string PackedDateField(std::string_view stored, const LocalTime& now) {
  constexpr size_t kSize = packed_message::kDateTimeSize;
  std::string_view field = stored.substr(0, kSize);
  size_t nul = field.find('\0');
  std::string text = nul == std::string_view::npos || nul == 0
                         ? DateText(now) + "  " + TimeText(now)
                         : std::string(field.substr(0, nul));
  // Tossers read the field as a string up to its NUL and the names right
  // after it: a shorter date would have them read the rest of the field as
  // empty names and the message's end, and lose it and every message after
  // it in the packet. Blanks fill it to the 19 characters both ways of
  // reading agree on.
  return PadText(PadText(text, ' ', kSize - 1), '\0', kSize);
}

FtnAddress PacketOrigin(
    const std::array<std::string, kAddressSlots>& addresses,
    const FtnAddress& message_origin, const FtnAddress& target) {
  std::string node_text = NumberText(message_origin.zone) + ":" +
                          NumberText(message_origin.net) + "/" +
                          NumberText(message_origin.node);
  if (IsOwnAddress(addresses, node_text, NumberText(message_origin.point)))
    return message_origin;
  return ParseFullAddress(HeaderAddressFor(addresses, target.zone));
}

}  // namespace postlark
