#include "netmail/packing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "config/route_record_format.h"
#include "netmail/busy_flag.h"
#include "netmail/busy_flag_set.h"
#include "netmail/pack_test_support.h"

namespace postlark {
namespace {

class PackingTest : public PackFixture {
 protected:
  // True when the start directory holds the journal of a pass that did
  // not finish, or a temporary file of the system's (hidden, or "*.pld"
  // but the routing table).
  bool StrayFileLeft() {
    for (const auto& e : std::filesystem::directory_iterator(t_.path())) {
      const std::string name = UpperText(e.path().filename().string());
      if (name == UpperText(kJournalFile) || name.starts_with(".") ||
          (name.ends_with(".PLD") && name != "PACK.PLD"))
        return true;
    }
    return false;
  }
  // The subjects of the packet's messages, in packet order.
  std::vector<std::string> Subjects(const std::string& packet) {
    std::vector<std::string> out;
    for (const auto& m : Packet(packet).messages) out.push_back(m.subject);
    return out;
  }
};

TEST_F(PackingTest, PlainMessageIsPackedAndMovedToBad) {
  std::string original = TestMsgBytes(TestMsg{});
  Write(2, TestMsg{});
  Pack(2);

  const std::string packet = t_ / "out/00fa0065.hut";
  EXPECT_EQ(Log(),
            (std::vector<std::string>{
                ":  Attr => Pvt ", ":  Attr => Local ",
                ": Detected a Msg/Uns => 2.msg", ":  To   : 2:250/101.0",
                ":  Via  : 2:250/101.0", "* Creating " + packet,
                "* Moving Sent 2.msg", ":  - "}));
  EXPECT_EQ(reporter_.status,
            (std::vector<std::string>{
                " Attr => Pvt ", " Attr => Local ",
                " Detected a Msg/Uns => 2.msg", " To   : 2:250/101.0",
                " Via  : 2:250/101.0", " Creating " + packet}));
  EXPECT_EQ(OutboundFiles(), std::vector<std::string>{"out/00fa0065.hut"});
  EXPECT_FALSE(InNetmail(2));
  EXPECT_FALSE(StrayFileLeft());
  EXPECT_EQ(BadFiles(), std::vector<std::string>{"1.msg"});
  EXPECT_EQ(t_.Read("bad/1.msg"), original);

  PacketRead p = Packet("out/00fa0065.hut");
  EXPECT_EQ(p.orig, (FtnAddress{2, 250, 7, 0}));
  EXPECT_EQ(p.dest, (FtnAddress{2, 250, 101, 0}));
  EXPECT_EQ(p.password, "");
  EXPECT_EQ(p.year, 2026);
  EXPECT_EQ(p.month, 2);
  EXPECT_EQ(p.day, 5);
  EXPECT_TRUE(p.terminated);
  ASSERT_EQ(p.messages.size(), 1u);
  const PackedMsg& m = p.messages[0];
  EXPECT_EQ(m.orig_net, 250);
  EXPECT_EQ(m.orig_node, 7);
  EXPECT_EQ(m.dest_net, 250);
  EXPECT_EQ(m.dest_node, 101);
  EXPECT_EQ(m.attr, 0x01);  // the low byte of 0101 hex
  EXPECT_EQ(m.date, "04 Mar 26  21:30:00");  // as the message was written
  EXPECT_EQ(m.from, "Sysop Seven");
  EXPECT_EQ(m.to, "Joe User");
  EXPECT_EQ(m.subject, "Hello");
  EXPECT_EQ(m.Lines(),
            (std::vector<std::string>{
                "\x01TID: Postlark 1.05", "\x01INTL 2:250/101 2:250/7",
                "Hello Joe,", "a line of text.",
                "\x01Via Postlark 1.05+ on 2:250/7.0 05 Mar 26 14:02:09"}));
}

TEST_F(PackingTest, FlavoursPointsAndZones) {
  const FtnAddress node{2, 250, 101, 0}, point{2, 250, 101, 5};
  const FtnAddress own_point{2, 250, 7, 3};
  const struct {
    const char* what;
    FtnAddress dest;
    uint16_t attr;
    const char* flags;
    const char* packet;
    FtnAddress target;
  } kCases[] = {
      {"plain", node, 0, "", "out/00fa0065.hut", node},
      {"crash", node, kMsgCrash, "", "out/00fa0065.cut", node},
      {"FLAGS DIR", node, 0, "DIR", "out/00fa0065.dut", node},
      {"FLAGS DIRECT counts as DIR", node, 0, "DIRECT", "out/00fa0065.dut",
       node},
      {"crash and DIR: crash wins", node, kMsgCrash, "DIR", "out/00fa0065.cut",
       node},
      {"FLAGS IMM", node, 0, "IMM", "out/00fa0065.cut", node},
      {"flag words are upper case", node, 0, "imm dir", "out/00fa0065.hut",
       node},
      {"plain to a point", point, 0, "", "out/00fa0065.pnt/00000005.hut",
       point},
      {"IMM to a point keeps the point", point, 0, "IMM",
       "out/00fa0065.pnt/00000005.cut", point},
      {"crash to a point goes to its node", point, kMsgCrash, "",
       "out/00fa0065.cut", node},
      {"DIR to a point goes to its node", point, 0, "DIR", "out/00fa0065.dut",
       node},
      {"crash, IMM and DIR to a foreign point: its node", point, kMsgCrash,
       "IMM DIR", "out/00fa0065.cut", node},
      {"own point", own_point, 0, "", "out/00fa0007.pnt/00000003.hut",
       own_point},
      {"own point, crash: the point stays", own_point, kMsgCrash, "",
       "out/00fa0007.pnt/00000003.cut", own_point},
      {"own point, DIR: the point stays", own_point, 0, "DIR",
       "out/00fa0007.pnt/00000003.dut", own_point},
      {"own point, crash IMM DIR: the node's names", own_point, kMsgCrash,
       "IMM DIR", "out/00fa0007.cut", own_point},
      {"other zone",
       {1, 100, 5, 0},
       0,
       "",
       "out.001/00640005.hut",
       {1, 100, 5, 0}},
      {"zone 4095: three digits",
       {4095, 1, 2, 0},
       0,
       "",
       "out.fff/00010002.hut",
       {4095, 1, 2, 0}},
      {"zone 4096: four digits",
       {4096, 1, 2, 0},
       0,
       "",
       "out.1000/00010002.hut",
       {4096, 1, 2, 0}},
      {"net 65535 node 0",
       {2, 65535, 0, 0},
       0,
       "",
       "out/ffff0000.hut",
       {2, 65535, 0, 0}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    ResetOutput();
    TestMsg m;
    m.dest = c.dest;
    m.attr = c.attr | kMsgKillSent;
    m.flags = c.flags;
    Write(2, m);
    Pack(2);
    EXPECT_EQ(OutboundFiles(), std::vector<std::string>{c.packet});
    EXPECT_TRUE(reporter_.Shown(" To   : " + FullAddressText(c.dest)));
    EXPECT_TRUE(reporter_.Shown(" Via  : " + FullAddressText(c.target)));
    PacketRead p = Packet(c.packet);
    EXPECT_EQ(p.dest, c.target);
    ASSERT_EQ(p.messages.size(), 1u);
    // The packed message names its own destination, not the target.
    EXPECT_EQ(p.messages[0].dest_net, c.dest.net);
    EXPECT_EQ(p.messages[0].dest_node, c.dest.node);
    EXPECT_FALSE(InNetmail(2));
  }
}

// Routed and unrouted mail, a pass a message and all in one batch: each
// node's packet is made by its first message, with that message's
// password.
TEST_F(PackingTest, RoutingAlongTheTable) {
  for (bool one_batch : {false, true}) {
    SCOPED_TRACE(one_batch ? "one batch" : "a pass each");
    ResetOutput();
    Table({TestRoute("2:250/0.0", {"2:250/*.*"}, "SECRET"),
           TestRoute("1:1/0.0", {"0:0/0.*", "*:*/*.*"}, "")});
    const struct {
      uint32_t n;
      FtnAddress dest;
      uint16_t attr;
      const char* flags;
    } kMsgs[] = {
        {2, {2, 250, 101, 0}, 0, ""},  // routed, sets the password
        {3, {2, 250, 102, 4}, 0, ""},  // a point: to the Via node, point 0
        {4, {2, 250, 101, 0}, kMsgCrash, ""},  // crash: not routed
        {5, {2, 250, 103, 0}, 0, "IMM"},      {6, {2, 250, 104, 0}, 0, "DIR"},
        {7, {2, 250, 7, 3}, 0, ""},   // own point: never routed
        {8, {2, 2500, 1, 0}, 0, ""},  // not net 250: the catch-all
    };
    for (const auto& c : kMsgs) {
      TestMsg m;
      m.dest = c.dest;
      m.attr = c.attr | kMsgKillSent;
      m.flags = c.flags;
      m.subject = "Msg " + NumberText(c.n);
      Write(c.n, m);
    }
    if (one_batch) {
      PackAll({2, 3, 4, 5, 6, 7, 8});
    } else {
      for (const auto& c : kMsgs) Pack(c.n);
    }

    EXPECT_EQ(OutboundFiles(),
              (std::vector<std::string>{
                  "out.001/00010000.hut", "out/00fa0000.hut",
                  "out/00fa0007.pnt/00000003.hut", "out/00fa0065.cut",
                  "out/00fa0067.cut", "out/00fa0068.dut"}));
    PacketRead routed = Packet("out/00fa0000.hut");
    EXPECT_EQ(routed.dest, (FtnAddress{2, 250, 0, 0}));
    EXPECT_EQ(routed.password, "SECRET");
    ASSERT_EQ(routed.messages.size(), 2u);
    EXPECT_EQ(routed.messages[0].dest_node, 101);
    EXPECT_EQ(routed.messages[1].dest_node, 102);
    EXPECT_EQ(routed.messages[1].Lines()[2], "\x01TOPT 4");
    EXPECT_TRUE(reporter_.Shown(" To   : 2:250/102.4"));
    EXPECT_TRUE(reporter_.Shown(" Via  : 2:250/0.0"));
    // Every message starts without a password: packets made after the
    // routed one carry none.
    for (const char* p :
         {"out/00fa0065.cut", "out/00fa0067.cut", "out/00fa0068.dut",
          "out/00fa0007.pnt/00000003.hut", "out.001/00010000.hut"})
      EXPECT_EQ(Packet(p).password, "") << p;
    EXPECT_EQ(Packet("out.001/00010000.hut").dest, (FtnAddress{1, 1, 0, 0}));
    EXPECT_EQ(Packet("out/00fa0007.pnt/00000003.hut").dest,
              (FtnAddress{2, 250, 7, 3}));
    EXPECT_FALSE(AnyLineHolds("SECRET"));
    for (const auto& c : kMsgs) EXPECT_FALSE(InNetmail(c.n)) << c.n;
  }
}

// Crash, direct and immediate mail to the hub itself went out without the
// hub's password from the table, and a hub that checks packet passwords
// refused the whole packet: every packet to a Via node carries its entry's
// password, however its mail got there.
TEST_F(PackingTest, MailStraightToAViaNodeCarriesItsPassword) {
  Table({TestRoute("2:250/0.0", {"2:250/*.*"}, "SECRET"),
         TestRoute("2:251/0.0", {"2:251/*.*"}, "")});
  const struct {
    uint32_t n;
    FtnAddress dest;
    uint16_t attr;
    const char* flags;
    const char* packet;
    const char* password;
  } kCases[] = {
      {2, {2, 250, 0, 0}, kMsgCrash, "", "out/00fa0000.cut", "SECRET"},
      {3, {2, 250, 0, 5}, kMsgCrash, "", "out/00fa0000.cut", "SECRET"},
      {4, {2, 250, 0, 0}, 0, "DIR", "out/00fa0000.dut", "SECRET"},
      {5, {2, 251, 0, 0}, kMsgCrash, "", "out/00fb0000.cut", ""},
      {6, {2, 250, 101, 0}, kMsgCrash, "", "out/00fa0065.cut", ""},
  };
  for (const auto& c : kCases) {
    TestMsg m;
    m.dest = c.dest;
    m.attr = c.attr | kMsgKillSent;
    m.flags = c.flags;
    Write(c.n, m);
    Pack(c.n);
    EXPECT_EQ(Packet(c.packet).password, c.password) << c.n;
  }
  TestMsg imm;
  imm.dest = {2, 250, 0, 0};
  imm.attr = kMsgKillSent;
  imm.flags = "IMM";
  Write(7, imm);
  std::filesystem::remove(t_ / "out/00fa0000.cut");
  Pack(7);
  EXPECT_EQ(Packet("out/00fa0000.cut").password, "SECRET");
  EXPECT_FALSE(AnyLineHolds("SECRET"));
}

// A message from a point to another zone, routed to a node of the own net:
// the header is from this node (which made the packet) to the Via node,
// the message still says where it comes from and goes.
TEST_F(PackingTest, FromAPointRoutedAbroad) {
  Table({TestRoute("2:250/0.0", {"*:*/*.*"}, "PW3")});
  TestMsg m;
  m.orig = {2, 250, 7, 3};
  m.dest = {1, 1, 0, 0};
  Write(2, m);
  Pack(2);
  PacketRead p = Packet("out/00fa0000.hut");
  EXPECT_EQ(p.orig, (FtnAddress{2, 250, 7, 0}));
  EXPECT_EQ(p.dest, (FtnAddress{2, 250, 0, 0}));
  EXPECT_EQ(p.password, "PW3");
  ASSERT_EQ(p.messages.size(), 1u);
  EXPECT_EQ(p.messages[0].orig_node, 7);
  EXPECT_EQ(p.messages[0].dest_net, 1);
  EXPECT_EQ(p.messages[0].dest_node, 0);
  // The Via line names the own address of the destination's zone: the
  // main one, as no slot is in zone 1.
  EXPECT_EQ(p.messages[0].Lines().back(),
            "\x01Via Postlark 1.05+ on 2:250/7.0 05 Mar 26 14:02:09");
}

TEST_F(PackingTest, SentOrReceivedStaysWithoutAnyOutput) {
  const uint16_t kAttrs[] = {kMsgSent, kMsgReceived, kMsgSent | kMsgKillSent,
                             kMsgReceived | kMsgCrash | kMsgFileRequest};
  Table({TestRoute("2:250/0.0", {"*:*/*.*"}, "PW")});
  for (uint16_t attr : kAttrs) {
    SCOPED_TRACE(attr);
    TestMsg m;
    m.attr = attr;
    m.flags = "IMM";
    Write(2, m);
    Pack(2);
    EXPECT_TRUE(reporter_.log.empty());
    EXPECT_TRUE(reporter_.status.empty());
    EXPECT_EQ(t_.Read("netmail/2.msg"), TestMsgBytes(m));
    EXPECT_FALSE(std::filesystem::exists(t_ / "out"));
    EXPECT_TRUE(BadFiles().empty());
    EXPECT_FALSE(StrayFileLeft());
  }
}

TEST_F(PackingTest, KillSentIsDeletedWithoutMovingSent) {
  TestMsg m;
  m.attr = kMsgPrivate | kMsgKillSent | kMsgLocal;
  Write(2, m);
  Pack(2);
  EXPECT_FALSE(InNetmail(2));
  EXPECT_TRUE(BadFiles().empty());
  for (const auto& l : reporter_.log)
    EXPECT_EQ(l.text.find("Moving Sent"), std::string::npos) << l.text;
  EXPECT_FALSE(reporter_.Logged(':', " - "));
  PacketRead p = Packet("out/00fa0065.hut");
  ASSERT_EQ(p.messages.size(), 1u);
  EXPECT_EQ(p.messages[0].attr, 0x81);
}

// A NetMail folder the run may not change: the message is in its packet
// before it is to leave, so the commit fails with the error once the
// packet is on the disk, and the journal keeps the message sent. The next
// run finishes its leaving before anything else (and fails as long as the
// folder refuses), so the message is never packed a second time, and a
// copy made for it stays the one copy.
TEST_F(PackingTest, MessageThatCannotLeaveIsSentOnce) {
  const struct {
    const char* what;
    uint16_t attr;
    bool by_copy;  // the bad folder lies on another device
    std::string GuardedFs::*refusal;
    std::string folder;  // that refuses, below the temp directory
    std::vector<std::string> bad;
  } kCases[] = {
      {"moved to bad by a rename", kMsgPrivate | kMsgLocal, false,
       &GuardedFs::keep_under, "netmail/", {"1.msg"}},
      {"copied to bad, then removed", kMsgPrivate | kMsgLocal, true,
       &GuardedFs::keep_under, "netmail/", {"1.msg"}},
      {"deleted", kMsgPrivate | kMsgKillSent | kMsgLocal, false,
       &GuardedFs::keep_under, "netmail/", {}},
      // The bad folder fills up after the look that it takes new names.
      {"the bad folder refuses the rename", kMsgPrivate | kMsgLocal, false,
       &GuardedFs::late_full_under, "bad/", {"1.msg"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    ResetOutput();
    fs_.other_device_under = c.by_copy ? t_ / "bad/" : "";
    TestMsg m;
    m.attr = c.attr;
    const std::string original = TestMsgBytes(m);
    Write(2, m);
    fs_.*c.refusal = t_ / c.folder;
    try {
      Pack(2);
      ADD_FAILURE() << "no failure";
    } catch (const RunError& e) {
      EXPECT_EQ(e.dos_error, kAccessDenied);
    }
    EXPECT_EQ(t_.Read("netmail/2.msg"), original);
    EXPECT_EQ(Packet("out/00fa0065.hut").messages.size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(t_ / kJournalFile));
    // The next run, while the folder still refuses: nothing is sent again.
    EXPECT_THROW(SettleAsNextRun(), RunError);
    EXPECT_EQ(t_.Read("netmail/2.msg"), original);
    EXPECT_EQ(Packet("out/00fa0065.hut").messages.size(), 1u);
    // And once the folder takes changes again.
    (fs_.*c.refusal).clear();
    reporter_.log.clear();
    EXPECT_TRUE(SettleAsNextRun());
    EXPECT_FALSE(InNetmail(2));
    EXPECT_FALSE(StrayFileLeft());
    EXPECT_EQ(Packet("out/00fa0065.hut").messages.size(), 1u);
    EXPECT_EQ(BadFiles(), c.bad);
    if (!c.bad.empty()) {
      EXPECT_EQ(t_.Read("bad/1.msg"), original);
    }
    EXPECT_TRUE(reporter_.Logged(
        '!', "The last run stopped while sending a batch of 1 message on, "
             "1 sent message leaves NetMail now"))
        << testing::PrintToString(Log());
  }
  fs_.other_device_under.clear();
}

TEST_F(PackingTest, FileRequestGoesIntoTheRequestFile) {
  TestMsg m;
  m.attr = kMsgFileRequest | kMsgKillSent | kMsgLocal;
  m.subject = "FILES  NEWS.ZIP ";
  Write(2, m);
  Pack(2);
  EXPECT_EQ(OutboundFiles(),
            (std::vector<std::string>{"out/00fa0065.hut", "out/00fa0065.req"}));
  EXPECT_EQ(t_.Read("out/00fa0065.req"), "FILES\r\nNEWS.ZIP\r\n");
  EXPECT_TRUE(reporter_.Shown(" Attr => Freq "));
  EXPECT_TRUE(reporter_.Shown(" F'req(ing) : FILES"));
  EXPECT_TRUE(reporter_.Shown(" F'req(ing) : NEWS.ZIP"));
  EXPECT_TRUE(reporter_.Logged('*', "F'req(ing) : FILES"));
  EXPECT_TRUE(reporter_.Logged('*', "F'req(ing) : NEWS.ZIP"));
  ASSERT_EQ(Packet("out/00fa0065.hut").messages.size(), 1u);
  // The request keeps its subject in the packet.
  EXPECT_EQ(Packet("out/00fa0065.hut").messages[0].subject, "FILES  NEWS.ZIP ");
}

// A file request that passes through, from another system, makes our
// mailer request nothing: it travels on as netmail only.
TEST_F(PackingTest, FileRequestInTransitRequestsNothing) {
  TestMsg m;
  m.orig = {2, 240, 5, 0};
  m.attr = kMsgFileRequest | kMsgKillSent;
  m.subject = "HUGE.ISO";
  Write(2, m);
  Pack(2);
  EXPECT_EQ(OutboundFiles(), std::vector<std::string>{"out/00fa0065.hut"});
  EXPECT_TRUE(reporter_.Logged(
      '!', "File request 2.msg in transit, nothing requested"));
  EXPECT_FALSE(reporter_.Shown(" F'req(ing) : HUGE.ISO"));
  ASSERT_EQ(Packet("out/00fa0065.hut").messages.size(), 1u);
  EXPECT_EQ(Packet("out/00fa0065.hut").messages[0].subject, "HUGE.ISO");
  EXPECT_FALSE(InNetmail(2));
}

TEST_F(PackingTest, BusyNodeIsLeftForTheNextRun) {
  t_.MakeDir("out");
  // binkd's flag, made just now.
  const std::string flag = t_.Write("out/00FA0065.BSY", "4242 binkd\n");
  t_.SetTime("out/00FA0065.BSY", static_cast<long>(clock_.NowSeconds()));
  TestMsg m;
  Write(2, m);
  Pack(2);
  EXPECT_EQ(t_.Read("netmail/2.msg"), TestMsgBytes(m));
  EXPECT_EQ(OutboundFiles(), std::vector<std::string>{"out/00FA0065.BSY"});
  EXPECT_EQ(t_.Read("out/00FA0065.BSY"), "4242 binkd\n");
  EXPECT_TRUE(BadFiles().empty());
  EXPECT_FALSE(StrayFileLeft());
  EXPECT_TRUE(reporter_.Logged('!', BusyNodeText(flag, "netmail 2.msg")))
      << testing::PrintToString(Log());
  EXPECT_NE(std::find(reporter_.status.begin(), reporter_.status.end(),
                      " " + BusyNodeText(flag, "netmail 2.msg")),
            reporter_.status.end());
  EXPECT_FALSE(reporter_.Shown(" Creating " + t_ / "out/00fa0065.hut"));

  // Once the mailer lets go, the next run packs it, once.
  std::filesystem::remove(flag);
  Pack(2);
  EXPECT_FALSE(InNetmail(2));
  EXPECT_EQ(Packet("out/00fa0065.hut").messages.size(), 1u);
  EXPECT_EQ(BadFiles(), std::vector<std::string>{"1.msg"});
}

// A bad/sent folder that is not there to take the message keeps the
// message where it is and writes nothing for it, so that the next run does
// not pack it twice; the run goes on with the next message.
TEST_F(PackingTest, FailedBadCopyLeavesTheMessage) {
  t_.Write("afile", "x");
  const struct {
    const char* what;
    std::string bad;
    std::string full_under;
    std::string line;
  } kCases[] = {
      // The directory cannot be made: a file is in the way.
      {"bad directory cannot be made", t_ / "afile/bad/", "",
       "Cannot copy 2.msg into " + t_ / "afile/bad/" + ", it stays in NetMail"},
      // A setting of just the separator: no copy into the root of the disk.
      {"no bad directory configured", "/", "",
       "No BadNetmail directory configured, 2.msg stays in NetMail"},
      {"no bad directory configured, DOS form", "\\", "",
       "No BadNetmail directory configured, 2.msg stays in NetMail"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    ResetOutput();
    ctx_.setup.BadNetmailDir = c.bad;
    fs_.full_under = c.full_under;
    TestMsg plain;
    Write(2, plain);
    TestMsg kill;
    kill.attr |= kMsgKillSent;
    kill.dest = {2, 250, 102, 0};
    Write(3, kill);
    Pack(2);
    Pack(3);
    EXPECT_EQ(t_.Read("netmail/2.msg"), TestMsgBytes(plain));
    EXPECT_TRUE(reporter_.Logged('!', c.line)) << testing::PrintToString(Log());
    EXPECT_FALSE(reporter_.Logged('*', "Moving Sent 2.msg"));
    EXPECT_FALSE(StrayFileLeft());
    EXPECT_TRUE(BadFiles().empty());
    // The kill/sent message needs no copy and is packed.
    EXPECT_EQ(OutboundFiles(), std::vector<std::string>{"out/00fa0066.hut"});
    EXPECT_FALSE(InNetmail(3));
    EXPECT_TRUE(fs_.escaped.empty()) << testing::PrintToString(fs_.escaped);
  }
}

// A bad/sent copy that cannot be written (the folder is full; it lies on
// another device, so the message goes by a copy) fails the commit before
// any message leaves: the batch's writes are taken back, so the packet
// that was there is as it was, the packet the batch made is gone, and the
// next run sends both messages once.
TEST_F(PackingTest, BadCopyThatCannotBeWrittenTakesTheBatchBack) {
  for (bool late : {false, true}) {
    SCOPED_TRACE(late ? "full after the look" : "full from the start");
    ResetOutput();
    fs_.other_device_under = t_ / "bad/";
    TestMsg earlier;
    earlier.attr |= kMsgKillSent;
    earlier.subject = "Earlier";
    Write(3, earlier);
    Pack(3);
    const std::string packet = t_.Read("out/00fa0065.hut");
    TestMsg plain;
    Write(2, plain);
    TestMsg kill;
    kill.attr |= kMsgKillSent;
    kill.dest = {2, 250, 102, 0};
    Write(4, kill);
    (late ? fs_.late_full_under : fs_.full_under) = t_ / "bad/";
    try {
      PackAll({2, 4});
      ADD_FAILURE() << "no failure";
    } catch (const RunError& e) {
      EXPECT_EQ(e.dos_error, kDiskWriteError);
    }
    EXPECT_EQ(t_.Read("out/00fa0065.hut"), packet);
    EXPECT_FALSE(std::filesystem::exists(t_ / "out/00fa0066.hut"));
    EXPECT_EQ(t_.Read("netmail/2.msg"), TestMsgBytes(plain));
    EXPECT_EQ(t_.Read("netmail/4.msg"), TestMsgBytes(kill));
    EXPECT_TRUE(BadFiles().empty()) << testing::PrintToString(BadFiles());
    EXPECT_TRUE(reporter_.Logged(
        '!', "Taken back: " + t_ / "out/00fa0065.hut" + " cut back to " +
                 NumberText(packet.size()) + " bytes"))
        << testing::PrintToString(Log());
    EXPECT_TRUE(
        reporter_.Logged('!', "Taken back: " + t_ / "out/00fa0066.hut" +
                                  " removed"));
    // No busy flag is left to hold the nodes.
    EXPECT_TRUE(fs_.Find(t_ / "out/*.bsy", 0).empty());
    fs_.full_under.clear();
    fs_.late_full_under.clear();
    EXPECT_TRUE(SettleAsNextRun());
    EXPECT_FALSE(StrayFileLeft());
    PackAll({2, 4});
    EXPECT_FALSE(InNetmail(2));
    EXPECT_FALSE(InNetmail(4));
    EXPECT_EQ(Subjects("out/00fa0065.hut"),
              (std::vector<std::string>{"Earlier", "Hello"}));
    EXPECT_EQ(Packet("out/00fa0066.hut").messages.size(), 1u);
    EXPECT_EQ(BadFiles(), std::vector<std::string>{"1.msg"});
    EXPECT_EQ(t_.Read("bad/1.msg"), TestMsgBytes(plain));
  }
  fs_.other_device_under.clear();
}

TEST_F(PackingTest, MessagesWithoutIntl) {
  const struct {
    const char* what;
    bool msgid;
    const char* packet;
    FtnAddress target;
  } kCases[] = {
      // Without a zone anywhere the message is mail of our own zone, and
      // goes where the mailer looks for that zone's nodes.
      {"no INTL, no MSGID", false, "out/00fa0065.hut", {2, 250, 101, 0}},
      {"zone from the MSGID", true, "out/00fa0065.hut", {2, 250, 101, 0}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    ResetOutput();
    TestMsg m;
    m.intl = false;
    m.msgid = c.msgid;
    Write(2, m);
    Pack(2);
    EXPECT_EQ(OutboundFiles(), std::vector<std::string>{c.packet});
    PacketRead p = Packet(c.packet);
    EXPECT_EQ(p.dest, c.target);
    EXPECT_EQ(p.orig, (FtnAddress{2, 250, 7, 0}));
    ASSERT_EQ(p.messages.size(), 1u);
    EXPECT_EQ(p.messages[0].dest_node, 101);
    EXPECT_EQ(p.messages[0].orig_node, 7);
    EXPECT_FALSE(InNetmail(2));
  }
}

TEST_F(PackingTest, AddressPartsAbove65535KeepTheirLow16Bits) {
  TestMsg m;
  m.intl = false;
  m.body = {"\x01INTL 65538:70000/65637 2:250/7", "\x01TOPT 65541",
            "\x01"
            "FMPT 65539",
            "Big numbers."};
  Write(2, m);
  Pack(2);
  // 65538 is zone 2, 70000 net 4464 (1170 hex), 65637 node 101.
  EXPECT_EQ(OutboundFiles(),
            std::vector<std::string>{"out/11700065.pnt/00000005.hut"});
  EXPECT_TRUE(reporter_.Shown(" To   : 2:4464/101.5"));
  PacketRead p = Packet("out/11700065.pnt/00000005.hut");
  EXPECT_EQ(p.dest, (FtnAddress{2, 4464, 101, 5}));
  EXPECT_EQ(p.orig, (FtnAddress{2, 250, 7, 0}));
}

// The routing table is read as it comes: any size, any bytes. Packing goes
// on and the packet is whole; a counted field that claims more than its
// capacity is cut to it.
TEST_F(PackingTest, RoutingTableOfAnySizeAndContent) {
  std::mt19937 random(1994);
  auto noise = [&](size_t n) {
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(random() & 0xFF);
    return s;
  };
  const size_t kSizes[] = {0, 1, 30, 775, 783, 784, 785, 1568, 784 * 5 + 17};
  for (size_t size : kSizes) {
    for (int fill = 0; fill < 2; ++fill) {
      SCOPED_TRACE("size " + NumberText(static_cast<int64_t>(size)) +
                   (fill ? ", all FF" : ", noise"));
      ResetOutput();
      t_.Write("pack.pld", fill ? std::string(size, '\xFF') : noise(size));
      TestMsg m;
      m.attr |= kMsgKillSent;
      Write(2, m);
      ASSERT_NO_THROW(Pack(2));
      EXPECT_FALSE(InNetmail(2));
      auto files = OutboundFiles();
      ASSERT_EQ(files.size(), 1u);
      PacketRead p = Packet(files[0]);
      EXPECT_LE(p.password.size(), 8u);
      ASSERT_EQ(p.messages.size(), 1u);
      EXPECT_TRUE(p.terminated);
      EXPECT_EQ(p.messages[0].dest_node, 101);
    }
  }

  // Length bytes of 255 in every field of a catch-all entry.
  ResetOutput();
  std::string record(kRouteRecordBytes, 'A');
  auto put = [&](size_t at, std::string_view text) {
    record[at] = static_cast<char>(255);
    record.replace(at + 1, text.size(), text);
  };
  put(0, "2:250/0.0");
  put(31, "*:*/*.*");
  put(775, "PASSWORD");
  t_.Write("pack.pld", record);
  TestMsg m;
  m.attr |= kMsgKillSent;
  Write(2, m);
  Pack(2);
  auto files = OutboundFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(Packet(files[0]).password, "PASSWORD");
  EXPECT_FALSE(AnyLineHolds("PASSWORD"));
}

TEST_F(PackingTest, DamagedPacketIsReplaced) {
  t_.MakeDir("out");
  for (size_t size : {0, 1, 57}) {
    SCOPED_TRACE(size);
    ResetOutput();
    t_.Write("out/00fa0065.hut", std::string(size, '\x07'));
    TestMsg m;
    m.attr |= kMsgKillSent;
    Write(2, m);
    Pack(2);
    PacketRead p = Packet("out/00fa0065.hut");
    EXPECT_EQ(p.orig, (FtnAddress{2, 250, 7, 0}));
    EXPECT_EQ(p.dest, (FtnAddress{2, 250, 101, 0}));
    ASSERT_EQ(p.messages.size(), 1u);
    EXPECT_TRUE(p.terminated);
    EXPECT_EQ(p.messages[0].subject, "Hello");
  }
}

// A pass learns once that its messages go into the bad/sent folder by a
// rename; a folder removed after a commit is made again for the next
// message, which is still moved there once and packed once.
TEST_F(PackingTest, BadFolderRemovedWithinThePassIsMadeAgain) {
  TestMsg first;
  Write(2, first);
  TestMsg second;
  second.subject = "Second";
  Write(3, second);
  {
    CommitBatch batch(ctx_);
    StepMessage(ctx_, batch, PassStep::kPack, 2);
    batch.Commit();
    ASSERT_EQ(BadFiles(), std::vector<std::string>{"1.msg"});
    std::filesystem::remove_all(t_ / "bad");
    StepMessage(ctx_, batch, PassStep::kPack, 3);
    batch.Finish();
  }
  EXPECT_FALSE(InNetmail(3));
  auto bad = BadFiles();
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_EQ(t_.Read("bad/" + bad[0]), TestMsgBytes(second));
  EXPECT_EQ(Subjects("out/00fa0065.hut"),
            (std::vector<std::string>{"Hello", "Second"}));
  EXPECT_FALSE(reporter_.Logged(
      '!', "Cannot copy 3.msg into " + t_ / "bad/" + ", it stays in NetMail"));
}

// The number a message takes in the bad/sent folder is reserved when its
// step runs; another program that takes it before the commit keeps its
// file, and the message lands under the next free number, by a rename or
// by a copy alike.
TEST_F(PackingTest, NumberTakenBeforeTheCommitGoesToTheNextFree) {
  for (bool by_copy : {false, true}) {
    SCOPED_TRACE(by_copy ? "by a copy" : "by a rename");
    ResetOutput();
    fs_.other_device_under = by_copy ? t_ / "bad/" : "";
    TestMsg first;
    first.subject = "First";
    Write(2, first);
    TestMsg second;
    second.subject = "Second";
    second.attr |= kMsgKillSent;
    Write(3, second);
    {
      CommitBatch batch(ctx_);
      StepMessage(ctx_, batch, PassStep::kPack, 2);
      t_.Write("bad/1.msg", "another program's");
      StepMessage(ctx_, batch, PassStep::kPack, 3);
      batch.Finish();
    }
    EXPECT_EQ(BadFiles(), (std::vector<std::string>{"1.msg", "2.msg"}));
    EXPECT_EQ(t_.Read("bad/1.msg"), "another program's");
    EXPECT_EQ(t_.Read("bad/2.msg"), TestMsgBytes(first));
    EXPECT_FALSE(InNetmail(2));
    EXPECT_FALSE(InNetmail(3));
    EXPECT_EQ(Subjects("out/00fa0065.hut"),
              (std::vector<std::string>{"First", "Second"}));
    EXPECT_TRUE(Packet("out/00fa0065.hut").terminated);
    // The first message's lines come before the second's.
    std::vector<std::string> log = Log();
    auto moving = std::find(log.begin(), log.end(), "* Moving Sent 2.msg");
    auto next =
        std::find(log.begin(), log.end(), ": Detected a Msg/Uns => 3.msg");
    ASSERT_NE(moving, log.end());
    EXPECT_LT(moving, next);
    EXPECT_EQ(*(moving + 1), ":  - ");
  }
  fs_.other_device_under.clear();
}

// A second message joins the packet the first made, in a later pass, in
// the same batch, or in a later batch of the same pass.
TEST_F(PackingTest, LaterMessagesJoinThePacket) {
  const struct {
    const char* what;
    bool one_pass;
    size_t commit_every;
  } kCases[] = {
      {"a pass each", false, 0},
      {"one batch", true, 0},
      {"a batch each", true, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    ResetOutput();
    TestMsg first;
    first.orig = {2, 250, 7, 1};
    first.attr |= kMsgKillSent;
    Write(2, first);
    TestMsg second;
    second.attr |= kMsgKillSent;
    second.subject = "Second";
    Write(3, second);
    if (c.one_pass) {
      PackAll({2, 3}, c.commit_every);
    } else {
      Pack(2);
      Pack(3);
    }
    EXPECT_EQ(reporter_.status[5], " Creating " + t_ / "out/00fa0065.hut");
    EXPECT_TRUE(reporter_.Shown(" Updating " + t_ / "out/00fa0065.hut"));
    PacketRead p = Packet("out/00fa0065.hut");
    EXPECT_EQ(p.orig, (FtnAddress{2, 250, 7, 0}));
    ASSERT_EQ(p.messages.size(), 2u);
    EXPECT_EQ(p.messages[1].subject, "Second");
    EXPECT_TRUE(p.terminated);
    EXPECT_FALSE(InNetmail(2));
    EXPECT_FALSE(InNetmail(3));
    EXPECT_FALSE(StrayFileLeft());
  }
}

// A message from a Unix editor (LF line ends) was read as one line: its
// INTL, TOPT and FLAGS lines ran together, it went to zone 0 without its
// point, and its text arrived as one line.
TEST_F(PackingTest, MessageWithLfLineEndsGoesWhereItsLinesSay) {
  TestMsg m;
  m.dest = {2, 250, 101, 5};
  m.flags = "IMM";
  m.msgid = true;
  std::string bytes = TestMsgBytes(m);
  std::replace(bytes.begin() + kMsgHeaderSize, bytes.end(), '\r', '\n');
  t_.Write("netmail/2.msg", bytes);
  Pack(2);
  EXPECT_EQ(OutboundFiles(),
            std::vector<std::string>{"out/00fa0065.pnt/00000005.cut"});
  EXPECT_TRUE(reporter_.Shown(" To   : 2:250/101.5"));
  PacketRead p = Packet("out/00fa0065.pnt/00000005.cut");
  ASSERT_EQ(p.messages.size(), 1u);
  std::string text = bytes.substr(kMsgHeaderSize, bytes.size() -
                                                      kMsgHeaderSize - 1);
  std::replace(text.begin(), text.end(), '\n', '\r');
  EXPECT_EQ(p.messages[0].text,
            "\x01TID: Postlark 1.05\r" + text +
                "\x01Via Postlark 1.05+ on 2:250/7.0 05 Mar 26 14:02:09\r");
}

// The text as a packet carries it: an LF after a CR dropped, any other LF
// turned into a CR.
std::string CarriedText(std::string_view stored) {
  std::string out;
  for (size_t i = 0; i < stored.size(); ++i) {
    if (stored[i] != '\n') {
      out += stored[i];
    } else if (i == 0 || stored[i - 1] != '\r') {
      out += '\r';
    }
  }
  return out;
}

// Mail longer than the old 33001-byte buffer, and mail longer than the
// pass's read of a message (its text then read from the file in pieces),
// leaves the netmail folder whole: in the packet and in the bad/sent copy,
// by a rename or by a copy. The long one has LF line ends and CR LF pairs
// split where the pieces are cut.
TEST_F(PackingTest, LongMessageIsPackedWhole) {
  TestMsg m;
  m.body.clear();
  for (int i = 0; i < 700; ++i)
    m.body.push_back("Line " + NumberText(i) + " " +
                     std::string(60, static_cast<char>('a' + i % 26)));
  const std::string no_blanks(300, 'x');
  m.body.push_back(no_blanks);
  m.body.push_back("The last line.");
  const std::string medium = TestMsgBytes(m);
  ASSERT_GT(medium.size(), 45000u);
  m.body = {"Big."};
  std::string big = TestMsgBytes(m);
  big.pop_back();
  for (int i = 0; big.size() < kMessageReadLimit + 300000; ++i)
    big += "Line " + NumberText(i) + " " + std::string(50, 'b') + "\n";
  for (size_t at : {size_t{kMsgHeaderSize} + 65536, size_t{kMsgHeaderSize} +
                                                        3 * 65536,
                    kMessageReadLimit, kMessageReadLimit + 65536}) {
    big[at - 1] = '\r';
    big[at] = '\n';
  }
  big += "The last line.\r";
  big += '\0';
  const std::vector<const std::string*> kTexts = {&medium, &big};
  for (const std::string* original : kTexts) {
    for (bool by_copy : {false, true}) {
      SCOPED_TRACE(NumberText(original->size()) + " bytes" +
                   (by_copy ? ", copied" : ", renamed"));
      ResetOutput();
      fs_.other_device_under = by_copy ? t_ / "bad/" : "";
      t_.Write("netmail/2.msg", *original);
      Pack(2);
      EXPECT_FALSE(InNetmail(2));
      EXPECT_TRUE(t_.Read("bad/1.msg") == *original);
      PacketRead p = Packet("out/00fa0065.hut");
      ASSERT_EQ(p.messages.size(), 1u);
      EXPECT_TRUE(p.terminated);
      EXPECT_EQ(p.messages[0].subject, "Hello");
      // The text as stored, between the TID and the Via line: no line cut.
      const std::string want =
          "\x01TID: Postlark 1.05\r" +
          CarriedText(std::string_view(*original).substr(
              kMsgHeaderSize, original->size() - kMsgHeaderSize - 1)) +
          "\x01Via Postlark 1.05+ on 2:250/7.0 05 Mar 26 14:02:09\r";
      EXPECT_TRUE(p.messages[0].text == want)
          << "sizes " << p.messages[0].text.size() << " and " << want.size();
    }
  }
  fs_.other_device_under.clear();
}

// The pass reads a message once and its steps work from that read; a
// commit comes up to a thousand messages later. A message that another
// program rewrote or replaced in between is not the one that was sent:
// it must not be removed or moved away unsent.
TEST_F(PackingTest, MessageChangedBeforeTheCommitIsLeftInNetmail) {
  const struct {
    const char* name;
    std::string new_subject;
    std::vector<std::string> new_body;
    bool replace;  // a new file under the name, else rewritten in place
  } kCases[] = {
      {"rewritten, other size", "Changed meanwhile", {"New text."}, false},
      {"rewritten, same size, later time", "Hallo",
       {"Hello Bob,", "a line of TEXT."}, false},
      {"replaced by another file", "Hallo", {"Hello Bob,", "a line of TEXT."},
       true},
  };
  for (const auto& c : kCases) {
    for (uint16_t kill : {uint16_t{0}, uint16_t{kMsgKillSent}}) {
      SCOPED_TRACE(std::string(c.name) + (kill ? ", kill/sent" : ""));
      ResetOutput();
      TestMsg old_msg;
      old_msg.attr |= kill;
      Write(2, old_msg);
      t_.SetTime("netmail/2.msg", 1000000000);
      TestMsg new_msg = old_msg;
      new_msg.subject = c.new_subject;
      new_msg.body = c.new_body;
      if (!c.replace && c.new_subject == "Hallo") {
        ASSERT_EQ(TestMsgBytes(new_msg).size(), TestMsgBytes(old_msg).size());
      }
      {
        CommitBatch batch(ctx_);
        StepMessage(ctx_, batch, PassStep::kPack, 2);
        if (c.replace) {
          t_.Write("netmail/2.new", TestMsgBytes(new_msg));
          std::filesystem::rename(t_ / "netmail/2.new", MsgPath(2));
        } else {
          Write(2, new_msg);
        }
        t_.SetTime("netmail/2.msg", 1000000001);
        try {
          batch.Finish();
        } catch (const RunError& e) {
          ADD_FAILURE() << "error " << e.dos_error;
        }
      }
      // Sent as it was read.
      PacketRead p = Packet("out/00fa0065.hut");
      ASSERT_EQ(p.messages.size(), 1u);
      EXPECT_EQ(p.messages[0].subject, "Hello");
      // The message as it is now waits for the next pass, and the sysop
      // is told.
      EXPECT_EQ(t_.Read("netmail/2.msg"), TestMsgBytes(new_msg));
      EXPECT_TRUE(BadFiles().empty()) << testing::PrintToString(BadFiles());
      EXPECT_TRUE(std::any_of(
          reporter_.log.begin(), reporter_.log.end(), [&](const auto& l) {
            return l.mark == '!' &&
                   l.text.find(MsgPath(2)) != std::string::npos;
          }))
          << testing::PrintToString(Log());
      EXPECT_FALSE(StrayFileLeft());
    }
  }
}

// The steps pack the bytes of the pass's read: the message is not read
// again (the bytes in hand are packed, not the file's).
TEST_F(PackingTest, UnchangedMessageIsPackedFromTheScanRead) {
  TestMsg m;
  m.attr |= kMsgKillSent;
  Write(2, m);
  TestMsg in_hand = m;
  in_hand.subject = "As read";
  {
    CommitBatch batch(ctx_);
    MessageFile file;
    int error = 0;
    ASSERT_EQ(ReadMessageFile(fs_, Dir(), "2.msg", &file, &error),
              ReadOutcome::kRead);
    file.bytes = TestMsgBytes(in_hand);
    StoredMessage msg(fs_);
    msg.LoadFile(file, 2);
    MsgInfo info = ReadMsgInfo(msg, 2);
    MessageCommit commit;
    commit.path = file.path();
    commit.entry = file.entry;
    PackMessage(ctx_, batch, msg, commit, info.Intl, info.Fmpt, info.Topt);
    batch.Add(std::move(commit));
    batch.Finish();
  }
  PacketRead p = Packet("out/00fa0065.hut");
  ASSERT_EQ(p.messages.size(), 1u);
  EXPECT_EQ(p.messages[0].subject, "As read");
  EXPECT_FALSE(InNetmail(2));
}

// The routing table is looked at once per batch: a table that another
// program changes while a batch is made routes the batch's messages the
// old way, and the messages of the next batch the new way; a table that
// goes, and one put there after a look that found none, are seen too.
TEST_F(PackingTest, RoutingTableChangedDuringThePassIsSeenFromTheNextBatch) {
  for (uint32_t n : {2, 3, 4, 5, 6}) {
    TestMsg m;
    m.attr |= kMsgKillSent;
    m.subject = "Msg " + NumberText(n);
    Write(n, m);
  }
  Table({TestRoute("2:250/1.0", {"2:250/*.*"}, "")});
  {
    CommitBatch batch(ctx_);
    StepMessage(ctx_, batch, PassStep::kPack, 2);
    Table({TestRoute("2:250/2.0", {"2:250/*.*"}, "")});
    StepMessage(ctx_, batch, PassStep::kPack, 3);
    batch.Commit();
    StepMessage(ctx_, batch, PassStep::kPack, 4);
    batch.Commit();
    std::filesystem::remove(t_ / "pack.pld");
    StepMessage(ctx_, batch, PassStep::kPack, 5);
    batch.Commit();
    Table({TestRoute("2:250/3.0", {"2:250/*.*"}, "")});
    StepMessage(ctx_, batch, PassStep::kPack, 6);
    batch.Finish();
  }
  EXPECT_EQ(OutboundFiles(),
            (std::vector<std::string>{"out/00fa0001.hut", "out/00fa0002.hut",
                                      "out/00fa0003.hut", "out/00fa0065.hut"}));
  EXPECT_EQ(Subjects("out/00fa0001.hut"),
            (std::vector<std::string>{"Msg 2", "Msg 3"}));
  EXPECT_EQ(Subjects("out/00fa0002.hut"), std::vector<std::string>{"Msg 4"});
  EXPECT_EQ(Subjects("out/00fa0065.hut"), std::vector<std::string>{"Msg 5"});
  EXPECT_EQ(Subjects("out/00fa0003.hut"), std::vector<std::string>{"Msg 6"});
}

}  // namespace
}  // namespace postlark

namespace postlark {
namespace {

// Links planted in the outbound redirected the run's writes: a packet link
// made it append to a file outside the outbound, a point or zone folder
// link made it write a packet into another folder.
TEST_F(PackingTest, PlantedLinksRedirectNoWrite) {
  TempDir outside;
  const std::string victim = outside / "victim";
  const struct {
    const char* what;
    FtnAddress dest;
    std::string link;  // relative to the temp directory
    bool to_folder;    // the link leads to `outside`, else to `victim`
    bool packed;
    std::string line;  // the "!" line
  } kCases[] = {
      {"packet", {2, 250, 101, 0}, "out/00fa0065.hut", false, true,
       "Packet " + t_ / "out/00fa0065.hut" +
           " is a symbolic link, renamed to 00fa0065.hut.bad; the mail goes "
           "into a fresh packet"},
      {"point folder", {2, 250, 101, 5}, "out/00fa0065.pnt", true, false,
       t_ / "out/00fa0065.pnt" +
           " is a symbolic link, netmail 2.msg left in NetMail"},
      {"zone folder", {1, 234, 56, 0}, "out.001", true, false,
       t_ / "out.001" + " is a symbolic link, netmail 2.msg left in NetMail"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    ResetOutput();
    std::filesystem::remove_all(t_ / "out");
    std::filesystem::remove(t_ / "out.001");
    t_.MakeDir("out");
    outside.Write("victim", "keep");
    std::filesystem::create_symlink(c.to_folder ? outside.path() : victim,
                                    t_ / c.link);
    TestMsg m;
    m.dest = c.dest;
    Write(2, m);
    Pack(2);
    EXPECT_EQ(outside.Read("victim"), "keep");
    size_t outside_files = 0;
    for (const auto& e : std::filesystem::directory_iterator(outside.path()))
      outside_files += e.path().filename() != "victim";
    EXPECT_EQ(outside_files, 0u);
    EXPECT_EQ(InNetmail(2), !c.packed);
    EXPECT_TRUE(reporter_.Logged('!', c.line)) << testing::PrintToString(Log());
    if (c.packed) {
      EXPECT_EQ(Packet("out/00fa0065.hut").messages.size(), 1u);
      EXPECT_TRUE(std::filesystem::is_symlink(t_ / "out/00fa0065.hut.bad"));
    }
    std::filesystem::remove(MsgPath(2));
  }
}

}  // namespace
}  // namespace postlark
