#include "run/scan_pass.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "config/setup_file.h"
#include "msgbase/msg_test_support.h"
#include "netmail/busy_flag.h"
#include "netmail/pack_journal.h"
#include "platform/run_error.h"
#include "platform/temp_dir.h"
#include "run/main_sequence.h"
#include "run/operations.h"
#include "support/text.h"

namespace postlark {
namespace {

// The host file system with four kinds of trouble on demand: files it
// refuses to open (error 5, as a file held by another program or without
// read permission; tests run as root, where chmod 000 stops nothing), a
// folder in which it cannot create files (error 101, a full disk), names
// it lists that are gone by the time they are used (a mailer that removed
// a message during the pass), and a message that another program rewrites
// or removes after the pass has read it, when the journal of its batch is
// opened (after the pass decided what the commit does, before the commit).
// It never writes into the root folder: it counts such attempts and
// refuses them.
class TroubleFileSystem : public HostFileSystem {
 public:
  std::unique_ptr<FileHandle> Open(std::string_view path, OpenMode mode,
                                   unsigned perms) override {
    Check(path, mode);
    return HostFileSystem::Open(path, mode, perms);
  }
  bool IsWritableFolder(std::string_view dir) override {
    return HostPath(dir) != full_dir && HostFileSystem::IsWritableFolder(dir);
  }
  std::optional<DirEntry> Stat(std::string_view path) override {
    if (!other_device.empty() && StripTrailingBackslash(HostPath(path)) ==
                                     other_device) {
      auto e = HostFileSystem::Stat(path);
      if (e) ++e->device;
      return e;
    }
    return HostFileSystem::Stat(path);
  }
  std::vector<DirEntry> Find(std::string_view pattern,
                             uint8_t allowed) override {
    auto entries = HostFileSystem::Find(pattern, allowed);
    for (const auto& name : ghosts) entries.push_back({name});
    return entries;
  }
  NameList FindNames(std::string_view pattern, uint8_t allowed,
                     int* error = nullptr) override {
    auto entries = HostFileSystem::FindNames(pattern, allowed, error);
    for (const auto& name : ghosts) entries.Add(name, 0);
    return entries;
  }
  void Remove(std::string_view path) override {
    if (!stop_at_removal.empty() && BaseName(path) == stop_at_removal)
      throw Stopped{};
    HostFileSystem::Remove(path);
  }
  RenameResult RenameIfFree(std::string_view from, std::string_view to,
                            int* error = nullptr) override {
    RenameResult result = HostFileSystem::RenameIfFree(from, to, error);
    if (!stop_after_rename.empty() && BaseName(from) == stop_after_rename)
      throw Stopped{};
    return result;
  }

  // Called first by every Open, and by every create of a whole file under
  // its own name (as an exclusive create of that name).
  std::function<void(const std::string& path, OpenMode mode)> on_open;
  std::set<std::string> unreadable;  // base names
  std::string full_dir;              // a directory, no trailing "/"
  std::vector<std::string> ghosts;
  std::string rewrite_path;  // the message to rewrite, as the host names it
  std::string rewrite_bytes;
  bool vanish = false;  // the message is removed instead of rewritten
  // A folder (no trailing "/") shown on a file system of its own.
  std::string other_device;
  // The run stops (Stopped is thrown, as a kill ends it) at the removal of
  // the file of this base name, or right after its rename.
  struct Stopped {};
  std::string stop_at_removal, stop_after_rename;
  int root_writes = 0;

 protected:
  LinkResult CreateNamed(std::string_view path, std::string_view data,
                         bool durable, unsigned perms) override {
    Check(path, OpenMode::kCreateExclusive);
    return HostFileSystem::CreateNamed(path, data, durable, perms);
  }

 private:
  void Check(std::string_view path, OpenMode mode) {
    if (on_open) on_open(HostPath(path), mode);
    if (mode != OpenMode::kRead && BaseName(path) == kJournalFile &&
        !rewrite_path.empty())
      ChangeMessage();
    if (unreadable.count(BaseName(path)))
      throw RunError(kAccessDenied, std::string(path));
    if (mode != OpenMode::kRead && DirName(HostPath(path)) == "/") {
      ++root_writes;
      throw RunError(kAccessDenied, std::string(path));
    }
    if (!full_dir.empty() && mode != OpenMode::kRead &&
        HostPath(DirName(path)) == full_dir)
      throw RunError(kDiskWriteError, std::string(path));
  }
  // Another program's change to the message, with a change time of its
  // own (set, so that the clock's tick plays no part).
  void ChangeMessage() {
    std::string target = rewrite_path;
    rewrite_path.clear();
    if (vanish) {
      std::remove(target.c_str());
      return;
    }
    std::ofstream(target, std::ios::binary | std::ios::trunc) << rewrite_bytes;
    struct timespec later[2] = {{2000000000, 0}, {2000000000, 0}};
    utimensat(AT_FDCWD, target.c_str(), later, 0);
  }
};

constexpr char kOwnVia[] =
    "\x01Via POSTLARK 1.05+ on 2:250/101.0 05 Mar 26 14:02:09";

// A netmail from Alice at 2:250/101 to Bob at `dest`, with `attribute`,
// the INTL line, `lines` (each ended by a CR) and a text line.
std::string Netmail(uint16_t attribute, const std::string& subject,
                    const std::string& lines = "",
                    const std::string& dest = "2:250/5") {
  MsgHeader h;
  h.From = "Alice";
  h.To = "Bob";
  h.Subject = subject;
  h.OrigNet = 250;
  h.OrigNode = 101;
  h.DestNet = 250;
  h.DestNode = 5;
  h.Attribute = attribute;
  return MsgBytes(h, "\x01INTL " + dest + " 2:250/101\r" + lines + "Text of " +
                         subject + "\r");
}

// `bytes` as /MOVESNT leaves its copy: attribute byte 0x0A.
std::string MovedSent(std::string bytes) {
  if (bytes.size() > 186) bytes[186] = 0x0A;
  return bytes;
}

void ReplaceAll(std::string& text, const std::string& from,
                const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

class ScanPassTest : public ::testing::Test {
 protected:
  ScanPassTest()
      : clock_({2026, 3, 5, 14, 2, 9, 0}),
        screen_(backend_),
        ctx_(fs_, clock_, reporter_, screen_) {
    for (const char* d : {"netmail", "bad", "out", "nodelist"}) t_.MakeDir(d);
    SetupRecord& s = ctx_.setup;
    s = DefaultSetup(t_.path());
    s.NetmailDir = t_ / "netmail/";
    s.BadNetmailDir = t_ / "bad/";
    s.OutboundDir = t_ / "out/";
    s.NodelistDir = t_ / "nodelist/";
    s.Addresses[0] = "2:250/101.0";
    ctx_.StartDir = t_.path() + "/";
    ctx_.MainZone = 2;
    SetOriginAddress(ctx_.origin, s.Addresses[0]);
  }

  void Put(const std::string& name, const std::string& bytes) {
    t_.Write("netmail/" + name, bytes);
  }
  std::string Get(const std::string& path) { return t_.Read(path); }

  // The names of the entries of a folder, in directory order.
  std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs_.Find(t_ / (dir + "/*"), kAttrAny))
      names.push_back(e.name);
    return names;
  }

