#include "netmail/packet_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "netmail/commit_batch.h"
#include "netmail/netmail_context.h"
#include "netmail/packet_format.h"
#include "netmail/pack_test_support.h"
#include "netmail/packet_text.h"
#include "platform/host_file_system.h"
#include "platform/run_error.h"
#include "platform/temp_dir.h"
#include "screen/screen.h"
#include "support/bytes.h"
#include "support/text.h"

namespace postlark {
namespace {

// One packed message read back from a packet.
struct Packed {
  uint16_t orig_node, dest_node, orig_net, dest_net, attr;
  std::string date, to, from, subject, text;
};

// Returns the bytes from `at` up to the next zero byte and moves `at` past that zero, so
// successive calls walk through the fields. It expects a zero byte ahead.
std::string ZeroString(std::string_view b, size_t& at) {
  size_t end = b.find('\0', at);
  std::string s(b.substr(at, end - at));
  at = end + 1;
  return s;
}

// The messages of a packet; `terminated` tells whether it ends in the
// two-byte terminator right after the last message.
std::vector<Packed> ReadPacket(std::string_view b, bool* terminated) {
  std::vector<Packed> out;
  // The header is stepped over unread; the tests look at its fields themselves.
  size_t at = kPacketHeaderSize;
  *terminated = false;
  while (at + 2 <= b.size()) {
    // A zero type word ends the walk. It counts as the terminator only when it fills the last two
    // bytes, so junk behind it leaves `terminated` false.
    if (GetU16Le(b, at) == 0) {
      *terminated = at + 2 == b.size();
      break;
    }
    Packed m;
    m.orig_node = GetU16Le(b, at + 2);
    m.dest_node = GetU16Le(b, at + 4);
    m.orig_net = GetU16Le(b, at + 6);
    m.dest_net = GetU16Le(b, at + 8);
    m.attr = GetU16Le(b, at + 10);
    m.date = std::string(b.substr(at + 14, 20));
    // The fixed part is 34 bytes: the type word, four address words, attribute and cost make 14,
    // and the date field adds 20. The strings begin right behind it.
    at += 34;
    m.to = ZeroString(b, at);
    m.from = ZeroString(b, at);
    m.subject = ZeroString(b, at);
    m.text = ZeroString(b, at);
    out.push_back(m);
  }
  return out;
}

// Appends one message to the packet `path` through a commit, as
// CommitPacketMessage does, with the node's other names beside it.
void AddThroughCommit(NetmailContext& ctx, const std::string& path,
                      std::string_view password, const LocalTime& now,
                      uint8_t attribute, const PacketMessage& msg,
                      std::string_view text) {
  OutboundPaths paths;
  paths.packet = path;
  paths.flow = path.substr(0, path.size() - 3) + "hlo";
  paths.request = path.substr(0, path.size() - 3) + "req";
  paths.busy_flag = path.substr(0, path.size() - 3) + "bsy";
  paths.packet_there = ctx.fs.Exists(paths.packet);
  paths.flow_there = ctx.fs.Exists(paths.flow);
  paths.request_there = ctx.fs.Exists(paths.request);
  CommitPacketMessage(ctx, paths, password, now, attribute, msg, text);
}

class PacketTest : public ::testing::Test {
 protected:
  PacketTest()
      : clock_(now_), screen_(backend_), ctx_(fs_, clock_, reporter_, screen_) {
    ctx_.StartDir = t_.MakeDir("run") + "/";
    SetupRecord& setup = ctx_.setup;
    setup.ViaText = "Via Postlark 1.05";
    setup.Addresses[0] = "2:250/7.0";
    msg_.from_name = "Sysop";
    msg_.to_name = "Joe";
    msg_.subject = "Hello";
    msg_.origin = {2, 250, 7, 0};
    msg_.destination = {2, 250, 101, 0};
    msg_.target = {2, 250, 101, 0};
  }
  void Add(std::string_view password = "        ") {
    AddThroughCommit(ctx_, t_ / "00fa0065.hut", password, now_, 0x81, msg_,
                     text_);
  }
  std::string Packet() { return t_.Read("00fa0065.hut"); }
  std::vector<Packed> Messages() {
    bool terminated;
    auto msgs = ReadPacket(Packet(), &terminated);
    EXPECT_TRUE(terminated);
    return msgs;
  }

