#include "netmail/pack_journal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "netmail/pack_test_support.h"
#include "netmail/packet_writer.h"
#include "platform/host.h"
#include "support/crc32c.h"
#include "support/text.h"

namespace postlark {
namespace {

// Every byte value, twice, and the bytes the journal's own lines are made
// of.
std::string EveryByte() {
  std::string out;
  for (int round = 0; round < 2; ++round)
    for (int c = 0; c < 256; ++c) out += static_cast<char>(c);
  return out + " \n\r END 0 - ";
}

// A batch with every kind of record the journal holds.
JournalBatch EveryRecord() {
  JournalBatch b;
  JournalMessage kill;
  kill.path = "/fido/net mail/12.msg";
  kill.size = 245;
  kill.inode = 18446744073709551000u;  // above the signed range
  kill.mtime_ns = 1797938160037019256;
  kill.writes.push_back({JournalWrite::Kind::kPacket,
                         "/fido/out bound/00fa0065.hut", 58, 1234, 0xDEADBEEF,
                         true, 0});
  kill.writes.push_back({JournalWrite::Kind::kLines,
                         "/fido/out bound/00fa0065.hlo", 13, 40, 0, false, 21});
  kill.writes.push_back({JournalWrite::Kind::kLines,
                         "/fido/out bound/00fa0065.req", 0, 9, 0xFFFFFFFF, true,
                         0});
  kill.files.push_back({"/fido/bad mail/3.msg", 245, 0x01020304, true, ""});
  kill.files.push_back(
      {"/fido/net mail/13.msg", 524, 0xA0B0C0D0, false, EveryByte()});
  kill.leaving = Leaving::kRemove;
  b.messages.push_back(kill);
  JournalMessage moved;
  moved.path = "/fido/net mail/14.msg";
  moved.size = 0;
  moved.inode = 0;
  moved.mtime_ns = -5;  // before 1970
  moved.leaving = Leaving::kMoveInto;
  moved.into_dir = "/fido/bad mail/ sent /";
  moved.into_number = UINT32_MAX;
  moved.mark_sent = true;
  b.messages.push_back(moved);
  JournalMessage stays;
  stays.path = "/fido/net mail/15.msg";
  stays.size = 7;
  stays.writes.push_back({JournalWrite::Kind::kPacket,
                          "/fido/out bound/00fa0065.hut", 1292, 77, 5, false,
                          0});
  b.messages.push_back(stays);
  return b;
}

TEST(JournalText, ReadsBackEveryRecord) {
  const JournalBatch batch = EveryRecord();
  const std::string text = JournalText(batch);
  auto back = ParseJournal(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, batch);
  EXPECT_EQ(back->messages[0].files[1].bytes, EveryByte());
  EXPECT_EQ(ParseJournal(JournalText(JournalBatch{})), JournalBatch{});
  // What follows the END line is not read.
  EXPECT_EQ(ParseJournal(text + "left over from a longer one\n"), batch);
}

// A crash while the journal was written leaves it cut short: at any
// length, it is refused.
TEST(JournalText, JournalCutShortAtAnyLengthIsRefused) {
  const std::string text = JournalText(EveryRecord());
  for (size_t cut = 0; cut < text.size(); ++cut)
    EXPECT_EQ(ParseJournal(text.substr(0, cut)), std::nullopt) << cut;
}

// Each batch's journal is written over the one before without a cut. A
// journal cut short over a longer one leaves that one's END line behind
// the cut: the CRC knows it, at every length. Where the cut falls within
// what both begin with, the older journal is there whole.
TEST(JournalText, JournalCutShortOverALongerOneIsRefused) {
  const JournalBatch older = EveryRecord();
  JournalBatch newer;
  JournalMessage m;
  m.path = "/fido/net mail/20.msg";
  m.size = 300;
  m.inode = 77;
  m.mtime_ns = 6;
  m.writes.push_back({JournalWrite::Kind::kPacket,
                      "/fido/out bound/00fa0065.hut", 1369, 400, 9, false, 0});
  m.leaving = Leaving::kRemove;
  newer.messages.push_back(m);
  const std::string old_text = JournalText(older);
  const std::string new_text = JournalText(newer);
  ASSERT_LT(new_text.size(), old_text.size());
  size_t common = 0;
  while (new_text[common] == old_text[common]) ++common;
  for (size_t cut = 0; cut < new_text.size(); ++cut) {
    auto got = ParseJournal(new_text.substr(0, cut) + old_text.substr(cut));
    if (cut <= common)
      EXPECT_EQ(got, older) << cut;
    else
      EXPECT_EQ(got, std::nullopt) << cut;
  }
  EXPECT_EQ(ParseJournal(new_text + old_text.substr(new_text.size())), newer);
}

TEST(JournalText, DamagedOrForeignTextIsRefused) {
  const std::string text = JournalText(EveryRecord());
  std::string flipped = text;
  flipped[flipped.find("12.msg")] = '3';
  const std::string kTexts[] = {
      flipped,
      "POSTLARK JOURNAL 1\nMESSAGE 245 78 6 /fido/netmail/12.msg\n"
      "PACKET 5321 /fido/out/00fa0065.hut\nEND\n",
      "",
      "POSTLARK JOURNAL 3\n",
  };
  for (const auto& t : kTexts)
    EXPECT_EQ(ParseJournal(t), std::nullopt) << testing::PrintToString(t);
  // A record of an unknown kind, or one before the first message, with a
  // CRC that fits.
  auto with_crc = [](std::string body) {
    return body + "END " + [&] {
      static constexpr char kHex[] = "0123456789abcdef";
      uint32_t v = Crc32c(0, body);
      std::string out(8, '0');
      for (int i = 7; i >= 0; --i, v >>= 4) out[i] = kHex[v & 15];
      return out;
    }() + "\n";
  };
  const std::string kHead = "POSTLARK JOURNAL 3\n";
  EXPECT_TRUE(ParseJournal(with_crc(kHead)).has_value());
  EXPECT_EQ(ParseJournal(with_crc(kHead + "LEAVE R 0 0 /x/\n")), std::nullopt);
  EXPECT_EQ(ParseJournal(with_crc(kHead + "MESSAGE 1 2 3 /x/1.msg\n"
                                          "PACKET 5 /x/y.hut\n")),
            std::nullopt);
  EXPECT_EQ(ParseJournal(with_crc(kHead + "MESSAGE 1 2 3 /x/1.msg\n"
                                          "WRITE P -1 5 00000000 0 0 /x/p\n")),
            std::nullopt);
}

// A batch of three messages on a temp directory, as a commit writes it:
//   2.msg, kill/sent: its packed bytes B1 onto the node's packet P, which
//     held an older message;
//   3.msg, sent before, moved into bad/ as 5 and marked: B2 after B1 in P,
//     its flow lines L2 before the Ctrl-Z that ends the node's flow file F;
//   4.msg, kill/sent with a copy bad/7.msg and a composed file
//     netmail/9.msg: B3 into a packet Q the batch makes, L3 into a
//     request file R it makes.
class SettleTest : public ::testing::Test {
 public:
  SettleTest() {
    for (const char* d : {"netmail", "bad", "out"}) t_.MakeDir(d);
    const LocalTime now{2026, 3, 5, 14, 2, 9, 0};
    SetupRecord setup;
    setup.ViaText = "Via Postlark 1.05";
    setup.Addresses[0] = "2:250/7.0";
    PacketMessage pm{"Sysop",          "Joe",           "Old", {2, 250, 7, 0},
                     {2, 250, 101, 0}, {2, 250, 101, 0}};
    header_ = PacketHeaderBytes(pm.origin, pm.target, now, "");
    p_before_ = header_ + PackedMessageBytes(setup, now, 0, pm, "old\r") +
                std::string(2, '\0');
    pm.subject = "One";
    b1_ = PackedMessageBytes(setup, now, 0x81, pm, "one\r");
    pm.subject = "Two";
    b2_ = PackedMessageBytes(setup, now, 0x01, pm, "two\r");
    pm.subject = "Three";
    b3_ = PackedMessageBytes(setup, now, 0x81, pm, "three\r");
    TestMsg m;
    m.attr |= kMsgKillSent;
    m.subject = "One";
    msg_[2] = TestMsgBytes(m);
    m.attr = kMsgPrivate | kMsgSent | kMsgLocal;
    m.subject = "Two";
    msg_[3] = TestMsgBytes(m);
    m.attr = kMsgPrivate | kMsgKillSent;
    m.subject = "Three";
    msg_[4] = TestMsgBytes(m);
    composed_ = std::string(190, '\0') + EveryByte() + '\0';
    WriteBefore();
    batch_ = Journal();
  }