  // Everything written into the outbound, as one text.
  std::string Outbound() {
    std::string all;
    for (const auto& e :
         std::filesystem::recursive_directory_iterator(t_ / "out"))
      if (e.is_regular_file())
        all += t_.Read(e.path().string().substr(t_.path().size() + 1));
    return all;
  }

  bool Logged(char mark, const std::string& text) {
    return reporter_.Logged(mark, text);
  }
  // The log lines with `mark`, in order.
  std::vector<std::string> LogOf(char mark) {
    std::vector<std::string> lines;
    for (const auto& l : reporter_.log)
      if (l.mark == mark) lines.push_back(l.text);
    return lines;
  }

  TempDir t_;
  TroubleFileSystem fs_;
  FixedClock clock_;
  RecordingReporter reporter_;
  ScriptedBackend backend_;
  Screen screen_;
  RunContext ctx_;
};

TEST_F(ScanPassTest, StripCopiesExactlyTheThreeInTransitBytes) {
  // Every value of the attribute byte, with a high byte that must not
  // matter: message n + 1 has the low byte n.
  for (int n = 0; n < 256; ++n)
    Put(NumberText(n + 1) + ".msg",
        Netmail(static_cast<uint16_t>(0x0100 | n), "Byte " + NumberText(n)));
  t_.Write("bad/7.msg", "old");
  ctx_.options.Strip = true;
  ScanPass(ctx_);
  EXPECT_EQ(ctx_.ScannedCount, 256);
  // 0x21, 0xA0, 0xA1: messages 34, 161 and 162, copied in that order after
  // the highest number already there. 0xA3 (crash added) is not copied.
  EXPECT_EQ(LogOf('@'),
            (std::vector<std::string>{
                "Stripping 34.msg", "From : Alice", "To   : Bob",
                "Subj : Byte 33", " - ", "Stripping 161.msg", "From : Alice",
                "To   : Bob", "Subj : Byte 160", " - ", "Stripping 162.msg",
                "From : Alice", "To   : Bob", "Subj : Byte 161", " - "}));
  EXPECT_EQ(Names("bad"),
            (std::vector<std::string>{"7.msg", "8.msg", "9.msg", "10.msg"}));
  EXPECT_EQ(Get("bad/8.msg"), Get("netmail/34.msg"));
  EXPECT_EQ(Get("bad/9.msg"), Get("netmail/161.msg"));
  EXPECT_EQ(Get("bad/10.msg"), Get("netmail/162.msg"));
  // The messages stay where they are, unchanged.
  EXPECT_EQ(Names("netmail").size(), 256u);
  for (int n = 0; n < 256; ++n)
    EXPECT_EQ(
        Get("netmail/" + NumberText(n + 1) + ".msg"),
        Netmail(static_cast<uint16_t>(0x0100 | n), "Byte " + NumberText(n)))
        << n;
  EXPECT_TRUE(LogOf('!').empty());
}

TEST(CarriesOwnVia, OnAnOwnAddressAndABlank) {
  OwnAddresses own;
  own.fill("0:0/0.0");
  own[0] = "2:250/101.0";
  own[19] = "1:234/56.7";
  const struct {
    const char* line;
    bool want;
  } kCases[] = {
      {kOwnVia, true},
      {"\x01Via POSTLARK 1.05+ on 1:234/56.7 05 Mar 26", true},  // slot 20
      {"\x01Via POSTLARK on 0:0/0.0 x", true},           // a slot not in use
      {"\x01Via POSTLARK 1.05+ on 2:250/101.0", false},  // no blank after
      {"\x01Via POSTLARK 1.05+ on 2:250/101 05 Mar 26", false},
      {"\x01Via POSTLARK 1.05+ ON 2:250/101.0 05 Mar 26", false},
      {"\x01Via POSTLARK 1.05+ on 2:250/1010.0 05 Mar 26", false},
      {"\x01Via POSTLARK 1.05+on 2:250/101.0 05 Mar 26", false},
      {"", false},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(CarriesOwnVia(c.line, own), c.want) << c.line;
}

TEST_F(ScanPassTest, OwnViaIsNotPackedButScannedAndMoved) {
  std::string via = std::string(kOwnVia) + "\r";
  Put("2.msg", Netmail(kMsgPrivate, "Unsent via", via));
  Put("3.msg", Netmail(kMsgFileAttach, "Attach via", via));
  Put("4.msg", Netmail(kMsgSent, "Sent via", via));
  Put("5.msg", Netmail(kMsgReceived, "Received via", via));
  Put("6.msg", Netmail(kMsgPrivate, "Plain one"));  // without the Via line
  std::string unsent_via = Get("netmail/2.msg");
  ctx_.options.Pack = ctx_.options.Scan = ctx_.options.MoveSent = true;
  ctx_.options.Rec = true;
  ctx_.options.RecDir = t_ / "rcvd";
  ScanPass(ctx_);
  // Not packed: still there as it was, and in no packet.
  EXPECT_EQ(Get("netmail/2.msg"), unsent_via);
  EXPECT_FALSE(Logged(':', "Detected a Msg/Uns => 2.msg"));
  std::string packets = Outbound();
  EXPECT_EQ(packets.find("Text of Unsent via"), std::string::npos);
  // The message without the line is packed, so packing did run.
  EXPECT_TRUE(Logged(':', "Detected a Msg/Uns => 6.msg"));
  EXPECT_NE(packets.find("Text of Plain one"), std::string::npos);
  // Scanned for its attach, which also packs it.
  EXPECT_TRUE(Logged('*', "Detected a Msg/Attach => 3.msg"));
  EXPECT_NE(packets.find("Text of Attach via"), std::string::npos);
  // Moved: the sent one to the sent folder, the received one to REC=.
  EXPECT_TRUE(Logged('*', "Moving 4.msg in Sent directory..."));
  EXPECT_TRUE(Logged('+', "Moving 5.msg in " + t_ / "rcvd/1.msg"));
  EXPECT_EQ(Names("netmail"), (std::vector<std::string>{"2.msg"}));
  EXPECT_NE(Get("rcvd/1.msg").find("Text of Received via"), std::string::npos);
}

TEST_F(ScanPassTest, MailToAnOwnAddressIsLeftAlone) {
  ctx_.setup.Addresses[1] = "2:250/101.7";
  Put("2.msg", Netmail(kMsgFileAttach, "To the node", "", "2:250/101"));
  Put("3.msg",
      Netmail(kMsgFileAttach, "To the point", "\x01TOPT 7\r", "2:250/101"));
  // The same node, but a point that is not ours: that one is for tracking
  // (local, so not bounced) and packing.
  Put("4.msg",
      Netmail(kMsgLocal, "To another point", "\x01TOPT 8\r", "2:250/101"));
  std::string before2 = Get("netmail/2.msg"), before3 = Get("netmail/3.msg");
  t_.Write("nodelist/NODELIST.PLD", "");  // nobody is listed
  ctx_.options.Track = ctx_.options.Pack = ctx_.options.Scan = true;
  ScanPass(ctx_);
  EXPECT_EQ(Get("netmail/2.msg"), before2);
  EXPECT_EQ(Get("netmail/3.msg"), before3);
  for (const auto& l : reporter_.log) {
    EXPECT_EQ(l.text.find("Detected a Msg/Attach"), std::string::npos)
        << l.text;
    EXPECT_EQ(l.text.find(" Tracking 2.msg"), std::string::npos);
    EXPECT_EQ(l.text.find(" Tracking 3.msg"), std::string::npos);
  }
  EXPECT_TRUE(Logged(':', " Tracking 4.msg"));
  EXPECT_TRUE(Logged(':', "Detected a Msg/Uns => 4.msg"));
}

// A message that another program removes after the pass has read it,
// before its batch commits (a sysop deleting it in an editor meanwhile),
// is gone, not a failure of the run: the pass goes on, and the other
// message of the batch is bounced and leaves NetMail once.
TEST_F(ScanPassTest, MessageRemovedBeforeItsCommitEndsNothing) {
  t_.Write("nodelist/NODELIST.PLD", "");  // nobody is listed
  Put("2.msg", Netmail(kMsgPrivate, "Gone"));
  Put("3.msg", Netmail(kMsgPrivate, "Stays"));
  const std::string stays = Get("netmail/3.msg");
  fs_.rewrite_path = t_ / "netmail/2.msg";
  fs_.vanish = true;
  ctx_.options.Track = ctx_.options.Pack = true;
  EXPECT_NO_THROW(ScanPass(ctx_));
  EXPECT_TRUE(fs_.rewrite_path.empty());  // the removal took place
  std::vector<std::string> bad;
  for (const auto& name : Names("bad")) bad.push_back(Get("bad/" + name));
  EXPECT_EQ(std::count(bad.begin(), bad.end(), stays), 1);
  // It left NetMail; its bounce there quotes it.
  bool quoted = false;
  for (const auto& name : Names("netmail")) {
    std::string text = Get("netmail/" + name);
    EXPECT_NE(text, stays) << name;
    if (text.find("Text of Stays") != std::string::npos) quoted = true;
  }
  EXPECT_TRUE(quoted);
  EXPECT_FALSE(fs_.Exists(ctx_.WorkFile(kJournalFile)));
}

TEST_F(ScanPassTest, SentMailThatTrackingTookIsNotMovedAgain) {
  // From an unlisted sender: tracking puts it into the bad folder, writes
  // a bounce and removes it. /MOVESNT used to see "2.msg still exists"
  // and moved the bounce, which had taken that name, into the sent folder.
  t_.Write("nodelist/NODELIST.PLD", "");
  Put("2.msg", Netmail(kMsgSent | kMsgFileAttach, "Unlisted"));
  std::string before = Get("netmail/2.msg");
  ctx_.options.Track = ctx_.options.MoveSent = ctx_.options.Scan = true;
  ScanPass(ctx_);
  EXPECT_EQ(Names("netmail"), (std::vector<std::string>{"3.msg", "4.msg"}));
  std::string bounce = Get("netmail/3.msg");
  EXPECT_NE(bounce.find("Text of Unlisted"), std::string::npos);  // quoted
  EXPECT_FALSE(Logged('*', "Detected a Msg/Attach => 2.msg"));
  EXPECT_EQ(Names("bad"), std::vector<std::string>{"1.msg"});
  EXPECT_EQ(Get("bad/1.msg"), before);
  EXPECT_FALSE(Logged('*', "Moving 2.msg in Sent directory..."));
  EXPECT_TRUE(LogOf('!').empty());
}

// Regression: the move of 1.MSG into the bad folder was logged as
// ".../1.msg". Every line names a message file as it is on disk, in
// capitals or not, and a file written here as it is written.
TEST_F(ScanPassTest, LinesNameMessageFilesAsOnDisk) {
  t_.Write("nodelist/NODELIST.PLD", "");  // nobody is listed
  Put("1.MSG", Netmail(kMsgPrivate, "Bounced"));
  Put("2.MSG", Netmail(kMsgPrivate | kMsgLocal | kMsgKillSent, "Packed"));
  Put("3.Msg", Netmail(kMsgPrivate | kMsgLocal, "Packed, kept"));
  ctx_.options.Track = ctx_.options.Pack = true;
  ScanPass(ctx_);
  const struct {
    char mark;
    std::string text;
  } kLines[] = {
      {':', " Tracking 1.MSG"},
      {'*', "Moving " + t_ / "netmail/1.MSG" + " in badmsg"},
      {':', "Writing 4.msg to Bob 2:250/5.0"},
      {':', " Tracking 2.MSG"},
      {':', "2.MSG Local message, skip!"},
      {'!', "Destination 2:250/5 of 2.MSG is not in the nodelist"},
      {':', "Detected a Msg/Uns => 2.MSG"},
      {':', " Tracking 3.Msg"},
      {':', "Detected a Msg/Uns => 3.Msg"},
      {'*', "Moving Sent 3.Msg"},
  };
  for (const auto& l : kLines)
    EXPECT_TRUE(Logged(l.mark, l.text)) << l.mark << " " << l.text;
  for (const auto& l : reporter_.log)
    for (const char* other : {"1.msg", "2.msg", "3.msg"})
      EXPECT_EQ(l.text.find(other), std::string::npos) << l.text;
  EXPECT_EQ(Names("netmail"), (std::vector<std::string>{"4.msg", "5.msg"}));
}

TEST_F(ScanPassTest, IntlWithoutABlankMeetsAnUnusedSlot) {
  // "2:250/5" alone gives an empty destination, read as 0:0/0; the point
  // "0" makes it 0:0/0.0, what an address slot not in use holds.
  for (bool slot_unused : {true, false}) {
    SCOPED_TRACE(slot_unused);
    reporter_.log.clear();
    if (!slot_unused)
      for (int k = 1; k < kAddressSlots; ++k)
        ctx_.setup.Addresses[k] = "2:250/" + NumberText(200 + k) + ".0";
    MsgHeader h;
    h.Subject = "No blank";
    h.Attribute = kMsgFileAttach | kMsgPrivate;
    Put("2.msg", MsgBytes(h, "\x01INTL 2:250/5\rBody\r"));
    std::string before = Get("netmail/2.msg");
    ctx_.options.Pack = ctx_.options.Scan = true;
    ScanPass(ctx_);
    bool scanned = Logged('*', "Detected a Msg/Attach => 2.msg");
    EXPECT_EQ(scanned, !slot_unused);
    if (slot_unused) {
      EXPECT_EQ(Get("netmail/2.msg"), before);
    }
  }
}

TEST_F(ScanPassTest, NoSentDirectoryConfigured) {
  ctx_.setup.BadNetmailDir = "/";
  Put("5.msg", Netmail(kMsgSent, "Sent"));
  Put("6.msg", Netmail(0x00A1, "In transit"));
  std::string sent = Get("netmail/5.msg"), transit = Get("netmail/6.msg");
  ctx_.options.MoveSent = ctx_.options.Strip = true;
  ScanPass(ctx_);
  EXPECT_TRUE(Logged('*', "Moving 5.msg in Sent directory..."));
  ASSERT_FALSE(reporter_.status.empty());
  EXPECT_TRUE(
      reporter_.status[0].starts_with(" Moving 5.msg in Sent directory as /"))
      << reporter_.status[0];
  EXPECT_TRUE(reporter_.status[0].ends_with(".msg..."));
  EXPECT_TRUE(Logged('@', "Stripping 6.msg"));
  // Both stay unchanged, and nothing lands in the root of the disk.
  EXPECT_EQ(Get("netmail/5.msg"), sent);
  EXPECT_EQ(Get("netmail/6.msg"), transit);
  EXPECT_EQ(fs_.root_writes, 0);
  EXPECT_TRUE(LogOf('!').empty());
}

TEST_F(ScanPassTest, MoveSentMarksTheCopyAndLeavesNoSource) {
  t_.Write("bad/12.msg", "old");
  Put("3.msg",
      Netmail(kMsgSent | kMsgKillSent | kMsgPrivate | kMsgLocal, "Sent"));
  std::string before = Get("netmail/3.msg");
  ctx_.options.MoveSent = true;
  ScanPass(ctx_);
  EXPECT_EQ(reporter_.status,
            (std::vector<std::string>{" Moving 3.msg in Sent directory as " +
                                      t_ / "bad/13.msg" + "..."}));
  EXPECT_EQ(Names("netmail"), std::vector<std::string>{});
  std::string copy = Get("bad/13.msg");
  ASSERT_EQ(copy.size(), before.size());
  EXPECT_EQ(static_cast<uint8_t>(copy[186]), 0x0A);
  EXPECT_EQ(static_cast<uint8_t>(copy[187]), 0x01);  // Local stays
  before[186] = 0x0A;
  EXPECT_EQ(copy, before);
}

// A run stopped in the middle of a /MOVESNT move, and then run again,
// leaves one copy in the sent folder, marked, and none in NetMail: by a
// rename (stopped right after it) and by a copy onto another file system
// (stopped between the copy and the removal of the message).
TEST_F(ScanPassTest, MoveSentStoppedMidwayLeavesOneMarkedCopy) {
  for (bool other_device : {false, true}) {
    SCOPED_TRACE(other_device ? "copy" : "rename");
    std::filesystem::remove_all(t_ / "bad");
    t_.MakeDir("bad");
    Put("3.msg", Netmail(kMsgSent | kMsgPrivate, "Sent"));
    std::string before = Get("netmail/3.msg");
    fs_.other_device = other_device ? t_ / "bad" : "";
    (other_device ? fs_.stop_at_removal : fs_.stop_after_rename) = "3.msg";
    RunContext first(fs_, clock_, reporter_, screen_);
    first.setup = ctx_.setup;
    first.StartDir = ctx_.StartDir;
    first.options.MoveSent = true;
    EXPECT_THROW(ScanPass(first), TroubleFileSystem::Stopped);
    fs_.stop_at_removal.clear();
    fs_.stop_after_rename.clear();
    RunContext again(fs_, clock_, reporter_, screen_);
    again.setup = ctx_.setup;
    again.StartDir = ctx_.StartDir;
    again.options.MoveSent = true;
    EXPECT_TRUE(SettleJournal(again));
    ScanPass(again);
    // The pass's end removed the journal.
    EXPECT_FALSE(fs_.Exists(again.WorkFile(kJournalFile)));
    EXPECT_EQ(Names("netmail"), std::vector<std::string>{});
    ASSERT_EQ(Names("bad"), std::vector<std::string>{"1.msg"});
    EXPECT_EQ(Get("bad/1.msg"), MovedSent(before));
  }
}

// A run stopped after the /STRIP copy, as the message's packet is opened,
// and then run again, leaves the message packed once and copied once by
// /STRIP (a message that is not kill/sent has its sent copy besides).
TEST_F(ScanPassTest, StripStoppedBeforeThePacketLeavesOneCopy) {
  for (uint16_t attribute : {0x00A1, 0x0021}) {
    SCOPED_TRACE(attribute);
    std::filesystem::remove_all(t_ / "bad");
    std::filesystem::remove_all(t_ / "out");
    t_.MakeDir("bad");
    t_.MakeDir("out");
    Put("3.msg", Netmail(attribute, "Transit"));
    std::string before = Get("netmail/3.msg");
    fs_.on_open = [&](const std::string& path, OpenMode mode) {
      if (BaseName(path) == "00fa0005.hut" && mode != OpenMode::kRead)
        throw TroubleFileSystem::Stopped{};
    };
    RunContext first(fs_, clock_, reporter_, screen_);
    first.setup = ctx_.setup;
    first.StartDir = ctx_.StartDir;
    first.MainZone = ctx_.MainZone;
    first.origin = ctx_.origin;
    first.options.Strip = first.options.Pack = true;
    EXPECT_THROW(ScanPass(first), TroubleFileSystem::Stopped);
    fs_.on_open = nullptr;
    RunContext again(fs_, clock_, reporter_, screen_);
    again.setup = ctx_.setup;
    again.StartDir = ctx_.StartDir;
    again.MainZone = ctx_.MainZone;
    again.origin = ctx_.origin;
    again.options = first.options;
    EXPECT_TRUE(SettleJournal(again));
    ScanPass(again);
    // The pass's end removed the journal.
    EXPECT_FALSE(fs_.Exists(again.WorkFile(kJournalFile)));
    EXPECT_EQ(Names("netmail"), std::vector<std::string>{});
    std::vector<std::string> copies;
    for (const auto& name : Names("bad")) copies.push_back(Get("bad/" + name));
    EXPECT_EQ(copies, std::vector<std::string>(attribute & 0x80 ? 1 : 2,
                                               before));
    std::string packed = Outbound();
    size_t first_at = packed.find("Text of Transit");
    ASSERT_NE(first_at, std::string::npos);
    EXPECT_EQ(packed.find("Text of Transit", first_at + 1), std::string::npos);
  }
}

// crashmail marks the netmail it tosses in for this system as sent, and
// /MOVESNT moved that unread mail into the bad folder. Mail addressed to
// one of our own addresses (a point of ours too) stays, and the log says so.
TEST_F(ScanPassTest, MoveSentLeavesMailAddressedToUs) {
  ctx_.setup.Addresses[1] = "2:250/101.7";
  Put("1.msg", Netmail(kMsgSent | kMsgPrivate, "For us", "", "2:250/101"));
  Put("2.msg", Netmail(kMsgSent, "For our point", "\x01TOPT 7\r", "2:250/101"));
  Put("3.msg", Netmail(kMsgSent, "For another point", "\x01TOPT 8\r",
                       "2:250/101"));
  Put("4.msg", Netmail(kMsgSent, "Sent away"));
  std::string ours = Get("netmail/1.msg"), point = Get("netmail/2.msg");
  ctx_.options.MoveSent = true;
  ScanPass(ctx_);
  EXPECT_EQ(Names("netmail"), (std::vector<std::string>{"1.msg", "2.msg"}));
  EXPECT_EQ(Get("netmail/1.msg"), ours);
  EXPECT_EQ(Get("netmail/2.msg"), point);
  EXPECT_EQ(Names("bad").size(), 2u);
  EXPECT_TRUE(Logged(':', "Leaving 1.msg in NetMail: it is addressed to this system"));
  EXPECT_TRUE(Logged(':', "Leaving 2.msg in NetMail: it is addressed to this system"));
  EXPECT_TRUE(Logged('*', "Moving 3.msg in Sent directory..."));
  EXPECT_TRUE(Logged('*', "Moving 4.msg in Sent directory..."));
}

TEST_F(ScanPassTest, RecCreatesItsFolderAndNumbersAfterTheHighest) {
  Put("2.msg", Netmail(kMsgReceived, "First"));
  Put("4.msg", Netmail(kMsgPrivate, "Not received"));
  Put("9.msg", Netmail(kMsgReceived | kMsgPrivate, "Second"));
  std::string first = Get("netmail/2.msg"), second = Get("netmail/9.msg");
  ctx_.options.Rec = true;
  // Typed with DOS separators and without a trailing one.
  ctx_.options.RecDir = t_.path() + "\\rcvd";
  ScanPass(ctx_);
  EXPECT_EQ(Names("rcvd"), (std::vector<std::string>{"1.msg", "2.msg"}));
  EXPECT_EQ(Get("rcvd/1.msg"), first);
  EXPECT_EQ(Get("rcvd/2.msg"), second);
  EXPECT_EQ(Names("netmail"), (std::vector<std::string>{"4.msg"}));
  std::string shown = t_.path() + "\\rcvd/1.msg";
  EXPECT_TRUE(reporter_.Shown(" Moving 2.msg in " + shown));
  EXPECT_TRUE(Logged('+', "Moving 2.msg in " + shown));

  // Into a folder that holds messages: after the highest number there.
  reporter_.log.clear();
  t_.Write("rcvd/30.MSG", "x");
  // Another program's change: the folder's change time moves on (set, so
  // that the clock's tick plays no part).
  t_.SetTime("rcvd", 1000000000);
  Put("5.msg", Netmail(kMsgReceived, "Third"));
  ScanPass(ctx_);
  EXPECT_EQ(Names("rcvd"),
            (std::vector<std::string>{"1.msg", "2.msg", "30.MSG", "31.msg"}));
  EXPECT_TRUE(Logged('+', "Moving 5.msg in " + t_.path() + "\\rcvd/31.msg"));
}

// A copy or move into a folder that cannot take it (a full disk) ends the
// run with the error, the batch's writes taken back: the message stays in
// NetMail as it was, and nothing of it is left in the bad/sent or REC=
// folder. The step's own line is logged before.
TEST_F(ScanPassTest, FailedCopiesEndTheRunAndLeaveTheMessage) {
  const struct {
    uint16_t attribute;
    const char* folder;  // where the copy cannot be written
    LoggedLine step;
  } kCases[] = {
      {kMsgSent, "bad", {'*', "Moving 7.msg in Sent directory..."}},
      {kMsgReceived, "rcvd", {'+', "Moving 7.msg in RCVD/1.msg"}},
      {0x00A0, "bad", {'@', "Stripping 7.msg"}},
  };
  t_.MakeDir("rcvd");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.attribute);
    reporter_.log.clear();
    Put("7.msg", Netmail(c.attribute, "Failing"));
    std::string before = Get("netmail/7.msg");
    fs_.full_dir = t_ / c.folder;
    ctx_.options.MoveSent = ctx_.options.Strip = ctx_.options.Rec = true;
    ctx_.options.RecDir = t_ / "rcvd";
    try {
      ScanPass(ctx_);
      ADD_FAILURE() << "the pass went on";
    } catch (const RunError& e) {
      EXPECT_EQ(e.dos_error, kDiskWriteError);
      EXPECT_EQ(DirName(e.path), t_ / c.folder) << e.path;
    }
    LoggedLine step = c.step;
    ReplaceAll(step.text, "RCVD", t_ / "rcvd");
    EXPECT_TRUE(Logged(step.mark, step.text)) << step.text;
    EXPECT_EQ(Get("netmail/7.msg"), before);
    EXPECT_EQ(Names("netmail"), std::vector<std::string>{"7.msg"});
    EXPECT_EQ(Names("bad"), std::vector<std::string>{});
    EXPECT_EQ(Names("rcvd"), std::vector<std::string>{});
  }
}

