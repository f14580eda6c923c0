#include "netmail/pack_journal.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "netmail/busy_flag_set.h"
#include "netmail/outbound_names.h"
#include "netmail/pack_test_support.h"
#include "netmail/packing.h"
#include "platform/host.h"
#include "support/text.h"

namespace postlark {
namespace {

TEST(PackJournal, TextReadsBackAndACutOneIsRefused) {
  JournalEntry e;
  e.message = "/fido/net mail/12.msg";
  e.message_size = 245;
  e.message_inode = 9876543210;
  e.message_mtime_ns = 1797938160037019256;
  e.copy = "/fido/bad/3.msg";
  e.strip_copy = "/fido/bad/2.msg";
  e.files = {{"/fido/out/00fa0065.hut", 1234, true},
             {"/fido/out/00fa0065.hlo", -1, false}};
  std::string text = JournalText(e);
  EXPECT_EQ(ParseJournal(text), e);
  JournalEntry strip_only = e;
  strip_only.copy.clear();
  strip_only.files.clear();
  strip_only.written = {"/fido/net mail/13.msg", "/fido/net mail/14.msg"};
  EXPECT_EQ(ParseJournal(JournalText(strip_only)), strip_only);
  // A crash while the journal was written leaves it without its END.
  for (size_t cut : {size_t{0}, size_t{10}, text.size() - 4, text.size() - 1})
    EXPECT_EQ(ParseJournal(text.substr(0, cut)), std::nullopt) << cut;
  EXPECT_EQ(ParseJournal("POSTLARK JOURNAL 1\nMESSAGE x y z a\nEND\n"),
            std::nullopt);
}

// Each entry is written over the one before without a cut. What a longer
// entry before leaves behind the END line is not read; an entry cut short
// over a longer one (whose END line then follows the cut) is known by its
// CRC; the older form without the CRC is read as it was written.
TEST(PackJournal, EntryOverALongerOneAndTheOlderForm) {
  JournalEntry longer;
  longer.message = "/fido/netmail/" + std::string(60, 'n') + "/11.msg";
  longer.message_size = 1000;
  longer.message_inode = 77;
  longer.message_mtime_ns = 5;
  longer.copy = "/fido/bad/9.msg";
  longer.files = {{"/fido/out/00fa0065.hut", 4321, true},
                  {"/fido/out/00fa0065.req", 12, false}};
  JournalEntry shorter;
  shorter.message = "/fido/netmail/12.msg";
  shorter.message_size = 245;
  shorter.message_inode = 78;
  shorter.message_mtime_ns = 6;
  shorter.files = {{"/fido/out/00fa0065.hut", 5321, true}};
  const std::string old_text = JournalText(longer);
  const std::string new_text = JournalText(shorter);
  ASSERT_LT(new_text.size(), old_text.size());
  auto over = [&](size_t cut) {
    return new_text.substr(0, cut) + old_text.substr(cut);
  };
  EXPECT_EQ(ParseJournal(over(new_text.size())), shorter);
  // Cut within the first line both share: the entry before, whole.
  EXPECT_EQ(ParseJournal(over(10)), longer);
  for (size_t cut : {size_t{30}, size_t{40}, new_text.size() / 2,
                     new_text.size() - 10, new_text.size() - 1})
    EXPECT_EQ(ParseJournal(over(cut)), std::nullopt) << cut;
  std::string bad_crc = new_text;
  bad_crc[bad_crc.find("12.msg")] = '3';
  EXPECT_EQ(ParseJournal(bad_crc), std::nullopt);

  const std::string older =
      "POSTLARK JOURNAL 1\nMESSAGE 245 78 6 /fido/netmail/12.msg\n"
      "PACKET 5321 /fido/out/00fa0065.hut\nEND\n";
  EXPECT_EQ(ParseJournal(older), shorter);
  EXPECT_EQ(ParseJournal(older + "left over\n"), std::nullopt);
}

class SettleTest : public PackFixture {
 protected:
  // Message 2 packed after message 1 into out/00fa0065.hut, as a run does
  // until it is stopped after the packet has grown: the journal, the copy
  // and the grown packet are there, the message has not left.
  void StopAfterTheAppend() {
    Write(1, TestMsg{});
    Pack(1);
    before_ = t_.Read("out/00fa0065.hut");
    TestMsg second;
    second.subject = "Second";
    Write(2, second);
    auto entry = fs_.Stat(MsgPath(2));
    JournalEntry j = JournalFor(fs_, *entry, MsgPath(2),
                                {t_ / "out/00fa0065.hut",
                                 t_ / "out/00fa0065.hlo",
                                 t_ / "out/00fa0065.req"});
    j.copy = t_ / "bad/2.msg";
    WriteJournal(ctx_, j);
    t_.Write("bad/2.msg", t_.Read("netmail/2.msg"));
    std::string grown = before_.substr(0, before_.size() - 2) + "\x02" +
                        std::string(40, 'x') + std::string(2, '\0');
    t_.Write("out/00fa0065.hut", grown);
  }
  void Pack(uint32_t n) {
    MsgInfo info = Info(n);
    PackMessage(ctx_, n, Dir(), info.Intl, info.Fmpt, info.Topt);
  }
  bool JournalThere() { return std::filesystem::exists(t_ / kJournalFile); }