  TempDir t_;
  HostFileSystem fs_;
  LocalTime now_{1994, 3, 5, 14, 2, 9, 0};
  FixedClock clock_;
  RecordingReporter reporter_;
  HeadlessBackend backend_;
  Screen screen_;
  NetmailContext ctx_;
  SetupRecord& setup_ = ctx_.setup;
  PacketMessage msg_;
  std::string text_ = "Line one\r";
};

TEST_F(PacketTest, FirstMessageMakesExactPacket) {
  Add();
  const unsigned char kHeader[58] = {
      0x07, 0x00, 0x65, 0x00, 0xCA, 0x07, 0x02, 0x00, 0x05, 0x00,  // 0
      0x0E, 0x00, 0x02, 0x00, 0x09, 0x00, 0x00, 0x00, 0x02, 0x00,  // 10
      0xFA, 0x00, 0xFA, 0x00, 0xFF, 0x01, 0x00, 0x00, 0x00, 0x00,  // 20
      0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x02, 0x00, 0x00, 0x00,  // 30
      0x00, 0x01, 0x00, 0x32, 0x01, 0x00, 0x02, 0x00, 0x02, 0x00,  // 40
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};             // 50
  std::string want(reinterpret_cast<const char*>(kHeader), 58);
  want += std::string(
      "\x02\x00\x07\x00\x65\x00\xFA\x00\xFA\x00\x81\x00"
      "\x00\x00",
      14);
  want += std::string("05 Mar 94  14:02:09\0", 20);
  want += std::string("Joe\0Sysop\0Hello\0", 16);
  want += "\x01TID: Postlark 1.05\rLine one\r";
  // The Via line ran into the text's NUL without a CR of its own.
  want += "\x01Via Postlark 1.05+ on 2:250/7.0 05 Mar 94 14:02:09\r";
  want += std::string("\0\0\0", 3);
  EXPECT_EQ(Packet(), want);
  auto perms = std::filesystem::status(t_ / "00fa0065.hut").permissions();
  EXPECT_NE(perms & std::filesystem::perms::group_read,
            std::filesystem::perms::none);
}

TEST_F(PacketTest, PasswordFillsEightBytesAndClosesTheFile) {
  const struct {
    const char* password;
    const char* bytes;  // eight header bytes at 26
  } kCases[] = {{"abc", "abc\0\0\0\0\0"},
                {"", "\0\0\0\0\0\0\0\0"},
                {"        ", "\0\0\0\0\0\0\0\0"},
                {"TOOLONGPASS", "TOOLONGP"},
                {" a      ", " a      "}};
  for (const auto& c : kCases) {
    // The password is written only into a new header, so the packet of the previous case has to go
    // first.
    fs_.TryRemove(t_ / "00fa0065.hut");
    Add(c.password);
    // The length of 8 makes the comparison cover the zero filling. The last case shows that blanks
    // around a character are kept: only a field of eight blanks means no password.
    EXPECT_EQ(Packet().substr(26, 8), std::string(c.bytes, 8))
        << '"' << c.password << '"';
  }
}

// A passworded packet made 0600 could not be read by binkd running as
// another user of the group: packets follow the umask, password or not.
TEST_F(PacketTest, PacketModeFollowsTheUmask) {
  // The expected modes are 0666 without the mask's bits: 0664, 0640 and 0600. The umask belongs to
  // the whole process, so the old one is put back after each round.
  for (mode_t mask : {002, 027, 077}) {
    mode_t old = umask(mask);
    for (const char* password : {"", "SECRET"}) {
      fs_.TryRemove(t_ / "00fa0065.hut");
      Add(password);
      struct stat st;
      ASSERT_EQ(stat((t_ / "00fa0065.hut").c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask) << password << " " << mask;
    }
    umask(old);
  }
}

TEST_F(PacketTest, SecondMessageGoesOverTheTerminator) {
  Add();
  std::string first = Packet();
  msg_.to_name = "Ann";
  now_.second = 30;
  Add();
  std::string both = Packet();
  // All but the last two bytes of the first packet must be unchanged; those two were its
  // terminator and now hold the second message's type word.
  EXPECT_EQ(both.substr(0, first.size() - 2),
            first.substr(0, first.size() - 2));
  bool terminated;
  auto msgs = ReadPacket(both, &terminated);
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_TRUE(terminated);
  EXPECT_EQ(msgs[1].to, "Ann");
  // Each message takes the time of its own Add, as the stored date is empty: 30 seconds here,
  // while the header still says 9.
  EXPECT_EQ(msgs[1].date, std::string("05 Mar 94  14:02:30\0", 20));
  // The header stays as the first message wrote it.
  EXPECT_EQ(GetU16Le(both, packet_header::kSecond), 9);
}

TEST_F(PacketTest, RoutedPointMessage) {
  // Three different addresses are in play: a point as origin, a destination in zone 1, and a zone
  // 2 node to which the packet goes.
  msg_.origin = {2, 250, 7, 3};
  msg_.destination = {1, 1, 0, 0};
  msg_.target = {2, 250, 0, 0};
  Add();
  std::string p = Packet();
  namespace h = packet_header;
  // The header names the node that made the packet, not the point.
  EXPECT_EQ(GetU16Le(p, h::kOrigNode), 7);
  EXPECT_EQ(GetU16Le(p, h::kOrigPoint), 0);
  EXPECT_EQ(GetU16Le(p, h::kDestNode), 0);
  EXPECT_EQ(GetU16Le(p, h::kDestNet), 250);
  EXPECT_EQ(GetU16Le(p, h::kDestPoint), 0);
  bool terminated;
  auto msgs = ReadPacket(p, &terminated);
  ASSERT_EQ(msgs.size(), 1u);
  // The packed message keeps the final destination 1:1/0, although the header names 2:250/0.
  EXPECT_EQ(msgs[0].dest_net, 1);
  EXPECT_EQ(msgs[0].dest_node, 0);
}

TEST_F(PacketTest, NamesAndSubjectAreCut) {
  // Each field is longer than its limit, the sender by a single byte (36 against 35), so an error
  // of one at the cut would show.
  msg_.to_name = std::string(40, 'T');
  msg_.from_name = std::string(36, 'F');
  msg_.subject = std::string(80, 'S');
  Add();
  bool terminated;
  auto msgs = ReadPacket(Packet(), &terminated);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].to, std::string(35, 'T'));
  EXPECT_EQ(msgs[0].from, std::string(35, 'F'));
  EXPECT_EQ(msgs[0].subject, std::string(71, 'S'));
  EXPECT_TRUE(terminated);
}

TEST_F(PacketTest, ViaNamesTheOwnAddressOfTheDestinationZone) {
  std::array<std::string, kAddressSlots> a;
  a.fill("0:0/0.0");
  a[0] = "2:250/7.0";
  a[2] = "1:100/5.0";
  a[6] = "1:200/9.0";
  a[8] = "10:1/1.0";
  a[10] = "2:250/7.1";
  a[11] = "2:5020/1.77";
  EXPECT_EQ(ViaAddressFor(a, 1), "1:200/9.0");
  // Mail of the main zone was named from the highest slot of that zone,
  // here a point of another node, rather than from the main address.
  EXPECT_EQ(ViaAddressFor(a, 2), "2:250/7.0");
  EXPECT_EQ(ViaAddressFor(a, 3), "2:250/7.0");
  EXPECT_EQ(ViaAddressFor(a, 10), "10:1/1.0");
  // Mail that reads as zone 0 named the unused slot 0:0/0.0 as ours.
  EXPECT_EQ(ViaAddressFor(a, 0), "2:250/7.0");
  setup_.Addresses = a;
  const struct {
    FtnAddress destination;
    const char* via;
    FtnAddress header_origin;  // as it was: the highest slot of the zone
  } kCases[] = {
      {{1, 1, 0, 0}, "1:200/9.0", {1, 200, 9, 0}},
      {{2, 5020, 545, 0}, "2:250/7.0", {2, 5020, 1, 77}},
  };
  namespace h = packet_header;
  for (const auto& c : kCases) {
    fs_.TryRemove(t_ / "00fa0065.hut");
    msg_.origin = {2, 240, 1, 0};  // in transit
    msg_.destination = c.destination;
    msg_.target = c.destination;
    Add();
    std::string p = Packet();
    bool terminated;
    auto msgs = ReadPacket(p, &terminated);
    ASSERT_EQ(msgs.size(), 1u) << c.via;
    EXPECT_TRUE(msgs[0].text.ends_with("\r\x01Via Postlark 1.05+ on " +
                                       std::string(c.via) +
                                       " 05 Mar 94 14:02:09\r"))
        << c.via;
    EXPECT_EQ((FtnAddress{GetU16Le(p, h::kOrigZone), GetU16Le(p, h::kOrigNet),
                          GetU16Le(p, h::kOrigNode),
                          GetU16Le(p, h::kOrigPoint)}),
              c.header_origin)
        << c.via;
  }
}

TEST_F(PacketTest, TextGoesInAsStored) {
  const std::string kVia =
      "\x01Via Postlark 1.05+ on 2:250/7.0 05 Mar 94 14:02:09\r";
  std::string big;
  while (big.size() < (1u << 20)) big += std::string(999, 'b') + "\r";
  const struct {
    const char* what;
    std::string stored;
    std::string body;  // between the TID line and the Via line
  } kCases[] = {
      {"CR lines, a long kludge, byte 141",
       "\x01MSGID: 2:250/7 " + std::string(120, 'm') + "\r\x8d\xe3\r",
       "\x01MSGID: 2:250/7 " + std::string(120, 'm') + "\r\x8d\xe3\r"},
      {"CR LF and LF line ends", "a\r\nb\nc\r", "a\rb\rc\r"},
      {"last line without CR", "a\rlast", "a\rlast\r"},
      {"Ctrl-Z kept", "a\x1a\r\x1a", "a\x1a\r\x1a\r"},
      {"ends at the first NUL", std::string("x\ry\0z\r", 7), "x\ry\r"},
      {"empty", "", ""},
      {"a megabyte", big, big},
  };
  for (const auto& c : kCases) {
    fs_.TryRemove(t_ / "00fa0065.hut");
    text_ = c.stored;
    Add();
    auto msgs = Messages();
    ASSERT_EQ(msgs.size(), 1u) << c.what;
    EXPECT_EQ(msgs[0].text, "\x01TID: Postlark 1.05\r" + c.body + kVia)
        << c.what;
    // The three parts a text too long to hold goes between give the same
    // bytes.
    const std::string carried = PacketText(c.stored);
    EXPECT_EQ(PackedMessageHead(now_, 0x81, msg_) + carried +
                  PackedMessageTail(setup_, now_, msg_, carried.empty(),
                                    carried.empty() ? '\0' : carried.back()),
              PackedMessageBytes(setup_, now_, 0x81, msg_, c.stored))
        << c.what;
  }
}

TEST_F(PacketTest, DateIsTheStoredMessagesOwn) {
  const std::string kNow("05 Mar 94  14:02:09\0", 20);
  const struct {
    const char* what;
    std::string stored;
    std::string want;
  } kCases[] = {
      {"as written", std::string("24 Dec 93  23:59:58\0", 20),
       std::string("24 Dec 93  23:59:58\0", 20)},
      {"another form", std::string("Fri 24 Dec 93 23:59\0", 20),
       std::string("Fri 24 Dec 93 23:59\0", 20)},
      // Tossers that read the names right after 19 characters, and those
      // that read them after the field's NUL, agree on a field filled with
      // blanks.
      {"shorter: filled with blanks, bytes after the NUL dropped",
       std::string("1 Jan 90\0junk\0\0\0\0\0\0\0", 20),
       std::string("1 Jan 90           \0", 20)},
      {"empty field", std::string(20, '\0'), kNow},
      {"no NUL in its 20 bytes", std::string(20, 'x'), kNow},
      {"none given", "", kNow},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(PackedDateField(c.stored, now_), c.want) << c.what;
    fs_.TryRemove(t_ / "00fa0065.hut");
    msg_.date = c.stored;
    Add();
    auto msgs = Messages();
    ASSERT_EQ(msgs.size(), 1u) << c.what;
    EXPECT_EQ(msgs[0].date, c.want) << c.what;
  }
}

TEST_F(PacketTest, HeaderNamesTheSystemThatMadeThePacket) {
  // Together with slot 0 there are now two addresses in zone 2, one in zone 1 and a point address
  // in zone 3, so the fallback, the highest slot and an exact match give different answers.
  setup_.Addresses[1] = "1:100/5.0";
  setup_.Addresses[2] = "3:50/1.2";
  setup_.Addresses[3] = "2:250/8.0";
  const struct {
    const char* what;
    FtnAddress origin, target, want;
  } kCases[] = {
      // The highest slot of the target's zone, as the Via line takes it.
      {"mail in transit", {2, 240, 1, 0}, {2, 250, 0, 0}, {2, 250, 8, 0}},
      {"from a point of ours", {2, 250, 7, 9}, {2, 250, 0, 0}, {2, 250, 8, 0}},
      {"for another zone", {2, 250, 7, 9}, {1, 1, 0, 0}, {1, 100, 5, 0}},
      {"a zone without an address", {2, 240, 1, 0}, {4, 1, 0, 0},
       {2, 250, 7, 0}},
      {"our main address keeps itself", {2, 250, 7, 0}, {2, 250, 0, 0},
       {2, 250, 7, 0}},
      {"a point address of ours keeps itself", {3, 50, 1, 2}, {3, 50, 1, 0},
       {3, 50, 1, 2}},
      {"in transit to that zone", {3, 9, 9, 0}, {3, 50, 1, 0}, {3, 50, 1, 2}},
  };
  namespace h = packet_header;
  for (const auto& c : kCases) {
    // 2:250/7.0 is ours exactly and stays, although slot 3 would win by zone. 2:250/7.9 differs in
    // the point alone, and so gets 2:250/8.0.
    EXPECT_EQ(PacketOrigin(setup_.Addresses, c.origin, c.target), c.want)
        << c.what;
    fs_.TryRemove(t_ / "00fa0065.hut");
    msg_.origin = c.origin;
    msg_.target = c.target;
    Add();
    std::string p = Packet();
    // The zone, net, node and point are read back from separate header fields, so a field filled
    // from the message's origin instead would be noticed.
    EXPECT_EQ((FtnAddress{GetU16Le(p, h::kOrigZone), GetU16Le(p, h::kOrigNet),
                          GetU16Le(p, h::kOrigNode),
                          GetU16Le(p, h::kOrigPoint)}),
              c.want)
        << c.what;
    // The header carries the zones in two places, and both must agree.
    EXPECT_EQ(GetU16Le(p, h::kQmailOrigZone), c.want.zone) << c.what;
    // The packed message keeps the message's own origin.
    auto msgs = Messages();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].orig_net, c.origin.net) << c.what;
    EXPECT_EQ(msgs[0].orig_node, c.origin.node) << c.what;
  }
}