TEST_F(ScanPassTest, NamesThatAreNoPlainNumberAreCountedAndLeftAlone) {
  for (const char* name : {"ABC.MSG", "007.MSG", "7.msg", "8.msg", "8.MSG",
                           "0.msg", " 9.msg", "3.MSG"})
    Put(name, Netmail(kMsgSent, name));
  t_.Write("netmail/.10.msg", Netmail(kMsgSent, "hidden"));
  t_.MakeDir("netmail/5.MSG");
  ctx_.options.MoveSent = true;
  ScanPass(ctx_);
  // Every *.msg file counts, the hidden one and the folder do not.
  EXPECT_EQ(ctx_.ScannedCount, 8);
  // Plain numbers are moved (7.msg, 8.msg, and 3.MSG in capitals)...
  std::vector<std::string> moved;
  for (const auto& name : Names("bad")) moved.push_back(Get("bad/" + name));
  EXPECT_EQ(moved,
            (std::vector<std::string>{MovedSent(Netmail(kMsgSent, "3.MSG")),
                                      MovedSent(Netmail(kMsgSent, "7.msg")),
                                      MovedSent(Netmail(kMsgSent, "8.msg"))}));
  // ...the others stay as they were, each with its reason.
  for (const char* name : {"ABC.MSG", "007.MSG", "8.MSG", "0.msg", " 9.msg"})
    EXPECT_EQ(Get(std::string("netmail/") + name), Netmail(kMsgSent, name))
        << name;
  EXPECT_TRUE(Logged('!', "ABC.MSG is not a numbered message, left alone"));
  EXPECT_TRUE(Logged('!', "007.MSG is not a numbered message, left alone"));
  EXPECT_TRUE(Logged('!', "0.msg is not a numbered message, left alone"));
  EXPECT_TRUE(Logged('!', " 9.msg is not a numbered message, left alone"));
  EXPECT_TRUE(Logged('!', "8.MSG has the number of 8.msg, left alone"));
  EXPECT_TRUE(fs_.IsDirectory(t_ / "netmail/5.MSG"));
}