  std::string P() const { return t_ / "out/00fa0065.hut"; }
  std::string F() const { return t_ / "out/00fa0065.hlo"; }
  std::string Q() const { return t_ / "out/00fa0066.hut"; }
  std::string R() const { return t_ / "out/00fa0066.req"; }
  std::string C() const { return t_ / "bad/7.msg"; }
  std::string K() const { return t_ / "netmail/9.msg"; }
  std::string Msg(int n) const {
    return t_ / ("netmail/" + NumberText(n) + ".msg");
  }
  int64_t P0() const { return static_cast<int64_t>(p_before_.size()) - 2; }

  // The files as they were before the batch.
  void WriteBefore() {
    for (int n : {2, 3, 4})
      t_.Write("netmail/" + NumberText(n) + ".msg", msg_[n]);
    t_.Write("out/00fa0065.hut", p_before_);
    t_.Write("out/00fa0065.hlo", kFlowBefore);
  }
  JournalMessage Message(int n) {
    JournalMessage m;
    m.path = Msg(n);
    auto e = fs_.Stat(m.path);
    m.size = e->size;
    m.inode = e->inode;
    m.mtime_ns = e->mtime_ns;
    return m;
  }
  JournalBatch Journal() {
    using Kind = JournalWrite::Kind;
    JournalBatch b;
    JournalMessage m1 = Message(2);
    m1.writes.push_back(
        {Kind::kPacket, P(), P0(), Size(b1_), Crc32c(0, b1_), false, 0});
    m1.leaving = Leaving::kRemove;
    JournalMessage m2 = Message(3);
    m2.writes.push_back({Kind::kPacket, P(), P0() + Size(b1_), Size(b2_),
                         Crc32c(0, b2_), false, 0});
    m2.writes.push_back({Kind::kLines, F(), kFlowAt, Size(kFlowLines),
                         Crc32c(0, kFlowLines), false, 1});
    m2.leaving = Leaving::kMoveInto;
    m2.into_dir = t_ / "bad/";
    m2.into_number = 5;
    m2.mark_sent = true;
    JournalMessage m3 = Message(4);
    m3.writes.push_back({Kind::kPacket, Q(), int64_t{kPacketHeaderSize},
                         Size(b3_), Crc32c(0, b3_), true, 0});
    m3.writes.push_back({Kind::kLines, R(), 0, Size(kRequestLines),
                         Crc32c(0, kRequestLines), true, 0});
    m3.files.push_back({C(), Size(msg_[4]), Crc32c(0, msg_[4]), true, ""});
    m3.files.push_back(
        {K(), Size(composed_), Crc32c(0, composed_), false, composed_});
    m3.leaving = Leaving::kRemove;
    b.messages = {m1, m2, m3};
    return b;
  }
  static int64_t Size(std::string_view s) {
    return static_cast<int64_t>(s.size());
  }