TEST_F(PacketTest, ZeroBytesInNamesAreDropped) {
  // Three bytes with a zero in the middle. If it were kept, the subject would end after "a" and
  // the text would start at "b".
  msg_.subject = std::string("a\0b", 3);
  Add();
  auto msgs = Messages();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].subject, "ab");
}

// An empty packet left by a failure: a new packet replaces it.
TEST_F(PacketTest, EmptyPacketIsReplaced) {
  // The 0-byte file has no header to append to, so the result must be a whole new packet with one
  // message.
  t_.Write("00fa0065.hut", "");
  Add();
  std::string p = Packet();
  EXPECT_EQ(GetU16Le(p, packet_header::kPacketType), 2);
  bool terminated;
  EXPECT_EQ(ReadPacket(p, &terminated).size(), 1u);
  EXPECT_TRUE(terminated);
}

// New mail was appended to truncated packets and to garbage, and was lost
// to every tosser: the check before appending must refuse them, reading
// the packet as a strict tosser does.
TEST_F(PacketTest, CheckPacketKnowsDamage) {
  Add();
  const std::string good = Packet();
  std::string no_type = good;
  no_type[packet_header::kPacketType] = 9;
  std::string bad_first = good;
  bad_first[kPacketHeaderSize] = 7;
  const struct {
    const char* what;
    std::string bytes;
    PacketState want;
    const char* why;
  } kCases[] = {
      {"sound", good, PacketState::kSound, ""},
      {"header and terminator only",
       good.substr(0, kPacketHeaderSize) + std::string(2, '\0'),
       PacketState::kSound, ""},
      {"empty", "", PacketState::kEmpty, ""},
      {"truncated in a message", good.substr(0, good.size() - 9),
       PacketState::kDamaged,
       "is cut short in the packed message at offset 58"},
      {"truncated in the header", good.substr(0, 30), PacketState::kDamaged,
       "is shorter than a packet header"},
      {"header only", good.substr(0, kPacketHeaderSize),
       PacketState::kDamaged, "has no terminator at its end"},
      {"garbage", std::string(300, 'x'), PacketState::kDamaged,
       "has no type 2 packet header"},
      {"not a packet type", no_type, PacketState::kDamaged,
       "has no type 2 packet header"},
      {"garbage after the header", bad_first, PacketState::kDamaged,
       "holds a damaged packed message at offset 58"},
      {"garbage after the terminator", good + "junk", PacketState::kDamaged,
       "has bytes after its terminator"},
  };
  for (const auto& c : kCases) {
    t_.Write("p.hut", c.bytes);
    std::string why;
    int64_t size = -7;
    EXPECT_EQ(CheckPacket(fs_, t_ / "p.hut", &why, &size), c.want) << c.what;
    EXPECT_EQ(why, c.why) << c.what;
    EXPECT_EQ(size, c.want == PacketState::kSound
                        ? static_cast<int64_t>(c.bytes.size())
                        : -7)
        << c.what;
  }
  EXPECT_EQ(CheckPacket(fs_, t_ / "none.hut"), PacketState::kMissing);
  t_.MakeDir("dir.hut");
  std::string why;
  EXPECT_EQ(CheckPacket(fs_, t_ / "dir.hut", &why), PacketState::kDamaged);
  EXPECT_EQ(why, "is a folder");
  t_.Write("p.hut", good);
  std::filesystem::create_symlink(t_ / "p.hut", t_ / "link.hut");
  EXPECT_EQ(CheckPacket(fs_, t_ / "link.hut", &why), PacketState::kDamaged);
  EXPECT_EQ(why, "is a symbolic link");
  // A second name elsewhere: what is appended would grow that file too.
  std::filesystem::create_hard_link(t_ / "p.hut", t_ / "twin.hut");
  EXPECT_EQ(CheckPacket(fs_, t_ / "p.hut", &why), PacketState::kDamaged);
  EXPECT_EQ(why, "has 2 names (hard links)");
}