// A message under two names (a hard link, or a symbolic link to another
// message of the folder) was packed once per name: packing moves or
// deletes the name it works on, and the file was still there, unsent,
// under the other. Such names stay; the plain message beside them is
// packed once.
TEST_F(ScanPassTest, MessagesWithSecondNamesAreLeftAlone) {
  Put("2.msg", Netmail(kMsgPrivate, "Two"));
  std::filesystem::create_symlink("2.msg", t_ / "netmail/1.msg");
  Put("3.msg", Netmail(kMsgPrivate, "Three"));
  std::filesystem::create_hard_link(t_ / "netmail/3.msg",
                                    t_ / "netmail/4.msg");
  Put("5.msg", Netmail(kMsgPrivate, "Outside"));
  std::filesystem::rename(t_ / "netmail/5.msg", t_ / "elsewhere.msg");
  std::filesystem::create_symlink(t_ / "elsewhere.msg", t_ / "netmail/5.msg");
  ctx_.options.Pack = true;
  ScanPass(ctx_);
  std::string out = Outbound();
  auto count = [&](const std::string& text) {
    size_t n = 0;
    for (size_t at = out.find(text); at != std::string::npos;
         at = out.find(text, at + 1))
      ++n;
    return n;
  };
  EXPECT_EQ(count("Text of Two"), 1u);
  EXPECT_EQ(count("Text of Three"), 0u);
  EXPECT_EQ(count("Text of Outside"), 0u);
  EXPECT_TRUE(Logged('!', "1.msg is a symbolic link, left alone"));
  EXPECT_TRUE(Logged('!', "3.msg has 2 names (hard links), left alone"));
  EXPECT_TRUE(Logged('!', "4.msg has 2 names (hard links), left alone"));
  EXPECT_TRUE(Logged('!', "5.msg is a symbolic link, left alone"));
  for (const char* name : {"3.msg", "4.msg"})
    EXPECT_EQ(Get(std::string("netmail/") + name),
              Netmail(kMsgPrivate, "Three"));
  EXPECT_TRUE(std::filesystem::is_symlink(t_ / "netmail/1.msg"));
  EXPECT_TRUE(std::filesystem::is_symlink(t_ / "netmail/5.msg"));
  EXPECT_EQ(Get("elsewhere.msg"), Netmail(kMsgPrivate, "Outside"));
}

