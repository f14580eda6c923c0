#include "netmail/outbound_sweep.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/fault_file_system.h"
#include "platform/host_file_system.h"
#include "platform/run_error.h"
#include "platform/temp_dir.h"
#include "support/text.h"

namespace postlark {

namespace {

uint32_t Stamp(int y, int mo, int d, int h, int mi) {
  return PackLocalTime({y, mo, d, h, mi, 0, 0});
}

TEST(SweepDays, AgeCountsThirtyTwoDaysAMonth) {
  const struct {
    uint32_t now, file, age;
    const char* what;
  } kCases[] = {
      {Stamp(2026, 3, 2, 12, 0), Stamp(2026, 2, 28, 12, 0), 6,
       "28th of last month, checked on the 2nd"},
      {Stamp(2026, 3, 5, 10, 0), Stamp(2026, 3, 4, 16, 30), 0,
       "16:30 yesterday, checked at 10:00"},
      {Stamp(2026, 3, 5, 17, 0), Stamp(2026, 3, 4, 16, 30), 1,
       "16:30 yesterday, checked at 17:00"},
      {Stamp(2026, 3, 5, 15, 59), Stamp(2026, 3, 5, 16, 0), 1,
       "later today, after 16:00"},
      // A year is twelve months of 32 days, not the 512 of the date word:
      // mail of late December is not months old in January.
      {Stamp(2026, 1, 1, 0, 0), Stamp(2025, 12, 31, 0, 0), 2,
       "over new year"},
      {Stamp(2027, 1, 2, 10, 0), Stamp(2026, 12, 30, 12, 0), 4,
       "three days over new year"},
      {Stamp(2027, 1, 15, 10, 0), Stamp(2026, 1, 15, 10, 0), 384,
       "a year"},
      // Date words from 2044 on have the top bit set: the age must not
      // jump by a whole 65536 days there and delete every file.
      {Stamp(2044, 1, 1, 0, 0), Stamp(2043, 12, 31, 0, 0), 2,
       "over new year 2044"},
      {Stamp(2044, 1, 2, 17, 0), Stamp(2044, 1, 1, 10, 0), 2,
       "in 2044 after 16:00"},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(AgeInDays(c.now, c.file), c.age) << c.what;
}

TEST(SweepDays, HexValue) {
  EXPECT_EQ(HexValue("00FA"), 250u);
  EXPECT_EQ(HexValue("00fa"), 250u);
  EXPECT_EQ(HexValue("00000007"), 7u);
  EXPECT_EQ(HexValue("ffffffff"), 0xFFFFFFFFu);
  EXPECT_EQ(HexValue("0x1"), 1u);  // "x" counts as 0
  EXPECT_EQ(HexValue(""), 0u);
}

class SweepTest : public ::testing::Test {
 protected:
  SweepTest() : clock_({2026, 3, 20, 12, 0, 0, 0}) {}

  // A file with `size` bytes, changed `days` days before now at the same
  // local time of day (whatever daylight saving does in between).
  std::string Aged(const std::string& name, int days, size_t size = 5) {
    std::string path = t_.Write(name, std::string(size, 'x'));
    LocalTime then = clock_.Now();
    then.day -= days;  // the host's calendar arithmetic takes it from here
    t_.SetTime(name, static_cast<long>(FixedClock(then).NowSeconds()));
    return path;
  }
  // The log as "<mark> <text>" lines, readable when a test fails.
  std::vector<std::string> Log() const {
    std::vector<std::string> out;
    for (const auto& l : r_.log)
      out.push_back(std::string(1, l.mark) + " " + l.text);
    return out;
  }
  // Names in a folder exactly as on disk.
  bool OnDisk(const std::string& name) {
    return std::filesystem::exists(t_ / name);
  }

  TempDir t_;
  HostFileSystem fs_;
  FixedClock clock_;
  RecordingReporter r_;
};

TEST_F(SweepTest, VisitsRootZoneAndPointFolders) {
  t_.Write("out/00fa0065.hlo", "");
  t_.Write("out/00fa0065.pnt/00000007.clo", "");
  t_.Write("out.001/00FA0065.HLO", "");
  t_.Write("out.01a/00010002.dlo", "");
  t_.Write("out.002", "a file, not a zone folder");
  t_.Write("outx/00010002.hlo", "");
  t_.Write("out/00fa0065.pnt/not_a_flow.txt", "");
  SweepOutbound(fs_, clock_, r_, t_ / "out/", 10, OutboundSweepMode::kRecover,
                2);
  EXPECT_EQ(Log(), (std::vector<std::string>{": 00fa0065.hlo =\x10 2:250/101.0",
                                             ": 00000007.clo =\x10 2:250/101.7",
                                             ": 00FA0065.HLO =\x10 1:250/101.0",
                                             ": 00010002.dlo =\x10 26:1/2.0"}));
  EXPECT_EQ(r_.status[0], " 00fa0065.hlo =\x10 2:250/101.0");
  // The busy flags taken on the way are gone.
  EXPECT_TRUE(fs_.Find(t_ / "out/*.bsy", 0).empty());
  EXPECT_TRUE(fs_.Find(t_ / "out/00fa0065.pnt/*.bsy", 0).empty());
}

TEST_F(SweepTest, ChkOldDeletesOldMailAndReportsTheRest) {
  std::string out = t_.MakeDir("out");
  std::string files = t_.MakeDir("files");
  std::string mail = Aged("out/0000fff1.mo0", 15, 7);
  std::string sent = Aged("out/0000fff1.tu1", 15, 3);
  std::string trunc = Aged("out/0000fff1.we2", 11);
  std::string fresh = Aged("out/0000fff1.th3", 10);
  std::string near = Aged("out/0000fff1.fr4", 20);
  std::string nodes = Aged("files/nodes.zip", 15, 1234);
  std::string gone = t_ / "gone.zip";
  std::string long_gone = t_ / std::string(300, 'g');
  std::string flow =
      t_.Write("out/00fa0065.hlo",
               "^" + mail + "\r\n" +      // old mail: deleted, line removed
                   "ab\r\n" +             // short: kept, not counted
                   nodes + "\r\n" +       // old, without prefix: kept
                   "^" + gone + "\r\n" +  // missing: reported, kept
                   "~" + sent + "\r\n" +  // marked sent by the mailer: old mail
                   "^" + fresh + "\n" +   // ten days is not more than ten
                   "#" + trunc + "\r\n" + "^" + files +
                   "\r\n" +  // a folder is no mail file
                   "^" + long_gone + "\r\n" +
                   "^0000fff1.fr4\r\n");  // relative: in the flow file's folder
  CheckOldFlowFile(fs_, clock_, r_, flow, 10);

  EXPECT_EQ(t_.Read("out/00fa0065.hlo"), "ab\r\n" + nodes + "\r\n^" + gone +
                                             "\r\n^" + fresh + "\r\n^" + files +
                                             "\r\n^" + long_gone + "\r\n");
  EXPECT_FALSE(fs_.Exists(mail));
  EXPECT_FALSE(fs_.Exists(sent));
  EXPECT_FALSE(fs_.Exists(trunc));
  EXPECT_FALSE(fs_.Exists(near));
  EXPECT_TRUE(fs_.Exists(fresh));
  EXPECT_TRUE(fs_.Exists(nodes));
  EXPECT_FALSE(fs_.Exists(t_ / "out/00fa0065.bsy"));

  const std::string nomail =
      " is not a Mail file... i don't want to remove "
      "it! :-)";
  EXPECT_EQ(Log(), (std::vector<std::string>{
                       ": 0000fff1.mo0 12:00:00 05/03/2026 7(bytes)  OLD",
                       ": nodes.zip 12:00:00 05/03/2026 1234(bytes) OLD",
                       "? nodes.zip" + nomail,
                       "! ^" + gone + " doesn't exist... please check!",
                       ": 0000fff1.tu1 12:00:00 05/03/2026 3(bytes)  OLD",
                       ": 0000fff1.we2 12:00:00 09/03/2026 5(bytes)  OLD",
                       "! ^" + files + " doesn't exist... please check!",
                       "! ^" + long_gone + " doesn't exist... please check!",
                       ": ^0000fff1.fr4 12:00:00 28/02/2026 5(bytes)  OLD",
                       "- Removing 0000fff1.mo0 from " + flow,
                       "- Removing 0000fff1.tu1 from " + flow,
                       "- Removing 0000fff1.we2 from " + flow,
                       "- Removing ^0000fff1.fr4 from " + flow}));
  EXPECT_EQ(r_.status[0], " 0000fff1.mo0 7(bytes) OLD");
  EXPECT_EQ(r_.status[1], " nodes.zip 1234(bytes) OLD than days 10");
  EXPECT_EQ(r_.status[2], " ^" + gone + " doesn't exist... please check!");
  EXPECT_EQ(r_.status.back(), " Removing ^0000fff1.fr4 from 00fa0065.hlo");
}

TEST_F(SweepTest, ChkOldKeepsUntouchedFlowFileAsItIs) {
  std::string fresh = Aged("out/0000fff1.mo0", 1);
  std::string flow = t_.Write("out/00fa0065.hlo", "^" + fresh + "\n\x1a");
  CheckOldFlowFile(fs_, clock_, r_, flow, 10);
  EXPECT_EQ(t_.Read("out/00fa0065.hlo"), "^" + fresh + "\n\x1a");
  EXPECT_TRUE(r_.log.empty());
}

TEST_F(SweepTest, ChkOldMarksBeyondAHundredLines) {
  std::string data, want;
  for (int i = 0; i < 150; ++i) {
    std::string name = "out/f" + NumberText(i) + ".mo0";
    std::string path = Aged(name, i == 120 ? 30 : 1);
    data += "^" + path + "\r\n";
    if (i != 120) want += "^" + path + "\r\n";
  }
  std::string flow = t_.Write("out/00fa0065.clo", data);
  CheckOldFlowFile(fs_, clock_, r_, flow, 10);
  EXPECT_EQ(t_.Read("out/00fa0065.clo"), want);
  EXPECT_FALSE(fs_.Exists(t_ / "out/f120.mo0"));
  EXPECT_EQ(Log().back(), "- Removing f120.mo0 from " + flow);
}

TEST_F(SweepTest, BusyNodeIsLeftForTheNextRun) {
  std::string mail = Aged("out/0000fff1.mo0", 30);
  std::string orphan = Aged("out/00fa0065.mo1", 0);
  std::string flow = t_.Write("out/00fa0065.hlo", "^" + mail + "\r\n");
  t_.Write("out/00fa0065.bsy", "4711\n");  // binkd is sending to the node
  const std::string busy =
      "Busy flag " + t_ / "out/00fa0065.bsy" +
      " held by another program, 00fa0065.hlo left for the next run";
  CheckOldFlowFile(fs_, clock_, r_, flow, 10);
  RecoverFlowFile(fs_, clock_, r_, flow);
  EXPECT_EQ(Log(), (std::vector<std::string>{"! " + busy, "! " + busy}));
  EXPECT_EQ(r_.status[0], " " + busy);
  EXPECT_TRUE(fs_.Exists(mail));
  EXPECT_EQ(t_.Read("out/00fa0065.hlo"), "^" + mail + "\r\n");
  EXPECT_EQ(t_.Read("out/00fa0065.bsy"), "4711\n");
}

TEST_F(SweepTest, UnreadableFlowFileIsSkippedSilently) {
  std::string flow = t_.MakeDir("out/00fa0065.hlo");
  CheckOldFlowFile(fs_, clock_, r_, flow, 10);
  EXPECT_TRUE(r_.log.empty());
  EXPECT_TRUE(r_.status.empty());
}

// Refuses to delete one path, as a file held by another program would.
class RefusingRemoveFs : public HostFileSystem {
 public:
  explicit RefusingRemoveFs(std::string refused) : refused_(refused) {}
  void Remove(std::string_view path) override {
    if (HostPath(path) == refused_) throw RunError(kAccessDenied, refused_);
    HostFileSystem::Remove(path);
  }

 private:
  std::string refused_;
};

TEST_F(SweepTest, FailedDeleteIsARunErrorAndFreesTheNode) {
  std::string mail = Aged("out/0000fff1.mo0", 30);
  std::string flow = t_.Write("out/00fa0065.hlo", "^" + mail + "\r\n");
  RefusingRemoveFs fs(mail);
  EXPECT_THROW(CheckOldFlowFile(fs, clock_, r_, flow, 10), RunError);
  EXPECT_FALSE(fs_.Exists(t_ / "out/00fa0065.bsy"));
  EXPECT_EQ(t_.Read("out/00fa0065.hlo"), "^" + mail + "\r\n");
}

// A node's busy flag that cannot be removed when /CHKOLD or /RECOVER is
// done with the node ends the run with the error. (It was passed over, and
// the node waited, unsaid, until the flag was stale.)
TEST_F(SweepTest, FlagThatCannotBeGivenBackIsARunError) {
  for (bool recover : {false, true}) {
    SCOPED_TRACE(recover ? "/RECOVER" : "/CHKOLD");
    std::string flow = t_.Write("out/00fa0065.hlo", "");
    FaultFileSystem faults(fs_);
    faults.Fail(FaultFileSystem::Call::kRemove, 1, kAccessDenied);
    try {
      if (recover)
        RecoverFlowFile(faults, clock_, r_, flow);
      else
        CheckOldFlowFile(faults, clock_, r_, flow, 10);
      ADD_FAILURE() << "no RunError";
    } catch (const RunError& e) {
      EXPECT_EQ(e.dos_error, kAccessDenied);
    }
    std::filesystem::remove(t_ / "out/00fa0065.bsy");
  }
}

TEST_F(SweepTest, RecoverAttachesOrphansOnce) {
  std::string flow = t_.Write("out/00fa0065.hlo", "^/elsewhere/x.zip\r\n");
  for (const char* name :
       {"00fa0065.hut", "00fa0065.cut", "00fa0065.put", "00fa0065.z",
        "00fa0065.req", "00fa0065.csy", "00fa0065.try", "00fa0065.hld",
        "00fa0065.REQ", "00fa0065.Csy", "00fa0065.mo1", "00fa0065.clo",
        "00fa0065.FLO", "00fa0065.dlo", "00fa0066.mo1"})
    t_.Write(std::string("out/") + name, "");
  t_.MakeDir("out/00fa0065.dir");
  t_.MakeDir("out/00fa0065.su0");
  std::string out = t_ / "out";
  RecoverFlowFile(fs_, clock_, r_, flow);
  // The other flow files (.clo, .FLO, .dlo) with .hlo side by side were
  // appended to each other, and binkd sent them to the peer.
  const std::string want = "^/elsewhere/x.zip\r\n^" + out + "/00fa0065.mo1\r\n";
  EXPECT_EQ(t_.Read("out/00fa0065.hlo"), want);
  EXPECT_EQ(Log(), (std::vector<std::string>{"+ Appending ^" + out +
                                             "/00fa0065.mo1 to " + flow}));
  // The node's own busy flag, present while it works, is never attached.
  EXPECT_FALSE(OnDisk("out/00fa0065.bsy"));
  r_.log.clear();
  RecoverFlowFile(fs_, clock_, r_, flow);
  EXPECT_EQ(t_.Read("out/00fa0065.hlo"), want);
  EXPECT_TRUE(r_.log.empty());
}

// Regression: /RECOVER appended the sysop's 139c0001.txt and 139c0001.tic
// beside 139c0001.hlo with "^", and the mailer deleted them once sent.
// Only packets and ArcMail bundles are re-attached, by their names in any
// case; every other file is named in a "!" line and stays as it is.
TEST_F(SweepTest, RecoverAttachesMailFilesOnly) {
  const struct {
    const char* name;
    bool mail;
  } kCases[] = {
      {"139c0001.mo0", true},   {"139c0001.TU1", true},
      {"139c0001.We2", true},   {"139c0001.th3", true},
      {"139c0001.fr4", true},   {"139c0001.sa5", true},
      {"139c0001.su9", true},   {"139c0001.moa", true},
      {"139c0001.SUZ", true},   {"139c0001.pkt", true},
      {"139C0001.PKT", true},   {"139c0001.txt", false},
      {"139c0001.tic", false},  {"139C0001.TIC", false},
      {"139c0001.zip", false},  {"139c0001.mo", false},
      {"139c0001.mo10", false}, {"139c0001.mo_", false},
      {"139c0001.xo1", false},  {"139c0001.pk", false},
      {"139c0001", false},      {"139c0001.lo", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    const std::string flow = t.Write("out/139c0001.hlo", "");
    const std::string path = t / ("out/" + std::string(c.name));
    t.Write("out/" + std::string(c.name), "contents");
    RecordingReporter r;
    RecoverFlowFile(fs_, clock_, r, flow);
    if (c.mail) {
      EXPECT_EQ(t.Read("out/139c0001.hlo"), "^" + path + "\r\n");
      EXPECT_TRUE(r.Logged('+', "Appending ^" + path + " to " + flow));
    } else {
      EXPECT_EQ(t.Read("out/139c0001.hlo"), "");
      ASSERT_EQ(r.log.size(), 1u);
      EXPECT_EQ(r.log[0].mark, '!');
      EXPECT_EQ(r.log[0].text, path + " is not a mail file, left alone");
      EXPECT_EQ(r.status, (std::vector<std::string>{
                              " " + path + " is not a mail file, left alone"}));
    }
    EXPECT_EQ(t.Read("out/" + std::string(c.name)), "contents");
  }
}

// A node with a crash and a hold flow file names a file it leaves alone
// once a sweep, not once for each; a file that a line lists is no orphan,
// whatever it is, and is passed over without a word.
TEST_F(SweepTest, RecoverNamesAFileItLeavesAloneOnceANode) {
  const std::string out = t_ / "out";
  t_.Write("out/139c0001.clo", "");
  t_.Write("out/139c0001.hlo", "^" + out + "/139c0001.tic\r\n");
  t_.Write("out/139c0001.txt", "the sysop's");
  t_.Write("out/139c0001.tic", "listed");
  t_.Write("out/139c0001.fr0", "bundle");
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    r_.log.clear();
    SweepOutbound(fs_, clock_, r_, out + "/", 10, OutboundSweepMode::kRecover,
                  2);
    std::vector<std::string> want = {
        ": 139c0001.clo =\x10 2:5020/1.0",
        "! " + out + "/139c0001.txt is not a mail file, left alone",
        ": 139c0001.hlo =\x10 2:5020/1.0"};
    if (run == 1)
      want.insert(
          want.begin() + 1,
          "+ Appending ^" + out + "/139c0001.fr0 to " + out + "/139c0001.clo");
    EXPECT_EQ(Log(), want);
  }
  EXPECT_EQ(t_.Read("out/139c0001.clo"), "^" + out + "/139c0001.fr0\r\n");
  EXPECT_EQ(t_.Read("out/139c0001.txt"), "the sysop's");
}

// Regression: a flow file ending in Ctrl-Z got the orphan's line after
// it, and every later run appended the same line again.
TEST_F(SweepTest, RecoverOnceIntoAFlowFileEndingInCtrlZ) {
  std::string flow = t_.Write("out/00fa0065.flo", "^/elsewhere/x.zip\r\n\x1a");
  t_.Write("out/00fa0065.mo1", "mail");
  RecoverFlowFile(fs_, clock_, r_, flow);
  RecoverFlowFile(fs_, clock_, r_, flow);
  EXPECT_EQ(t_.Read("out/00fa0065.flo"), "^/elsewhere/x.zip\r\n^" +
                                             t_ / "out" +
                                             "/00fa0065.mo1\r\n\x1a");
  EXPECT_EQ(r_.log.size(), 1u);
}

TEST_F(SweepTest, RecoverMatchesNamesWithCase) {
  // Names differ in case: on this host they are different files, so the
  // line does not list the orphan.
  std::string flow = t_.Write("out/00FA0065.HLO", "^/x/00FA0065.MO1\r\n");
  t_.Write("out/00fa0065.mo1", "");
  RecoverFlowFile(fs_, clock_, r_, flow);
  EXPECT_EQ(t_.Read("out/00FA0065.HLO"),
            "^/x/00FA0065.MO1\r\n^" + t_ / "out/00fa0065.mo1\r\n");
}

// Regression: a node with a crash and a hold flow file got the orphan
// appended to both, and binkd sent the bundle twice in one session; an
// orphan that the crash flow file already listed was added to the hold one.
TEST_F(SweepTest, RecoverListsAnOrphanInOneFlowFileOfTheNode) {
  const std::string out = t_ / "out";
  t_.Write("out/00fa0065.clo", "/files/c.zip\r\n");
  t_.Write("out/00fa0065.hlo", "/files/h.zip\r\n");
  t_.Write("out/00fa0065.su1", "bundle");
  t_.Write("out/00fa0066.dlo", "^" + out + "/00fa0066.mo2\r\n");
  t_.Write("out/00fa0066.hlo", "");
  t_.Write("out/00fa0066.mo2", "listed");
  for (int run = 0; run < 2; ++run)
    SweepOutbound(fs_, clock_, r_, out + "/", 10, OutboundSweepMode::kRecover,
                  2);
  // Whichever of the two the sweep reaches first takes it.
  const std::string line = "^" + out + "/00fa0065.su1\r\n";
  std::string clo = t_.Read("out/00fa0065.clo");
  std::string hlo = t_.Read("out/00fa0065.hlo");
  EXPECT_TRUE((clo == "/files/c.zip\r\n" + line &&
               hlo == "/files/h.zip\r\n") ||
              (clo == "/files/c.zip\r\n" &&
               hlo == "/files/h.zip\r\n" + line))
      << clo << hlo;
  EXPECT_EQ(t_.Read("out/00fa0066.hlo"), "");
  EXPECT_EQ(t_.Read("out/00fa0066.dlo"),
            "^" + out + "/00fa0066.mo2\r\n");
}

// An outbound configured relative to the working directory: the lines
// /RECOVER writes and the flow files the log names are full paths, so that
// the mailer finds them from its own directory.
TEST_F(SweepTest, RelativeOutboundGivesFullPaths) {
  t_.Write("out/00fa0065.hlo", "");
  t_.Write("out/00fa0065.mo1", "");
  std::string mail = Aged("out.001/0000fff1.mo0", 30);
  t_.Write("out.001/00fa0065.clo", "^0000fff1.mo0\r\n");
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(t_.path());
  const std::string here = std::filesystem::current_path().string();
  for (const char* configured : {"out/", "./out", "OUT\\"}) {
    SCOPED_TRACE(configured);
    t_.Write("out/00fa0065.hlo", "");
    r_.log.clear();
    SweepOutbound(fs_, clock_, r_, configured, 10, OutboundSweepMode::kRecover,
                  2);
    EXPECT_EQ(t_.Read("out/00fa0065.hlo"),
              "^" + here + "/out/00fa0065.mo1\r\n");
    EXPECT_TRUE(r_.Logged('+', "Appending ^" + here + "/out/00fa0065.mo1 to " +
                                   here + "/out/00fa0065.hlo"))
        << ::testing::PrintToString(Log());
  }
  SweepOutbound(fs_, clock_, r_, "out/", 10, OutboundSweepMode::kChkOld, 2);
  std::filesystem::current_path(before);
  EXPECT_FALSE(fs_.Exists(mail));
  EXPECT_EQ(Log().back(),
            "- Removing ^0000fff1.mo0 from " + here + "/out.001/00fa0065.clo");
}

TEST_F(SweepTest, SweepChecksEveryFolder) {
  std::string a = Aged("out.001/0000fff1.mo0", 30);
  std::string b = Aged("out/00fa0065.pnt/0000fff1.mo0", 30);
  t_.Write("out.001/00fa0065.hlo", "^" + a + "\r\n");
  t_.Write("out/00fa0065.pnt/00000007.hlo", "^" + b + "\r\n");
  SweepOutbound(fs_, clock_, r_, t_ / "out/", 10, OutboundSweepMode::kChkOld,
                2);
  EXPECT_FALSE(fs_.Exists(a));
  EXPECT_FALSE(fs_.Exists(b));
  EXPECT_EQ(t_.Read("out.001/00fa0065.hlo"), "");
  EXPECT_EQ(t_.Read("out/00fa0065.pnt/00000007.hlo"), "");
}

// A zone or point folder planted as a link led the sweep elsewhere: /CHKOLD
// deleted the files its flow files listed there and rewrote them.
TEST_F(SweepTest, LinkedZoneAndPointFoldersAreNotSwept) {
  TempDir outside;
  outside.Write("00fa0065.hlo", "^" + (outside / "old.pkt") + "\r\n");
  outside.Write("old.pkt", "mail of two months ago");
  outside.SetTime("old.pkt",
                  static_cast<long>(clock_.NowSeconds()) - 60 * 24 * 3600);
  t_.MakeDir("out");
  t_.MakeDir("out/00fa0066.pnt");
  std::filesystem::create_symlink(outside.path(), t_ / "out.001");
  std::filesystem::create_symlink(outside.path(), t_ / "out/00fa0065.pnt");
  for (auto mode : {OutboundSweepMode::kChkOld, OutboundSweepMode::kRecover}) {
    r_.log.clear();
    SweepOutbound(fs_, clock_, r_, t_ / "out/", 10, mode, 2);
    EXPECT_TRUE(
        r_.Logged('!', t_ / "out.001" + " is a symbolic link, not swept"))
        << testing::PrintToString(Log());
    EXPECT_TRUE(r_.Logged(
        '!', t_ / "out/00fa0065.pnt" + " is a symbolic link, not swept"));
    EXPECT_TRUE(std::filesystem::exists(outside / "old.pkt"));
    EXPECT_EQ(outside.Read("00fa0065.hlo"),
              "^" + (outside / "old.pkt") + "\r\n");
  }
}

// A flow file that is a symbolic link, or has a second name elsewhere,
// could list anything, and what /CHKOLD deletes and /RECOVER appends would
// land wherever it leads: it is set aside, never read (not one of its
// lines reaches the log), and the sweep goes on with the next node.
TEST_F(SweepTest, LinkedFlowFilesAreSetAsideAndNotRead) {
  for (auto mode : {OutboundSweepMode::kChkOld, OutboundSweepMode::kRecover}) {
    SCOPED_TRACE(mode == OutboundSweepMode::kChkOld ? "chkold" : "recover");
    TempDir t;
    TempDir outside;
    const long old = static_cast<long>(clock_.NowSeconds()) - 60 * 24 * 3600;
    outside.Write("linked.pkt", "mail of two months ago");
    outside.SetTime("linked.pkt", old);
    outside.Write("twin.pkt", "mail of two months ago");
    outside.SetTime("twin.pkt", old);
    const std::string link_list = "^" + (outside / "linked.pkt") + "\r\n";
    const std::string twin_list = "^" + (outside / "twin.pkt") + "\r\n";
    outside.Write("list", link_list);
    outside.Write("twin", twin_list);
    t.MakeDir("out");
    std::filesystem::create_symlink(outside / "list", t / "out/00fa0065.hlo");
    std::filesystem::create_hard_link(outside / "twin",
                                      t / "out/00fa0066.hlo");
    // Orphans beside them, which /RECOVER would append to what they name.
    t.Write("out/00fa0065.mo1", "orphan");
    t.Write("out/00fa0066.mo1", "orphan");
    // The next node, swept as ever.
    std::string mail = t.Write("out/0000fff1.mo0", "old mail");
    t.SetTime("out/0000fff1.mo0", old);
    t.Write("out/00fa0067.hlo", "^" + mail + "\r\n");
    t.Write("out/00fa0067.mo1", "orphan");
    RecordingReporter r;
    SweepOutbound(fs_, clock_, r, t / "out/", 10, mode, 2);
    std::vector<std::string> log;
    for (const auto& l : r.log)
      log.push_back(std::string(1, l.mark) + " " + l.text);
    for (const char* name : {"00fa0065.hlo", "00fa0066.hlo"}) {
      SCOPED_TRACE(name);
      const std::string path = t / ("out/" + std::string(name));
      EXPECT_TRUE(r.Logged('!', path + " is a link to another file, renamed "
                                        "to " + name + ".bad; not swept"))
          << testing::PrintToString(log);
      EXPECT_FALSE(std::filesystem::exists(
          std::filesystem::symlink_status(path)));
      EXPECT_TRUE(std::filesystem::exists(
          std::filesystem::symlink_status(path + ".bad")));
    }
    EXPECT_TRUE(std::filesystem::is_symlink(t / "out/00fa0065.hlo.bad"));
    // What they lead to is as it was, and was never read.
    EXPECT_EQ(outside.Read("list"), link_list);
    EXPECT_EQ(outside.Read("twin"), twin_list);
    EXPECT_TRUE(std::filesystem::exists(outside / "linked.pkt"));
    EXPECT_TRUE(std::filesystem::exists(outside / "twin.pkt"));
    for (const auto& line : log) {
      EXPECT_EQ(line.find("linked.pkt"), std::string::npos) << line;
      EXPECT_EQ(line.find("twin.pkt"), std::string::npos) << line;
    }
    for (const auto& line : r.status) {
      EXPECT_EQ(line.find("linked.pkt"), std::string::npos) << line;
      EXPECT_EQ(line.find("twin.pkt"), std::string::npos) << line;
    }
    // The next node.
    if (mode == OutboundSweepMode::kChkOld) {
      EXPECT_FALSE(std::filesystem::exists(mail));
      EXPECT_EQ(t.Read("out/00fa0067.hlo"), "");
    } else {
      EXPECT_EQ(t.Read("out/00fa0067.hlo"),
                "^" + mail + "\r\n^" + (t / "out/00fa0067.mo1") + "\r\n");
    }
    EXPECT_TRUE(fs_.Find(t / "out/*.bsy", 0).empty());
  }
}

}  // namespace
}  // namespace postlark