// A damaged packet is set aside under a free ".bad" name, never deleted.
TEST_F(PacketTest, DamagedPacketIsSetAsideNotDeleted) {
  t_.Write("00fa0065.hut.bad", "older");
  t_.Write("00fa0065.hut", "damaged");
  EXPECT_EQ(SetFileAside(fs_, t_ / "00fa0065.hut"),
            t_ / "00fa0065.hut.bad2");
  EXPECT_EQ(t_.Read("00fa0065.hut.bad2"), "damaged");
  EXPECT_EQ(t_.Read("00fa0065.hut.bad"), "older");
  EXPECT_FALSE(fs_.Exists(t_ / "00fa0065.hut"));
}

// A cut goes to where a message began (or the old terminator), and the
// terminator is put there: the packet is that size and two bytes after.
TEST_F(PacketTest, CutBackRestoresTheTerminator) {
  Add();
  std::string before = Packet();
  Add();
  ASSERT_GT(Packet().size(), before.size());
  const int64_t end = static_cast<int64_t>(before.size()) - 2;
  CutPacketBack(fs_, t_ / "00fa0065.hut", end);
  EXPECT_EQ(Packet(), before);
  // Half of the next message written over the terminator, as a crash
  // leaves it: cut back, the terminator is there again.
  std::string torn = before.substr(0, before.size() - 2) + "\x02\0\x07\0junk";
  t_.Write("00fa0065.hut", torn);
  CutPacketBack(fs_, t_ / "00fa0065.hut", end);
  EXPECT_EQ(Packet(), before);
  // A message cut off before its terminator was written: the cut puts it
  // back over bytes the file does not have yet.
  t_.Write("00fa0065.hut", before.substr(0, before.size() - 2));
  CutPacketBack(fs_, t_ / "00fa0065.hut", end);
  EXPECT_EQ(Packet(), before);
  // Back to the header alone.
  CutPacketBack(fs_, t_ / "00fa0065.hut", kPacketHeaderSize);
  EXPECT_EQ(Packet(),
            before.substr(0, kPacketHeaderSize) + std::string(2, '\0'));
  EXPECT_EQ(CheckPacket(fs_, t_ / "00fa0065.hut"), PacketState::kSound);
}