TEST_F(ScanPassTest, EmptyOrMissingNetmailFolder) {
  for (std::string dir : {t_ / "netmail/", t_ / "none/"}) {
    SCOPED_TRACE(dir);
    ctx_.setup.NetmailDir = dir;
    ctx_.ScannedCount = 99;
    ctx_.options.MoveSent = ctx_.options.Strip = ctx_.options.Rec = true;
    ctx_.options.RecDir = t_ / "rcvd";
    ScanPass(ctx_);
    EXPECT_EQ(ctx_.ScannedCount, 0);
    EXPECT_TRUE(reporter_.log.empty());
    EXPECT_FALSE(fs_.Exists(t_ / "none"));
    EXPECT_FALSE(fs_.Exists(t_ / "rcvd"));
    for (int row : {19, 20})
      EXPECT_EQ(screen_.TextAt(5, row, 73), std::string(73, '\xDB'));
  }
}

TEST_F(ScanPassTest, ProgressBarEndsFull) {
  // Counts around the step changes: one column per message up to 77, then
  // one every N div 78, wrapping past column 77.
  int made = 0;
  for (int n : {1, 72, 73, 77, 78, 155, 156, 400}) {
    SCOPED_TRACE(n);
    for (; made < n; ++made)
      Put(NumberText(made + 1) + ".msg", Netmail(0, "x"));
    screen_.Clear();
    ScanPass(ctx_);
    EXPECT_EQ(ctx_.ScannedCount, n);
    for (int row : {19, 20}) {
      EXPECT_EQ(screen_.TextAt(5, row, 73), std::string(73, '\xDB'));
      for (int col = 5; col <= 77; ++col)
        EXPECT_EQ(screen_.At(col, row).attr, Attr(kLightGrey, kBlack));
      // Nothing outside columns 5 to 77.
      EXPECT_EQ(screen_.At(4, row).ch, ' ');
      EXPECT_EQ(screen_.At(78, row).ch, ' ');
    }
  }
}

