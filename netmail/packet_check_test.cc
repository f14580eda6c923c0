/*
 * Feeds hand-built packets to PacketChecker and compares its reason text, terminator offset and
 * message count with expected values. Header and Bytes lay out the raw bytes, and Check runs a
 * fresh checker over them in pieces of a chosen size and gathers the results into a Verdict. The
 * first test runs a table of small sound and damaged packets through many splits. The second
 * builds one packet of several megabytes, derives damaged copies from it, and feeds them in small
 * and large pieces. Since a verdict must not depend on where pieces end, each packet has one
 * expected Verdict for all its feedings.
 */
#include "netmail/packet_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "netmail/packet_format.h"
#include "support/bytes.h"

namespace postlark {
namespace {

using namespace std::string_literals;

// A header as a packer writes it, with `type` as its packet type word.
std::string Header(uint16_t type = kPacketType2) {
  namespace h = packet_header;
  // Starts as zeros, so fields not set below stay zero. The checker looks only at the type word;
  // the rest makes the header look like a packer's.
  std::string out(kPacketHeaderSize, '\0');
  PutU16Le(out, h::kOrigNode, 7);
  PutU16Le(out, h::kDestNode, 101);
  PutU16Le(out, h::kYear, 2026);
  PutU16Le(out, h::kMonth, 2);
  PutU16Le(out, h::kDay, 5);
  PutU16Le(out, h::kPacketType, type);
  PutU16Le(out, h::kOrigNet, 250);
  PutU16Le(out, h::kDestNet, 250);
  out[h::kProductCodeLow] = static_cast<char>(0xFF);
  PutU16Le(out, h::kCapabilityWord, kCapabilityType2Plus);
  return out;
}

// The parts of one packed message, each as its bytes go into the packet.
struct Message {
  uint16_t type = kPackedMessageType;
  // Addresses, attribute and cost; zero bytes among them end nothing.
  std::string fixed = "\x07\x00\x65\x00\xfa\x00\xfa\x00\x01\x00\x00\x00"s;
  // The s suffix keeps the closing zero in the string: 19 characters and the zero fill the 20-byte
  // date field exactly.
  std::string date = "05 Mar 26  14:02:09\0"s;
  std::string to = "Ann User";
  std::string from = "Joe Sysop";
  std::string subject = "Hello";
  std::string text = "\x01MSGID: 2:250/7 1a2b3c4d\rLine one\r";
  bool text_ended = true;  // the zero byte after the text
};

// Joins the fields as they stand, with no length checks, so that a test can build malformed
// messages too. The default message takes 2 + 12 + 20 = 34 bytes up to the names, 9 + 10 + 6 for
// the names and subject, and 35 for the text and its zero: 94 bytes in all.
std::string Bytes(const Message& m) {
  std::string out;
  AppendU16Le(out, m.type);
  out += m.fixed + m.date;
  out += m.to + '\0' + m.from + '\0' + m.subject + '\0' + m.text;
  if (m.text_ended) out += '\0';
  return out;
}

// The terminator word. Without the s suffix the literal would be read as a C string and come out
// empty.
const std::string kEnd = "\0\0"s;

// What a checker reports after Finish. The defaulted comparison covers the three fields, so a
// right reason with a wrong offset or count still fails.
struct Verdict {
  std::optional<std::string> why;
  int64_t terminator = -1;
  int64_t messages = -1;
  bool operator==(const Verdict&) const = default;
};

// Lets a failed expectation print the reason and numbers in readable form.
std::ostream& operator<<(std::ostream& os, const Verdict& v) {
  return os << (v.why ? "\"" + *v.why + "\"" : "sound") << ", terminator "
            << v.terminator << ", " << v.messages << " messages";
}

// The verdict on `packet` fed in pieces of `piece` bytes, the first one
// `first` bytes long (0: as long as the others).
Verdict Check(std::string_view packet, size_t piece, size_t first = 0) {
  PacketChecker checker;
  size_t at = 0;
  if (first > 0) {
    checker.Feed(packet.substr(0, first));
    at = first;
  }
  // substr clamps the last piece to what is left. `piece` must be above zero, or the loop would
  // not advance on a packet with bytes still to feed.
  for (; at < packet.size(); at += piece)
    checker.Feed(packet.substr(at, piece));
  Verdict v;
  // Finish has to come before the two accessors: they return -1 until it has found the packet
  // sound.
  v.why = checker.Finish();
  v.terminator = checker.terminator_offset();
  v.messages = checker.message_count();
  return v;
}

Verdict Sound(int64_t terminator, int64_t messages) {
  return {std::nullopt, terminator, messages};
}
// A damaged packet reports -1 for both numbers, even when whole messages were read before the
// damage.
Verdict Damaged(std::string why) { return {std::move(why), -1, -1}; }
// Builds the reason in the checker's own wording; `offset` is where the message's type word
// begins, not where the bad byte lies.
std::string At(std::string_view why, size_t offset) {
  return std::string(why) + " at offset " + std::to_string(offset);
}

TEST(PacketChecker, ReadsAPacketAsAStrictTosserDoes) {
  const std::string h = Header();
  const Message plain;
  const std::string one = Bytes(plain);
  // Each field is filled to its limit, so its zero is the last byte allowed: the 36th for the
  // names, the 72nd for the subject.
  Message longest;
  longest.to = std::string(packed_message::kMaxToName, 't');
  longest.from = std::string(packed_message::kMaxFromName, 'f');
  longest.subject = std::string(packed_message::kMaxSubject, 's');
  Message empty;
  empty.to = empty.from = empty.subject = empty.text = "";
  Message odd_text;
  odd_text.text = "\x8d\xa0\xe1\r\x01\x02\x1a\xff\n" + std::string(3000, 'w');
  // Eleven zeros and then 0xFF: these 12 bytes must be passed over by count, not searched for a
  // zero.
  Message odd_fixed;
  odd_fixed.fixed = std::string(12, '\0');
  odd_fixed.fixed[11] = '\xff';
  // Returns a default message with one change made, so that a verdict can be traced to that change
  // alone.
  auto with = [](auto change) {
    Message m;
    change(m);
    return Bytes(m);
  };
  // One byte over the limit: the first 36 bytes hold no zero, so damage is found before the name's
  // own zero is reached.
  const std::string to_too_long =
      with([](Message& m) { m.to = std::string(36, 't'); });
  const std::string from_too_long =
      with([](Message& m) { m.from = std::string(36, 'f'); });
  const std::string subject_too_long =
      with([](Message& m) { m.subject = std::string(72, 's'); });
  const std::string date_unended =
      with([](Message& m) { m.date = "05 Mar 26  14:02:09X"; });
  // 14 characters and six zeros keep the field at 20 bytes, but its first zero comes at position
  // 14 instead of 19.
  const std::string date_short =
      with([](Message& m) { m.date = "5 Mar 26 14:02\0\0\0\0\0\0"s; });
  const std::string date_empty =
      with([](Message& m) { m.date = std::string(20, '\0'); });
  const std::string type1 = with([](Message& m) { m.type = 1; });
  // Goes out as the bytes 00 02, the same pair a reader sees when a stray zero byte precedes a
  // good type word.
  const std::string type512 = with([](Message& m) { m.type = 0x0200; });
  // Used without a terminator after it, since the first zero of one would end the text and change
  // the verdict to a missing terminator.
  const std::string text_unended =
      with([](Message& m) { m.text_ended = false; });

  const struct {
    const char* what;
    std::string packet;
    Verdict want;
  } kCases[] = {
      {"no messages: header and terminator", h + kEnd, Sound(58, 0)},
      {"one message", h + one + kEnd, Sound(58 + one.size(), 1)},
      {"two messages", h + one + one + kEnd, Sound(58 + 2 * one.size(), 2)},
      {"names and subject at their longest", h + Bytes(longest) + kEnd,
       Sound(58 + Bytes(longest).size(), 1)},
      {"empty names, subject and text", h + Bytes(empty) + one + kEnd,
       Sound(58 + Bytes(empty).size() + one.size(), 2)},
      {"text of any bytes but zero", h + Bytes(odd_text) + kEnd,
       Sound(58 + Bytes(odd_text).size(), 1)},
      {"zero bytes among the fixed fields", h + Bytes(odd_fixed) + kEnd,
       Sound(58 + Bytes(odd_fixed).size(), 1)},
      {"header fields but the type word not read",
       std::string(18, '\xff') + "\x02\x00"s + std::string(38, '\xff') + kEnd,
       Sound(58, 0)},

      {"empty file", "", Damaged("is shorter than a packet header")},
      {"57 bytes", h.substr(0, 57), Damaged("is shorter than a packet header")},
      {"packet type 3", Header(3) + one + kEnd,
       Damaged("has no type 2 packet header")},
      {"packet type word swapped", Header(0x0200) + kEnd,
       Damaged("has no type 2 packet header")},
      {"header alone", h, Damaged("has no terminator at its end")},
      {"header and one zero byte", h + "\0"s,
       Damaged("has no terminator at its end")},
      {"header and three zero bytes", h + "\0\0\0"s,
       Damaged("has bytes after its terminator")},
      {"a zero byte after the terminator", h + one + "\0\0\0"s,
       Damaged("has bytes after its terminator")},
      {"text after the terminator", h + one + kEnd + "junk",
       Damaged("has bytes after its terminator")},
      {"a second terminator", h + one + kEnd + kEnd,
       Damaged("has bytes after its terminator")},
      {"a second packet after the terminator", h + one + kEnd + h + kEnd,
       Damaged("has bytes after its terminator")},
      {"no terminator after a message", h + one,
       Damaged("has no terminator at its end")},
      {"half a terminator", h + one + "\0"s,
       Damaged("has no terminator at its end")},
      {"one stray byte for a terminator", h + one + "\x02"s,
       Damaged("has no terminator at its end")},
      {"message type 1", h + type1 + kEnd,
       Damaged(At("holds a damaged packed message", 58))},
      {"message type word swapped", h + type512 + kEnd,
       Damaged(At("holds a damaged packed message", 58))},
      {"a zero byte before the first message", h + "\0"s + one + kEnd,
       Damaged(At("holds a damaged packed message", 58))},
      {"second message of type 1", h + one + type1 + kEnd,
       Damaged(At("holds a damaged packed message", 58 + one.size()))},
      {"a zero byte between messages", h + one + "\0"s + one + kEnd,
       Damaged(At("holds a damaged packed message", 58 + one.size()))},
      {"to name of 36 bytes and its zero", h + to_too_long + kEnd,
       Damaged(At("holds a damaged packed message", 58))},
      {"from name of 36 bytes and its zero", h + one + from_too_long + kEnd,
       Damaged(At("holds a damaged packed message", 58 + one.size()))},
      {"subject of 72 bytes and its zero", h + subject_too_long + kEnd,
       Damaged(At("holds a damaged packed message", 58))},
      {"date field without its zero byte", h + date_unended + kEnd,
       Damaged(At("holds a damaged packed message", 58))},
      {"date of 14 characters, zero-filled", h + date_short + one + kEnd,
       Damaged(At("holds a damaged packed message", 58))},
      {"date field all zero", h + one + date_empty + kEnd,
       Damaged(At("holds a damaged packed message", 58 + one.size()))},
      {"text without its zero byte", h + text_unended,
       Damaged(At("is cut short in the packed message", 58))},
      {"cut after a message type word", h + one + "\x02\x00"s,
       Damaged(At("is cut short in the packed message", 58 + one.size()))},
      {"cut in the fixed fields", h + one.substr(0, 9),
       Damaged(At("is cut short in the packed message", 58))},
      {"cut in the date field", h + one.substr(0, 20),
       Damaged(At("is cut short in the packed message", 58))},
      {"cut in the to name", h + one.substr(0, 38),
       Damaged(At("is cut short in the packed message", 58))},
      {"cut after the subject", h + one + one.substr(0, 34 + 9 + 10 + 6),
       Damaged(At("is cut short in the packed message", 58 + one.size()))},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Check(c.packet, c.packet.size() + 1), c.want);
    EXPECT_EQ(Check(c.packet, 1), c.want);
    // Every place where one piece may end and the next begin.
    for (size_t first = 1; first < c.packet.size(); ++first) {
      Verdict got = Check(c.packet, c.packet.size(), first);
      if (got != c.want) {
        ADD_FAILURE() << "first piece of " << first << " bytes: " << got
                      << ", want " << c.want;
        // One bad split is enough to report; going on could repeat the failure for thousands of
        // offsets.
        break;
      }
    }
  }
}

TEST(PacketChecker, BigPacketsGiveOneAnswerInAnyPieces) {
  // 1,200 messages, texts from none to 200 KiB, so that messages
  // and fields cross the pieces' boundaries everywhere.
  std::string big = Header();
  // Where each message's type word begins, for the expected offsets and for placing the damage
  // below.
  std::vector<size_t> starts;
  for (int i = 0; i < 1200; ++i) {
    Message m;
    m.subject = "Message " + std::to_string(i);
    // Lengths run from 0 to 35, the limit. Message 719 gets 719 % 36 = 35 characters.
    m.to = std::string(i % 36, static_cast<char>('a' + i % 26));
    // Message 0 has no text, message 1 has 7919 % 4000 = 3919 bytes, and message 97, one of the
    // large ones, has 768143 % 200000 = 168143.
    m.text.assign((i * 7919) % (i % 97 == 0 ? 200000 : 4000), 'x');
    for (size_t k = 80; k < m.text.size(); k += 81) m.text[k] = '\r';
    starts.push_back(big.size());
    big += Bytes(m);
  }
  const size_t end = big.size();
  big += kEnd;
  ASSERT_GT(big.size(), size_t{3} << 20);

  // Message 719's to name is at its longest: one more byte is too many.
  const size_t name_at = starts[719] + packed_message::kFixedSize;
  // Guards the case below: if the name were shorter than the limit, one added byte would leave the
  // packet sound.
  ASSERT_EQ(big.find('\0', name_at) - name_at, packed_message::kMaxToName);
  std::string long_name = big;
  long_name.insert(name_at, "Z");
  std::string stray = big;
  // Shifts the type word by one byte, so the checker reads 00 02 as 0x0200, neither a message nor
  // a terminator.
  stray.insert(starts[1000], 1, '\0');

  const struct {
    const char* what;
    std::string packet;
    Verdict want;
  } kCases[] = {
      {"sound", big, Sound(end, 1200)},
      {"a zero byte after the terminator", big + "\0"s,
       Damaged("has bytes after its terminator")},
      {"cut in the last text", big.substr(0, end - 10),
       Damaged(At("is cut short in the packed message", starts.back()))},
      {"a to name too long", long_name,
       Damaged(At("holds a damaged packed message", starts[719]))},
      {"a stray zero byte before a message", stray,
       Damaged(At("holds a damaged packed message", starts[1000]))},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Check(c.packet, 1), c.want);
    EXPECT_EQ(Check(c.packet, 64 << 10), c.want);
    // A first piece of 3 bytes moves each later boundary by 3, to 65539 instead of 65536, and so
    // cuts the fields at other places.
    EXPECT_EQ(Check(c.packet, 64 << 10, 3), c.want);
  }
}

}  // namespace
}  // namespace postlark