// A disk with room for `budget` more bytes of packets: writes over
// existing parts of a file always go in, growth beyond the room stops with
// a full disk. Other files (the journal) take no room.
class FullDiskFs : public HostFileSystem {
 public:
  int64_t budget = 0;
  std::unique_ptr<FileHandle> Open(std::string_view path, OpenMode mode,
                                   unsigned perms = kFileModeShared) override {
    auto file = HostFileSystem::Open(path, mode, perms);
    if (!path.ends_with(".hut")) return file;
    return std::make_unique<Handle>(std::move(file), budget);
  }

 private:
  class Handle : public FileHandle {
   public:
    Handle(std::unique_ptr<FileHandle> inner, int64_t& budget)
        : inner_(std::move(inner)), budget_(budget) {}
    size_t Read(void* buf, size_t n) override {
      size_t got = inner_->Read(buf, n);
      pos_ += static_cast<int64_t>(got);
      return got;
    }
    void Write(std::string_view d) override {
      int64_t size = inner_->Size();
      // Bytes that can go in at the current position: what lies before the end of the file, plus
      // the budget. At 189 in a 191-byte file with a budget of 0 that is 2.
      int64_t room = size + budget_ - pos_;
      int64_t n = std::min<int64_t>(static_cast<int64_t>(d.size()), room);
      inner_->Write(d.substr(0, static_cast<size_t>(n)));
      // Only growth is charged; bytes written over existing ones cost nothing.
      budget_ -= std::max<int64_t>(0, pos_ + n - size);
      pos_ += n;
      // The part that fits has already been written when the error is thrown, which leaves the
      // torn file the writer must repair.
      if (n < static_cast<int64_t>(d.size()))
        throw RunError(kDiskWriteError, inner_->path());
    }
    void Seek(int64_t o) override {
      inner_->Seek(o);
      pos_ = o;
    }
    int64_t Size() override { return inner_->Size(); }
    void Truncate(int64_t size) override {
      // Cut bytes give their room back, so a write after a truncation can succeed on a disk that
      // was full.
      budget_ += std::max<int64_t>(0, inner_->Size() - size);
      inner_->Truncate(size);
    }
    void Close() override { inner_->Close(); }
    const std::string& path() const override { return inner_->path(); }

