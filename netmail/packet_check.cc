#include "netmail/packet_check.h"

#include <algorithm>

#include "netmail/packet_format.h"

namespace postlark {
namespace {

constexpr int64_t kHeaderSize = static_cast<int64_t>(kPacketHeaderSize);
constexpr int64_t kTypeAt = static_cast<int64_t>(packet_header::kPacketType);
// The addresses, attribute and cost between a message's type word and its
// date field.
constexpr int64_t kFixedFields =
    static_cast<int64_t>(packed_message::kDateTime - packed_message::kOrigNode);
constexpr int64_t kDateSize =
    static_cast<int64_t>(packed_message::kDateTimeSize);
// The longest name fields and subject, their zero byte included.
constexpr int64_t kToNameField =
    static_cast<int64_t>(packed_message::kMaxToName) + 1;
constexpr int64_t kFromNameField =
    static_cast<int64_t>(packed_message::kMaxFromName) + 1;
constexpr int64_t kSubjectField =
    static_cast<int64_t>(packed_message::kMaxSubject) + 1;

}  // namespace

void PacketChecker::Damaged(std::string_view why, bool at_message) {
  why_ = why;
  if (at_message) why_ += " at offset " + std::to_string(message_at_);
  part_ = Part::kDamaged;
}

void PacketChecker::Feed(std::string_view bytes) {
  size_t at = 0;
  // Takes `n` bytes as read.
  auto advance = [&](size_t n) {
    at += n;
    offset_ += static_cast<int64_t>(n);
    field_pos_ += static_cast<int64_t>(n);
  };
  auto next_part = [&](Part part) {
    part_ = part;
    field_pos_ = 0;
  };
  // Reads a zero-ended field of at most `limit` bytes with its zero byte;
  // false when it is damaged.
  auto zero_ended = [&](int64_t limit, Part next) {
    size_t room = static_cast<size_t>(limit - field_pos_);
    std::string_view rest = bytes.substr(at, room);
    size_t zero = rest.find('\0');
    if (zero != std::string_view::npos) {
      advance(zero + 1);
      next_part(next);
      return true;
    }
    advance(rest.size());
    if (field_pos_ < limit) return true;
    Damaged("holds a damaged packed message", true);
    return false;
  };

  while (at < bytes.size()) {
    const uint8_t byte = static_cast<uint8_t>(bytes[at]);
    switch (part_) {
      case Part::kHeader: {
        if (offset_ == kTypeAt) word_ = byte;
        if (offset_ == kTypeAt + 1) word_ |= static_cast<uint16_t>(byte << 8);
        advance(1);
        if (offset_ < kHeaderSize) break;
        if (word_ != kPacketType2) {
          Damaged("has no type 2 packet header", false);
          return;
        }
        next_part(Part::kType);
        message_at_ = offset_;
        break;
      }
      case Part::kType: {
        if (field_pos_ == 0)
          word_ = byte;
        else
          word_ |= static_cast<uint16_t>(byte << 8);
        advance(1);
        if (field_pos_ < 2) break;
        if (word_ == 0) {
          terminator_at_ = message_at_;
          next_part(Part::kAfterEnd);
        } else if (word_ == kPackedMessageType) {
          next_part(Part::kFixed);
        } else {
          Damaged("holds a damaged packed message", true);
          return;
        }
        break;
      }
      case Part::kFixed: {
        advance(std::min<size_t>(
            bytes.size() - at, static_cast<size_t>(kFixedFields - field_pos_)));
        if (field_pos_ == kFixedFields) next_part(Part::kDate);
        break;
      }
      case Part::kDate: {
        // Tossers differ here: some take the field as 20 bytes, others as
        // a zero-ended string. Only a date of 19 characters reads the same
        // to both; a shorter one, zero-filled, ends the packet early for
        // the second kind.
        const bool last = field_pos_ == kDateSize - 1;
        if ((byte == 0) != last) {
          Damaged("holds a damaged packed message", true);
          return;
        }
        advance(1);
        if (last) next_part(Part::kToName);
        break;
      }
      case Part::kToName:
        if (!zero_ended(kToNameField, Part::kFromName)) return;
        break;
      case Part::kFromName:
        if (!zero_ended(kFromNameField, Part::kSubject)) return;
        break;
      case Part::kSubject:
        if (!zero_ended(kSubjectField, Part::kText)) return;
        break;
      case Part::kText: {
        std::string_view rest = bytes.substr(at);
        size_t zero = rest.find('\0');
        if (zero == std::string_view::npos) {
          advance(rest.size());
          break;
        }
        advance(zero + 1);
        ++messages_;
        message_at_ = offset_;
        next_part(Part::kType);
        break;
      }
      case Part::kAfterEnd:
        Damaged("has bytes after its terminator", false);
        return;
      case Part::kDamaged:
        return;
    }
  }
}

std::optional<std::string> PacketChecker::Finish() {
  switch (part_) {
    case Part::kHeader:
      return "is shorter than a packet header";
    case Part::kType:
      // Nothing, or one byte, where the next message or the terminator
      // would begin.
      return "has no terminator at its end";
    case Part::kFixed:
    case Part::kDate:
    case Part::kToName:
    case Part::kFromName:
    case Part::kSubject:
    case Part::kText:
      return "is cut short in the packed message at offset " +
             std::to_string(message_at_);
    case Part::kAfterEnd:
      sound_ = true;
      return std::nullopt;
    case Part::kDamaged:
      break;
  }
  return why_;
}

}  // namespace postlark