  std::string before_;
};

// Killed after the packet grew and before the message left: the next run
// packed it a second time, and made a second copy.
TEST_F(SettleTest, MessageStillThereIsPutBackAndSentOnce) {
  StopAfterTheAppend();
  EXPECT_TRUE(SettleJournal(ctx_));
  EXPECT_EQ(t_.Read("out/00fa0065.hut"), before_);
  EXPECT_EQ(BadFiles(), std::vector<std::string>{"1.msg"});
  EXPECT_FALSE(JournalThere());
  EXPECT_TRUE(InNetmail(2));
  EXPECT_TRUE(reporter_.Logged(
      '!', "The last run stopped while sending 2.msg on, " +
               t_ / "out/00fa0065.hut" + " cut back to " +
               NumberText(before_.size()) + " bytes, its copy " +
               t_ / "bad/2.msg" + " removed; it is sent again"))
      << testing::PrintToString(Log());
  Pack(2);
  EXPECT_EQ(Packet("out/00fa0065.hut").messages.size(), 2u);
  EXPECT_EQ(BadFiles(), (std::vector<std::string>{"1.msg", "2.msg"}));
}

// Regression: a flow or request file of a DOS program, ending in Ctrl-Z,
// gets new lines before the Ctrl-Z; cut back at its old size it kept the
// start of the new line ("^" or "^/fi", a name the mailer would send) and
// lost the Ctrl-Z.
TEST_F(SettleTest, FlowFileEndingInCtrlZIsPutBackWhole) {
  const struct {
    const char* what;
    std::string before;
  } kCases[] = {
      {"one Ctrl-Z", "^/x/old.pkt\r\n\x1a"},
      {"padded to its record", "^/x/old.pkt\r\n" + std::string(20, '\x1a')},
      {"last line without its end", std::string("^/x/old.pkt\x1a")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    t_.Write("out/00fa0065.hlo", c.before);
    t_.Write("out/00fa0065.req", c.before);
    TestMsg m;
    Write(2, m);
    auto entry = fs_.Stat(MsgPath(2));
    WriteJournal(ctx_, JournalFor(fs_, *entry, MsgPath(2),
                                  {t_ / "out/00fa0065.hut",
                                   t_ / "out/00fa0065.hlo",
                                   t_ / "out/00fa0065.req"}));
    AppendOutboundLines(fs_, t_ / "out/00fa0065.hlo", {"^/files/a.zip"});
    AppendOutboundLines(fs_, t_ / "out/00fa0065.req", {"FILES !pw"});
    EXPECT_TRUE(SettleJournal(ctx_));
    EXPECT_EQ(t_.Read("out/00fa0065.hlo"), c.before);
    EXPECT_EQ(t_.Read("out/00fa0065.req"), c.before);
    EXPECT_TRUE(InNetmail(2));
  }
}

// Within a pass the entry of a message that has left stays until the next
// is written over it: a run stopped there leaves it behind, and settling
// it cuts nothing and says nothing.
TEST_F(SettleTest, EntryOfAMessageThatLeftIsPassedOver) {
  BusyFlagSet pass(fs_, clock_, reporter_);
  ctx_.busy_flags = &pass;
  Write(2, TestMsg{});
  Write(3, TestMsg{});
  Pack(2);
  Pack(3);
  ctx_.busy_flags = nullptr;
  pass.ReleaseAll();
  EXPECT_FALSE(InNetmail(2));
  EXPECT_FALSE(InNetmail(3));
  const std::string packet = t_.Read("out/00fa0065.hut");
  ASSERT_TRUE(JournalThere());
  EXPECT_NE(t_.Read(kJournalFile).find("3.msg"), std::string::npos);
  reporter_.log.clear();
  EXPECT_TRUE(SettleJournal(ctx_));
  EXPECT_EQ(t_.Read("out/00fa0065.hut"), packet);
  EXPECT_EQ(Packet("out/00fa0065.hut").messages.size(), 2u);
  EXPECT_FALSE(JournalThere());
  EXPECT_TRUE(reporter_.log.empty()) << testing::PrintToString(Log());
}

TEST_F(SettleTest, WhatIsLeftAloneAndWhen) {
  enum Change { kMessageGone, kOtherFile, kJournalCut, kNodeBusy };
  const struct {
    const char* what;
    Change change;
    bool settled;
    bool journal_left;
  } kCases[] = {
      // The message left: its packet was complete, nothing is cut.
      {"message gone", kMessageGone, true, false},
      // Another message took the name meanwhile.
      {"another file under its name", kOtherFile, true, false},
      // Cut short while it was written: nothing had grown yet.
      {"journal cut short", kJournalCut, true, false},
      // The mailer holds the node: no mail is sent until it lets go.
      {"node busy", kNodeBusy, false, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(t_ / "out");
    for (const auto& f : BadFiles()) std::filesystem::remove(t_ / ("bad/" + f));
    StopAfterTheAppend();
    std::string grown = t_.Read("out/00fa0065.hut");
    switch (c.change) {
      case kMessageGone:
        fs_.Remove(MsgPath(2));
        break;
      case kOtherFile:
        fs_.Remove(MsgPath(2));
        t_.Write("netmail/2.msg", "another message, of another size");
        break;
      case kJournalCut: {
        // Cut in its END line (the file may be longer than the entry).
        std::string j = t_.Read(kJournalFile);
        ASSERT_NE(j.find("\nEND "), std::string::npos);
        t_.Write(kJournalFile, j.substr(0, j.find("\nEND ") + 7));
        break;
      }
      case kNodeBusy:
        t_.Write("out/00fa0065.bsy", "1 binkd\n");
        break;
    }
    EXPECT_EQ(SettleJournal(ctx_), c.settled);
    EXPECT_EQ(t_.Read("out/00fa0065.hut"), grown);
    EXPECT_EQ(JournalThere(), c.journal_left);
    std::filesystem::remove(t_ / kJournalFile);
    std::filesystem::remove(t_ / "out/00fa0065.bsy");
  }
}

}  // namespace
}  // namespace postlark