TEST_F(ScanPassTest, OneMessageStrippedPackedAndMoved) {
  // In transit and private, not kill/sent: /STRIP copies it, packing packs
  // it and moves it to the sent folder.
  t_.Write("bad/3.msg", "old");
  Put("2.msg", Netmail(kMsgInTransit | kMsgPrivate, "Many steps"));
  std::string before = Get("netmail/2.msg");
  ctx_.options.Strip = ctx_.options.Pack = ctx_.options.MoveSent = true;
  ScanPass(ctx_);
  EXPECT_EQ(Names("netmail"), std::vector<std::string>{});
  EXPECT_EQ(Names("bad"),
            (std::vector<std::string>{"3.msg", "4.msg", "5.msg"}));
  EXPECT_EQ(Get("bad/4.msg"), before);  // the /STRIP copy
  EXPECT_EQ(Get("bad/5.msg"), before);  // packing's copy of sent mail
  EXPECT_NE(Outbound().find("Text of Many steps"), std::string::npos);
  // In that order: the copy before the packing.
  auto at = [&](char mark, const std::string& text) {
    return std::find(reporter_.log.begin(), reporter_.log.end(),
                     LoggedLine{mark, text}) -
           reporter_.log.begin();
  };
  EXPECT_LT(at('@', " - "), at(':', "Detected a Msg/Uns => 2.msg"));
  EXPECT_LT(at(':', "Detected a Msg/Uns => 2.msg"),
            static_cast<long>(reporter_.log.size()));
}