  // Parts of the batch's writes, put on the disk as the commit puts them.
  enum Part {
    kB1 = 1,
    kB2 = 2,
    kL2 = 4,
    kB3 = 8,  // with the new packet's header
    kL3 = 16,
    kCopy = 32,
    kComposed = 64,
    kAll = 127,
  };
  void Apply(int parts) {
    std::string p = p_before_.substr(0, static_cast<size_t>(P0()));
    if (parts & (kB1 | kB2))
      p += parts & kB1 ? b1_ : std::string(b1_.size(), 'x');
    if (parts & kB2) p += b2_;
    t_.Write("out/00fa0065.hut", p + std::string(2, '\0'));
    if (parts & kL2) t_.Write("out/00fa0065.hlo", kFlowAfter);
    if (parts & kB3)
      t_.Write("out/00fa0066.hut", header_ + b3_ + std::string(2, '\0'));
    if (parts & kL3) t_.Write("out/00fa0066.req", kRequestLines);
    if (parts & kCopy) t_.Write("bad/7.msg", msg_[4]);
    if (parts & kComposed) t_.Write("netmail/9.msg", composed_);
  }
  std::vector<std::string> Settle(bool undo_all = false) {
    std::vector<std::string> lines;
    SettleBatch(fs_, batch_, undo_all, &lines);
    return lines;
  }
  // A message's bytes as they land with the mark of /MOVESNT.
  std::string Marked(int n) {
    std::string b = msg_[n];
    b[kMsgAttributeOffset] = 0x0A;
    return b;
  }
  std::optional<std::string> Read(const std::string& path) {
    return fs_.TryReadFile(path);
  }