   private:
    std::unique_ptr<FileHandle> inner_;
    // Refers to the file system's own count, so a handle must not outlive the FullDiskFs that
    // opened it.
    int64_t& budget_;
    int64_t pos_ = 0;
  };
};

// A disk filling up while a message went in left the packet with half a
// message (767 bytes of it after the restored terminator, which tossers
// read as garbage); the mailer could send it once the node's busy flag was
// gone. The commit fails, and takes its write back: the packet is exactly
// as it was before, and a packet it made is gone.
TEST_F(PacketTest, FailedWriteLeavesNoHalfMessage) {
  FullDiskFs full;
  NetmailContext ctx(full, clock_, reporter_, screen_);
  ctx.StartDir = ctx_.StartDir;
  ctx.setup = ctx_.setup;
  auto add = [&] {
    AddThroughCommit(ctx, t_ / "00fa0065.hut", "        ", now_, 0x81, msg_,
                     text_);
  };
  full.budget = 40;
  EXPECT_THROW(add(), RunError);
  EXPECT_FALSE(fs_.Exists(t_ / "00fa0065.hut"));

  Add();
  std::string before = Packet();
  for (int64_t budget : {0, 1, 2, 50, 100}) {
    full.budget = budget;  // part of the next message, then the disk is full
    EXPECT_THROW(add(), RunError) << budget;
    EXPECT_EQ(Packet(), before) << budget;
    // The flag is given back: the mailer may send what is there.
    EXPECT_FALSE(fs_.Exists(t_ / "00fa0065.bsy")) << budget;
  }
  EXPECT_EQ(CheckPacket(fs_, t_ / "00fa0065.hut"), PacketState::kSound);
  // Room again: the message goes in once.
  full.budget = 1 << 20;
  add();
  bool terminated;
  EXPECT_EQ(ReadPacket(Packet(), &terminated).size(), 2u);
  EXPECT_TRUE(terminated);
}

}  // namespace
}  // namespace postlark