// A message that another program rewrites after the pass has read it,
// before its batch commits (an editor saving it again), is not lost: the
// commit neither removes nor moves a file that is no longer the one the
// pass read. It stays in NetMail as it is now, for the next pass; the
// packet holds what the pass read. Each way a packed message leaves:
// removed (kill/sent), renamed into the bad/sent folder, copied there
// (another file system) and removed.
TEST_F(ScanPassTest, MessageRewrittenBeforeItsCommitStays) {
  const struct {
    const char* name;
    uint16_t attribute;
    bool other_device;
  } kCases[] = {
      {"removed", kMsgPrivate | kMsgKillSent, false},
      {"renamed", kMsgPrivate, false},
      {"copied", kMsgPrivate, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    for (const char* d : {"netmail", "bad", "out"}) {
      std::filesystem::remove_all(t_ / d);
      t_.MakeDir(d);
    }
    Put("2.msg", Netmail(c.attribute, "As read"));
    Put("3.msg", Netmail(c.attribute, "Untouched"));
    const std::string rewritten = Netmail(c.attribute, "Rewritten");
    fs_.rewrite_path = t_ / "netmail/2.msg";
    fs_.rewrite_bytes = rewritten;
    fs_.other_device = c.other_device ? t_ / "bad" : "";
    ctx_.options.Pack = true;
    ScanPass(ctx_);
    fs_.other_device.clear();
    EXPECT_TRUE(fs_.rewrite_path.empty());  // the rewrite took place
    ASSERT_TRUE(fs_.Exists(t_ / "netmail/2.msg"));
    EXPECT_EQ(Get("netmail/2.msg"), rewritten);
    EXPECT_EQ(Names("netmail"), std::vector<std::string>{"2.msg"});
    for (const auto& name : Names("bad"))
      EXPECT_EQ(Get("bad/" + name).find("Text of Rewritten"),
                std::string::npos)
          << name;
    std::string out = Outbound();
    EXPECT_NE(out.find("Text of Untouched"), std::string::npos);
    EXPECT_EQ(out.find("Text of Rewritten"), std::string::npos);
  }
}

TEST_F(ScanPassTest, BadInputNeitherStopsThePassNorLosesMail) {
  MsgHeader h;
  h.Subject = "Long control lines";
  h.Attribute = kMsgPrivate | kMsgLocal;
  std::string long_lines =
      "\x01INTL 2:250/5 2:250/101\r\x01" + std::string(3000, 'X') +
      "\r\x01PID: " + std::string(500, 'p') +
      "\r\x01Via other 1.0 on 2:250/5 " + std::string(400, ' ') + "\r";
  std::string big_text;
  for (int i = 0; i < 800; ++i)
    big_text += "Line " + NumberText(i) + " of a big one\r";
  const std::vector<std::pair<std::string, std::string>> kFiles = {
      {"2.msg", std::string(100, 'a')},              // shorter than a header
      {"3.msg", std::string(190, '\0') + "no NUL"},  // text without a NUL
      {"4.msg", ""},                                 // empty
      {"6.msg", MsgBytes(h, long_lines)},            // control lines
      {"7.msg", std::string(190, '\xFF') + "\xFF\xFF"},  // every bit set
      {"8.msg", Netmail(kMsgSent, "Unreadable")},        // refused
      {"9.msg", Netmail(kMsgPrivate, "Big", big_text)},  // > 33001 bytes
      {"10.msg", std::string(187, '\0') + "\xA1"},       // byte 186 just past
  };
  for (const auto& [name, bytes] : kFiles) Put(name, bytes);
  t_.MakeDir("netmail/5.MSG");
  fs_.unreadable = {"8.msg"};
  fs_.ghosts = {"11.msg"};  // listed, then gone
  RunOptions& o = ctx_.options;
  o.Strip = o.Pack = o.Scan = o.MoveSent = o.Rec = true;
  o.RecDir = t_ / "rcvd";
  ASSERT_NO_THROW(ScanPass(ctx_));
  EXPECT_EQ(ctx_.ScannedCount, 9);
  EXPECT_TRUE(fs_.IsDirectory(t_ / "netmail/5.MSG"));
  EXPECT_TRUE(Logged('!', "Cannot read 8.msg (error 5), left alone"));

  // Every file is still somewhere: where it was, or copied into the bad or
  // REC= folder (a sent one with its attribute byte 0x0A). Nothing but the
  // messages packed whole leaves NetmailDir.
  std::vector<std::string> kept;
  for (const char* dir : {"netmail", "bad", "rcvd"})
    for (const auto& name : Names(dir))
      if (!fs_.IsDirectory(t_ / (std::string(dir) + "/" + name)))
        kept.push_back(Get(std::string(dir) + "/" + name));
  for (const auto& [name, bytes] : kFiles) {
    std::string marked = MovedSent(bytes);
    bool found = std::find(kept.begin(), kept.end(), bytes) != kept.end() ||
                 std::find(kept.begin(), kept.end(), marked) != kept.end();
    EXPECT_TRUE(found) << name;
  }
  EXPECT_EQ(Get("netmail/8.msg"), Netmail(kMsgSent, "Unreadable"));
  // The big one went out whole.
  EXPECT_NE(Outbound().find("Line 799 of a big one"), std::string::npos);
}

// The end of a run renumbers the netmail folder and the REC= folder.
class RenumberAtEndTest : public ::testing::Test {
 protected:
  RenumberAtEndTest() : clock_({2026, 3, 5, 14, 2, 9, 0}), screen_(backend_) {
    for (const char* d : {"netmail", "bad", "out", "rcvd"}) t_.MakeDir(d);
    SetupRecord setup = DefaultSetup(t_.path());
    setup.NetmailDir = t_ / "netmail/";
    setup.BadNetmailDir = t_ / "bad/";
    setup.OutboundDir = t_ / "out/";
    setup.Addresses[0] = "2:250/101";
    SaveSetup(fs_, t_.path(), setup);
    t_.Write("postlark.dat", "--\"@#[ #\xF8\x87\r\n");
  }

  int Run(std::vector<std::string> args) {
    return RunPostlark(fs_, clock_, screen_, args, {0, "Linux 6.1"}, t_.path());
  }
  std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs_.Find(t_ / (dir + "/*"), kAttrAny))
      names.push_back(e.name);
    return names;
  }

  TempDir t_;
  HostFileSystem fs_;
  FixedClock clock_;
  ScriptedBackend backend_;
  Screen screen_;
};