  static constexpr char kFlowBefore[] = "^/x/old.pkt\r\n\x1a";
  static constexpr int64_t kFlowAt = 13;
  static constexpr char kFlowLines[] = "^/files/a.zip\r\n";
  static constexpr char kFlowAfter[] = "^/x/old.pkt\r\n^/files/a.zip\r\n\x1a";
  static constexpr char kRequestLines[] = "FILES\r\n";

  TempDir t_;
  HostFileSystem fs_;
  std::string header_, p_before_, b1_, b2_, b3_, composed_;
  std::map<int, std::string> msg_;
  JournalBatch batch_;
};

// What each message's bytes and files on the disk make of the batch: a
// message is sent when all it wrote is there and nothing before it in the
// same file is missing; sent messages leave NetMail, the others' writes
// are taken out of their files and they stay, to be sent once more.
TEST_F(SettleTest, WhatIsOnTheDiskDecides) {
  const std::string p_all =
      p_before_.substr(0, P0()) + b1_ + b2_ + std::string(2, '\0');
  const std::string q_all = header_ + b3_ + std::string(2, '\0');
  // The lines taken out from before the Ctrl-Z, which stays: 14 bytes.
  const std::string cut_f = F() + " cut back to 14 bytes";
  const std::string cut_p =
      P() + " cut back to " + NumberText(P0() + 2) + " bytes";
  const struct {
    const char* what;
    std::function<void(SettleTest&)> prepare;
    bool undo_all;
    std::vector<int> left;  // the messages that left NetMail
    std::optional<std::string> p, f, q, r;
    bool copy, composed;  // still there
    std::vector<std::string> lines;
    bool lines_known = true;  // else they are not looked at
  } kCases[] = {
      {"all on the disk",
       [](SettleTest& s) { s.Apply(kAll); },
       false,
       {2, 3, 4},
       p_all,
       kFlowAfter,
       q_all,
       kRequestLines,
       true,
       true,
       {"3 sent messages leave NetMail now"}},
      {"nothing on the disk",
       [](SettleTest&) {},
       false,
       {},
       p_before_,
       kFlowBefore,
       std::nullopt,
       std::nullopt,
       false,
       false,
       {cut_f, cut_p, "3 messages are sent again"}},
      // A batch whose writes failed in this run: every write is taken
      // out, every file it made removed, the Ctrl-Z kept at the end.
      {"all on the disk, all taken back",
       [](SettleTest& s) { s.Apply(kAll); },
       true,
       {},
       p_before_,
       kFlowBefore,
       std::nullopt,
       std::nullopt,
       false,
       false,
       {cut_f, cut_p, Q() + " removed", R() + " removed", C() + " removed",
        K() + " removed", "3 messages are sent again"}},
      // Killed in the middle of the writes: what was made is cut short.
      {"files made but cut short",
       [](SettleTest& s) {
         s.t_.Write("out/00fa0066.hut", s.header_ + s.b3_.substr(0, 9));
         s.t_.Write("bad/7.msg", s.msg_[4].substr(0, 100));
         s.t_.Write("netmail/9.msg", s.composed_.substr(0, 300));
       },
       false,
       {},
       p_before_,
       kFlowBefore,
       std::nullopt,
       std::nullopt,
       false,
       false,
       {cut_f, cut_p, Q() + " removed", C() + " removed", K() + " removed",
        "3 messages are sent again"}},
      // Files under the names the batch made that it did not write: they
      // are another program's, and stay.
      {"other files under the new names",
       [](SettleTest& s) {
         s.t_.Write("bad/7.msg", std::string(s.msg_[4].size(), 'o'));
         s.t_.Write("netmail/9.msg", "another message");
       },
       false,
       {},
       p_before_,
       kFlowBefore,
       std::nullopt,
       std::nullopt,
       true,
       true,
       {cut_f, cut_p, "3 messages are sent again"}},
      {"the first two of three",
       [](SettleTest& s) { s.Apply(kB1 | kB2 | kL2); },
       false,
       {2, 3},
       p_all,
       kFlowAfter,
       std::nullopt,
       std::nullopt,
       false,
       false,
       {"2 sent messages leave NetMail now", "1 message is sent again"}},
      // The second message's packet bytes are torn: its lines, though on
      // the disk, go too.
      {"the first of three",
       [](SettleTest& s) {
         s.Apply(kB1 | kL2 | kB3 | kL3 | kCopy | kComposed);
         s.t_.Write("out/00fa0065.hut", s.p_before_.substr(0, s.P0()) + s.b1_ +
                                            s.b2_.substr(0, 20));
       },
       false,
       {2, 4},
       p_before_.substr(0, P0()) + b1_ + std::string(2, '\0'),
       kFlowBefore,
       q_all,
       kRequestLines,
       true,
       true,
       {cut_f,
        P() + " cut back to " + NumberText(P0() + Size(b1_) + 2) + " bytes",
        "2 sent messages leave NetMail now", "1 message is sent again"}},
      // The first message's bytes are not there: the second's, after them
      // in the same packet, are sent again though its own bytes are there.
      {"a later message of the same file whose bytes are there",
       [](SettleTest& s) {
         s.Apply(kB2 | kL2 | kB3 | kL3 | kCopy | kComposed);
       },
       false,
       {4},
       p_before_,
       kFlowBefore,
       q_all,
       kRequestLines,
       true,
       true,
       {cut_f, cut_p, "1 sent message leaves NetMail now",
        "2 messages are sent again"}},
      // Sent, but its terminator was torn (killed in the last write of the
      // packet, or another program's bytes after it): put right.
      {"a torn terminator after the last sent message",
       [](SettleTest& s) {
         s.Apply(kAll);
         s.t_.Write("out/00fa0065.hut", s.p_before_.substr(0, s.P0()) + s.b1_ +
                                            s.b2_ + std::string(1, '\0'));
       },
       false,
       {2, 3, 4},
       p_all,
       kFlowAfter,
       q_all,
       kRequestLines,
       true,
       true,
       {"3 sent messages leave NetMail now"}},
      {"junk after the last sent message",
       [](SettleTest& s) {
         s.Apply(kAll);
         s.t_.Write("out/00fa0066.hut", s.header_ + s.b3_ + "\x02junk");
       },
       false,
       {2, 3, 4},
       p_all,
       kFlowAfter,
       q_all,
       kRequestLines,
       true,
       true,
       {"3 sent messages leave NetMail now"}},
      // Stopped before anything was written after the journal; another
      // program removed the first message since. What the batch did not
      // write is not cut out as if it had: the packet is as it was (a cut
      // beyond its end would leave zero bytes after its terminator, and a
      // tosser would set it aside with the mail it holds).
      {"nothing on the disk, the first message removed since",
       [](SettleTest& s) { std::filesystem::remove(s.Msg(2)); },
       false,
       {2},
       p_before_,
       kFlowBefore,
       std::nullopt,
       std::nullopt,
       false,
       false,
       {},
       false},
      // The commit had made them leave already.
      {"sent messages that left before the stop",
       [](SettleTest& s) {
         s.Apply(kAll);
         std::filesystem::remove(s.Msg(2));
         std::filesystem::rename(s.Msg(3), s.t_ / "bad/5.msg");
         std::filesystem::remove(s.Msg(4));
         MarkMovedSent(s.fs_, s.t_ / "bad/5.msg");
       },
       false,
       {2, 3, 4},
       p_all,
       kFlowAfter,
       q_all,
       kRequestLines,
       true,
       true,
       {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(t_ / "out");
    std::filesystem::remove_all(t_ / "bad");
    std::filesystem::remove_all(t_ / "netmail");
    for (const char* d : {"netmail", "bad", "out"}) t_.MakeDir(d);
    WriteBefore();
    batch_ = Journal();
    c.prepare(*this);
    std::vector<std::string> lines;
    ASSERT_NO_THROW(lines = Settle(c.undo_all));
    if (c.lines_known) {
      EXPECT_EQ(lines, c.lines);
    }
    for (int n : {2, 3, 4}) {
      SCOPED_TRACE(n);
      bool left = std::find(c.left.begin(), c.left.end(), n) != c.left.end();
      EXPECT_EQ(Read(Msg(n)), left ? std::nullopt : std::optional(msg_[n]));
    }
    const bool moved =
        std::find(c.left.begin(), c.left.end(), 3) != c.left.end();
    EXPECT_EQ(Read(t_ / "bad/5.msg"),
              moved ? std::optional(Marked(3)) : std::nullopt);
    EXPECT_EQ(Read(P()), c.p);
    EXPECT_EQ(Read(F()), c.f);
    EXPECT_EQ(Read(Q()), c.q);
    EXPECT_EQ(Read(R()), c.r);
    EXPECT_EQ(fs_.Exists(C()), c.copy);
    EXPECT_EQ(fs_.Exists(K()), c.composed);
  }
}

// A message sent that another program changed since it was read (or a new
// file under its name) is not the one that was sent: it stays in NetMail,
// and that is said.
TEST_F(SettleTest, MessageChangedSinceItWasSentStays) {
  Apply(kAll);
  TestMsg other;
  other.subject = "Written over";
  const std::string changed = TestMsgBytes(other);
  t_.Write("netmail/2.msg", changed);
  t_.SetTime("netmail/2.msg", 1000000000);
  auto lines = Settle();
  EXPECT_EQ(lines, (std::vector<std::string>{
                       Msg(2) + " was changed since it was sent, left in "
                                "NetMail",
                       "2 sent messages leave NetMail now"}));
  EXPECT_EQ(Read(Msg(2)), changed);
  EXPECT_FALSE(fs_.Exists(Msg(3)));
  EXPECT_FALSE(fs_.Exists(Msg(4)));
  // Its packed bytes stay: as it was read, it was sent.
  EXPECT_EQ(Read(P()),
            p_before_.substr(0, P0()) + b1_ + b2_ + std::string(2, '\0'));
}

// A moved message lands under its number, or the next free one when
// another program took it; marked either way.
TEST_F(SettleTest, MovedMessageTakesTheNextFreeNumber) {
  Apply(kAll);
  t_.Write("bad/5.msg", "another program's");
  Settle();
  EXPECT_EQ(Read(t_ / "bad/5.msg"), "another program's");
  // The highest number there is the copy's, 7.
  EXPECT_EQ(Read(t_ / "bad/8.msg"), Marked(3));
  EXPECT_FALSE(fs_.Exists(Msg(3)));
}

// A settle that is cut short (killed, or failing) is settled again by the
// next run: settling twice gives what settling once gives.
TEST_F(SettleTest, SettlingAgainChangesNothing) {
  for (int parts : {0, kB1 | kB2 | kL2, int{kAll}}) {
    SCOPED_TRACE(parts);
    std::filesystem::remove_all(t_ / "out");
    std::filesystem::remove_all(t_ / "bad");
    std::filesystem::remove_all(t_ / "netmail");
    for (const char* d : {"netmail", "bad", "out"}) t_.MakeDir(d);
    WriteBefore();
    batch_ = Journal();
    Apply(parts);
    Settle();
    const auto once = FilesUnder(t_.path());
    Settle();
    EXPECT_EQ(FilesUnder(t_.path()), once);
  }
}

// The journal a run left: settled with its "!" line and removed; left as
// it is, with a "!" line, while the mailer holds a node it must cut; a
// journal cut short is removed without a word, as nothing was written
// after it.
TEST_F(SettleTest, SettleJournalOfTheLastRun) {
  FixedClock clock({2026, 3, 5, 14, 2, 9, 0});
  RecordingReporter reporter;
  HeadlessBackend backend;
  Screen screen(backend);
  NetmailContext ctx(fs_, clock, reporter, screen);
  ctx.StartDir = t_.path() + "/";
  const std::string journal = t_ / kJournalFile;

  Apply(kB1 | kB2 | kL2);
  t_.Write(kJournalFile, JournalText(batch_));
  // binkd is sending to the node of the packet to be cut.
  t_.Write("out/00fa0066.bsy", "4711 binkd\n");
  t_.SetTime("out/00fa0066.bsy", static_cast<long>(clock.NowSeconds()));
  EXPECT_FALSE(SettleJournal(ctx));
  EXPECT_TRUE(fs_.Exists(journal));
  EXPECT_TRUE(fs_.Exists(Msg(2)));
  EXPECT_TRUE(
      reporter.Logged('!', BusyNodeText(t_ / "out/00fa0066.bsy",
                                        "the interrupted batch of 3 messages")))
      << testing::PrintToString(reporter.log.size());
  std::filesystem::remove(t_ / "out/00fa0066.bsy");

  reporter.log.clear();
  EXPECT_TRUE(SettleJournal(ctx));
  EXPECT_FALSE(fs_.Exists(journal));
  EXPECT_FALSE(fs_.Exists(Msg(2)));
  EXPECT_TRUE(fs_.Exists(Msg(4)));
  EXPECT_TRUE(reporter.Logged(
      '!',
      "The last run stopped while sending a batch of 3 messages on, "
      "2 sent messages leave NetMail now, 1 message is sent again"))
      << (reporter.log.empty() ? "" : reporter.log[0].text);
  // The flags it took are given back.
  EXPECT_TRUE(fs_.Find(t_ / "out/*.bsy", 0).empty());

  const std::string text = JournalText(batch_);
  t_.Write(kJournalFile, text.substr(0, text.size() / 2));
  reporter.log.clear();
  const auto before = FilesUnder(t_ / "out");
  EXPECT_TRUE(SettleJournal(ctx));
  EXPECT_FALSE(fs_.Exists(journal));
  EXPECT_TRUE(reporter.log.empty());
  EXPECT_EQ(FilesUnder(t_ / "out"), before);
  EXPECT_TRUE(SettleJournal(ctx));  // none there
}

}  // namespace
}  // namespace postlark