TEST_F(RenumberAtEndTest, NetmailAndRecFoldersWithTheirOddNames) {
  auto put = [&](const std::string& path, int n) {
    t_.Write(path, NamedMsg(n));
  };
  put("netmail/9.msg", 9);
  put("netmail/40000.msg", 40000);  // above 32767
  put("netmail/7.msg", 7);
  put("netmail/007.MSG", 1007);  // repeats the number of 7.msg
  put("netmail/ABC.MSG", 0);
  put("netmail/3.msg", 3);  // received: moved into REC=
  std::string received = NamedMsg(3);
  received[186] = static_cast<char>(kMsgReceived);
  t_.Write("netmail/3.msg", received);
  put("rcvd/4.msg", 4);
  put("rcvd/70000.msg", 70000);
  t_.MakeDir("rcvd/1.MSG");  // a folder holding the first free name
  // REC= typed with DOS separators, without a trailing one.
  EXPECT_EQ(Run({"/MOVESNT", "REC=" + t_.path() + "\\rcvd"}), 0);

  EXPECT_EQ(Names("netmail"),
            (std::vector<std::string>{"1.msg", "2.msg", "3.msg", "007.MSG",
                                      "ABC.MSG"}));
  EXPECT_EQ(t_.Read("netmail/1.msg"), NamedMsg(7));
  EXPECT_EQ(t_.Read("netmail/2.msg"), NamedMsg(9));
  EXPECT_EQ(t_.Read("netmail/3.msg"), NamedMsg(40000));
  EXPECT_EQ(t_.Read("netmail/007.MSG"), NamedMsg(1007));
  EXPECT_EQ(t_.Read("netmail/ABC.MSG"), NamedMsg(0));
  // 4 cannot become 1 (the folder has that number) and becomes 2; the
  // others follow it in their order: nothing is overwritten.
  EXPECT_EQ(Names("rcvd"),
            (std::vector<std::string>{"1.MSG", "2.msg", "3.msg", "4.msg"}));
  EXPECT_TRUE(fs_.IsDirectory(t_ / "rcvd/1.MSG"));
  EXPECT_EQ(t_.Read("rcvd/2.msg"), NamedMsg(4));
  EXPECT_EQ(t_.Read("rcvd/3.msg"), NamedMsg(70000));
  EXPECT_EQ(t_.Read("rcvd/4.msg"), received);
}

// A node's busy flag is created at its first message of the pass, is there
// while later messages join its packet, and is gone when the pass ends.
TEST_F(ScanPassTest, BusyFlagHeldThroughThePass) {
  for (int n = 2; n <= 4; ++n)
    Put(NumberText(n) + ".msg",
        Netmail(kMsgPrivate | kMsgKillSent, "Number " + NumberText(n), "",
                n == 3 ? "2:250/6" : "2:250/5"));
  std::map<std::string, int> flag_creates;
  std::vector<bool> flag_there_at_last_read;
  fs_.on_open = [&](const std::string& path, OpenMode mode) {
    // A flag is made whole under its name, or written beside as
    // ".<flag>.<six random characters>" and linked into place.
    std::string name = BaseName(path);
    if (mode == OpenMode::kCreateExclusive && name.starts_with("."))
      name = name.substr(1, name.rfind('.') - 1);
    if (mode == OpenMode::kCreateExclusive && name.ends_with(".bsy"))
      ++flag_creates[name];
    // The last message goes to the node of the first: its flag is still
    // there from the first message's append.
    if (BaseName(path) == "4.msg" && mode == OpenMode::kRead)
      flag_there_at_last_read.push_back(
          std::filesystem::exists(t_ / "out/00fa0005.bsy"));
  };
  ctx_.options.Pack = true;
  ScanPass(ctx_);
  fs_.on_open = nullptr;
  EXPECT_EQ(Names("netmail"), std::vector<std::string>{});
  EXPECT_EQ(flag_creates, (std::map<std::string, int>{{"00fa0005.bsy", 1},
                                                       {"00fa0006.bsy", 1}}));
  EXPECT_EQ(flag_there_at_last_read, std::vector<bool>{true});
  EXPECT_EQ(Names("out"),
            (std::vector<std::string>{"00fa0005.hut", "00fa0006.hut"}));
}

// A run-time failure while a batch writes gives back every flag the pass
// holds, and takes the batch's writes back: its messages stay in NetMail,
// and the mailer finds no packet of them.
TEST_F(ScanPassTest, BusyFlagsGivenBackAfterAFailure) {
  Put("2.msg", Netmail(kMsgPrivate | kMsgKillSent, "First", "", "2:250/5"));
  Put("3.msg", Netmail(kMsgPrivate | kMsgKillSent, "Second", "", "2:250/6"));
  fs_.on_open = [&](const std::string& path, OpenMode mode) {
    if (BaseName(path) == "00fa0006.hut" && mode != OpenMode::kRead)
      throw RunError(kDiskWriteError, path);
  };
  ctx_.options.Pack = true;
  EXPECT_THROW(ScanPass(ctx_), RunError);
  fs_.on_open = nullptr;
  for (const auto& name : Names("out"))
    EXPECT_FALSE(name.ends_with(".bsy")) << name;
  EXPECT_EQ(Names("netmail"), (std::vector<std::string>{"2.msg", "3.msg"}));
  EXPECT_EQ(Names("out"), std::vector<std::string>{});
  EXPECT_EQ(Get("netmail/2.msg"),
            Netmail(kMsgPrivate | kMsgKillSent, "First", "", "2:250/5"));
}

// A node whose flag another program holds is left for the next run, each
// of its messages with its own "!" line; the other nodes are packed, and
// the foreign flag is left as it was.
TEST_F(ScanPassTest, NodeHeldByAnotherProgramIsLeft) {
  t_.Write("out/00fa0005.bsy", "77 binkd\n");
  Put("2.msg", Netmail(kMsgPrivate | kMsgKillSent, "First", "", "2:250/5"));
  Put("3.msg", Netmail(kMsgPrivate | kMsgKillSent, "Second", "", "2:250/6"));
  Put("4.msg", Netmail(kMsgPrivate | kMsgKillSent, "Third", "", "2:250/5"));
  ctx_.options.Pack = true;
  ScanPass(ctx_);
  EXPECT_EQ(Names("netmail"), (std::vector<std::string>{"2.msg", "4.msg"}));
  EXPECT_EQ(Names("out"),
            (std::vector<std::string>{"00fa0005.bsy", "00fa0006.hut"}));
  EXPECT_EQ(Get("out/00fa0005.bsy"), "77 binkd\n");
  std::string flag = t_ / "out/00fa0005.bsy";
  EXPECT_EQ(LogOf('!'),
            (std::vector<std::string>{
                BusyNodeText(flag, "netmail 2.msg"),
                BusyNodeText(flag, "netmail 4.msg")}));
}

}  // namespace
}  // namespace postlark
