#include "netmail/attach_scan.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "netmail/busy_flag.h"
#include "netmail/pack_test_support.h"

namespace postlark {
namespace {

class AttachScanTest : public PackFixture {
 protected:
  TestMsg Attach(const std::string& subject, uint16_t more_attr = 0,
                 const std::string& flags = "") {
    TestMsg m;
    m.subject = subject;
    m.attr = kMsgPrivate | kMsgLocal | kMsgFileAttach | more_attr;
    m.flags = flags;
    return m;
  }
};

TEST_F(AttachScanTest, AttachListsTheFilesAndPacksTheBareNames) {
  // The word names the file in other letters than the disk has: the flow
  // line names it as the disk has it, for the mailer compares with case.
  t_.Write("a.zip", "zip");
  const std::string word = t_ / "A.ZIP";
  TestMsg m = Attach(word + " /files/B.ZIP");
  ASSERT_LE(m.subject.size(), kMsgSubjectChars) << "TMPDIR is too long";
  const std::string original = TestMsgBytes(m);
  Write(2, m);
  Scan(2);

  const std::string flow = t_ / "out/00fa0065.hlo";
  const std::string packet = t_ / "out/00fa0065.hut";
  const std::string kMissing =
      "/files/B.ZIP of 2.msg does not exist, the mailer will not send it";
  EXPECT_EQ(Log(),
            (std::vector<std::string>{
                "* Detected a Msg/Attach => 2.msg", ":  Attr => Pvt ",
                ":  Attr => Local ", ":  To   : 2:250/101.0",
                ":  Via  : 2:250/101.0", "* Creating " + flow,
                "* Creating " + packet, "! " + kMissing, "* Moving Sent 2.msg",
                ":  - "}));
  EXPECT_EQ(reporter_.status,
            (std::vector<std::string>{
                " Detected a Msg/Attach => 2.msg", " Attr => Pvt ",
                " Attr => Local ", " To   : 2:250/101.0", " Via  : 2:250/101.0",
                " Creating " + flow, " Creating " + packet, " " + kMissing}));
  EXPECT_EQ(t_.Read("out/00fa0065.hlo"), t_ / "a.zip" + "\r\n/files/B.ZIP\r\n");
  PacketRead p = Packet("out/00fa0065.hut");
  ASSERT_EQ(p.messages.size(), 1u);
  EXPECT_EQ(p.messages[0].subject, "a.zip B.ZIP");
  EXPECT_EQ(p.messages[0].attr, 0x11);
  EXPECT_FALSE(InNetmail(2));
  // The bad/sent copy keeps the subject as it was written.
  EXPECT_EQ(t_.Read("bad/1.msg"), original);
  EXPECT_FALSE(std::filesystem::exists(t_ / kJournalFile));
}

TEST_F(AttachScanTest, PrefixesAndFlavours) {
  const struct {
    const char* flags;
    uint16_t attr;
    const char* prefix;
    const char* flow;
    const char* packet;
    std::vector<std::string> flag_lines;
  } kCases[] = {
      {"", 0, "", "out/00fa0065.hlo", "out/00fa0065.hut", {}},
      {"KFS",
       0,
       "^",
       "out/00fa0065.hlo",
       "out/00fa0065.hut",
       {" Attr => Kill FSent"}},
      {"TFS",
       0,
       "#",
       "out/00fa0065.hlo",
       "out/00fa0065.hut",
       {" Attr => Trunc FSent"}},
      {"TFS KFS",
       0,
       "^",
       "out/00fa0065.hlo",
       "out/00fa0065.hut",
       {" Attr => Kill FSent", " Attr => Trunc FSent"}},
      {"",
       kMsgCrash,
       "",
       "out/00fa0065.clo",
       "out/00fa0065.cut",
       {" Attr => Crash "}},
      {"DIR TFS",
       0,
       "#",
       "out/00fa0065.dlo",
       "out/00fa0065.dut",
       {" Attr => Trunc FSent", " Attr => Direct"}},
      {"IMM KFS",
       0,
       "^",
       "out/00fa0065.clo",
       "out/00fa0065.cut",
       {" Attr => Immediate", " Attr => Kill FSent"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.flags) + " " + NumberText(c.attr));
    ResetOutput();
    Write(2, Attach("/files/A.ZIP /files/B.ZIP", c.attr | kMsgKillSent,
                    c.flags));
    Scan(2);
    EXPECT_EQ(OutboundFiles(), (std::vector<std::string>{c.flow, c.packet}));
    EXPECT_EQ(t_.Read(c.flow), std::string(c.prefix) + "/files/A.ZIP\r\n" +
                                   c.prefix + "/files/B.ZIP\r\n");
    PacketRead p = Packet(c.packet);
    ASSERT_EQ(p.messages.size(), 1u);
    EXPECT_EQ(p.messages[0].subject, "A.ZIP B.ZIP");
    // The FLAGS words are reported first, in the order IMM KFS TFS DIR.
    std::vector<std::string> shown(
        reporter_.status.begin() + 1,
        reporter_.status.begin() + 1 + static_cast<long>(c.flag_lines.size()));
    EXPECT_EQ(shown, c.flag_lines);
    EXPECT_FALSE(InNetmail(2));
  }
}

TEST_F(AttachScanTest, RunsOfBlanksSeparateTheWords) {
  for (const char* subject :
       {"A.ZIP B.ZIP", "  A.ZIP   B.ZIP  ", "A.ZIP  B.ZIP ", " A.ZIP B.ZIP"}) {
    SCOPED_TRACE(subject);
    ResetOutput();
    Write(2, Attach(subject, kMsgKillSent, "KFS"));
    Scan(2);
    EXPECT_EQ(t_.Read("out/00fa0065.hlo"),
              "^" + t_ / "A.ZIP" + "\r\n^" + t_ / "B.ZIP" + "\r\n");
    EXPECT_EQ(Packet("out/00fa0065.hut").messages.at(0).subject, "A.ZIP B.ZIP");
  }
}

// Files that are not there are listed all the same; the mailer decides.
// Every line names an absolute path: binkd took "relative.txt" from its own
// directory. A relative word is taken from the run's directory, "\\" as a
// separator. The packed subject takes their last path component.
// Regression: nothing said that a word named no file the mailer could send
// (binkd skips the line and removes the flow file after the session), so
// the message arrived announcing files that never came; a name with a
// blank, cut in two by the subject's split, was lost the same way.
TEST_F(AttachScanTest, MissingFilesAreListedUnchanged) {
  t_.MakeDir("files");
  t_.Write("file.zip", "listed and sent");
  Write(2, Attach("/no/such/dir/File.Zip C:\\OUT\\X.ARJ relative.txt "
                  "files files/my file.zip",
                  kMsgKillSent));
  Scan(2);
  EXPECT_EQ(t_.Read("out/00fa0065.hlo"),
            "/no/such/dir/File.Zip\r\n" + t_ / "C:/OUT/X.ARJ" + "\r\n" +
                t_ / "relative.txt" + "\r\n" + t_ / "files" + "\r\n" +
                t_ / "files/my" + "\r\n" + t_ / "file.zip" + "\r\n");
  EXPECT_EQ(Packet("out/00fa0065.hut").messages.at(0).subject,
            "File.Zip X.ARJ relative.txt files my file.zip");
  std::vector<std::string> warned;
  for (const auto& line : Log())
    if (line[0] == '!') warned.push_back(line);
  const std::string tail =
      " of 2.msg does not exist, the mailer will not send it";
  EXPECT_EQ(warned, (std::vector<std::string>{
                        "! /no/such/dir/File.Zip" + tail,
                        "! " + t_ / "C:/OUT/X.ARJ" + tail,
                        "! " + t_ / "relative.txt" + tail,
                        "! " + t_ / "files" +
                            " of 2.msg is a directory, the mailer will not "
                            "send it",
                        "! " + t_ / "files/my" + tail}));
  EXPECT_TRUE(reporter_.Shown(" " + t_ / "files/my" + tail));
}

// The subject of a message that came from elsewhere is outside input: in
// transit, only files that arrived in the inbound are attached (and with
// KFS deleted after sending); other words are left out and logged. A
// message written here attaches what it names.
TEST_F(AttachScanTest, AttachInTransitTakesOnlyInboundFiles) {
  t_.MakeDir("in");
  t_.MakeDir("in/sub");
  t_.Write("in/a.zip", "a");
  t_.Write("secret", "s");
  ctx_.setup.InboundDir = t_ / "in/";
  const std::string in_file = t_ / "in/a.zip";
  // A link in the inbound passed the rule: binkd sent the file outside,
  // and with KFS deleted it.
  std::filesystem::create_symlink(t_ / "secret", t_ / "in/link.zip");
  std::filesystem::create_symlink(t_.path(), t_ / "in/up");
  std::filesystem::create_symlink(in_file, t_ / "in/alias.zip");
  std::filesystem::create_symlink(t_ / "in", t_ / "inlink");
  const struct {
    const char* what;
    std::string word;
    bool local;
    bool attached;
  } kCases[] = {
      {"inbound file in transit", in_file, false, true},
      {"inbound file, other letters", t_ / "IN/A.ZIP", false, true},
      {"file outside the inbound", t_ / "secret", false, false},
      {"climbing out of the inbound", t_ / "in/../secret", false, false},
      {"missing inbound file", t_ / "in/b.zip", false, false},
      {"folder in the inbound", t_ / "in/sub", false, false},
      {"the inbound itself", t_ / "in", false, false},
      // Regression: the bare name a sender's packer leaves (this system's
      // own included) was refused, and routed attaches lost their files.
      {"bare name of an inbound file", "a.zip", false, true},
      {"bare name, other letters", "A.ZIP", false, true},
      {"bare name not in the inbound", "secret", false, false},
      {"relative path", "in/a.zip", false, false},
      {"link in the inbound to a file outside", t_ / "in/link.zip", false,
       false},
      {"through a linked folder out of the inbound", t_ / "in/up/secret",
       false, false},
      {"link in the inbound to an inbound file", t_ / "in/alias.zip", false,
       true},
      {"inbound file reached through a link", t_ / "inlink/a.zip", false,
       true},
      {"written here", t_ / "secret", true, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    ResetOutput();
    TestMsg m = Attach(c.word, kMsgKillSent, "KFS");
    if (!c.local) m.attr &= ~kMsgLocal;
    ASSERT_LE(m.subject.size(), kMsgSubjectChars) << "TMPDIR is too long";
    Write(2, m);
    Scan(2);
    std::string on_disk =
        c.word == t_ / "IN/A.ZIP" || BaseName(c.word) == c.word ? in_file
                                                                 : c.word;
    EXPECT_EQ(t_.Read("out/00fa0065.hlo"),
              c.attached ? "^" + on_disk + "\r\n" : "");
    const std::string refused =
        c.word + " of 2.msg in transit is not in the inbound, not attached";
    EXPECT_EQ(reporter_.Logged('!', refused), !c.attached)
        << testing::PrintToString(Log());
    EXPECT_EQ(Packet("out/00fa0065.hut").messages.at(0).subject,
              c.attached ? BaseName(c.word) == "A.ZIP" ? "a.zip"
                                                       : BaseName(c.word)
                         : "");
    EXPECT_TRUE(std::filesystem::exists(t_ / "secret"));
  }
}

// A subject that fills its 71 characters with long paths: every character
// reaches the flow file, and the packed subject is the short names.
TEST_F(AttachScanTest, FullLengthSubjectOfLongPaths) {
  t_.MakeDir("d");
  t_.Write("d/first.zip", "1");
  std::string first = t_ / "d/first.zip";
  if (first.size() > 50) GTEST_SKIP() << "TMPDIR is too long";
  std::string second = "D:\\";
  second += std::string(kMsgSubjectChars - first.size() - 1 - 3 - 6, 'P');
  second += "\\Z.ARJ";
  TestMsg m = Attach(first + " " + second, kMsgKillSent);
  ASSERT_EQ(m.subject.size(), kMsgSubjectChars);
  Write(2, m);
  Scan(2);
  std::string second_path = t_ / second;
  std::replace(second_path.begin(), second_path.end(), '\\', '/');
  EXPECT_EQ(t_.Read("out/00fa0065.hlo"), first + "\r\n" + second_path + "\r\n");
  EXPECT_EQ(Packet("out/00fa0065.hut").messages.at(0).subject,
            "first.zip Z.ARJ");
}

// Regression: a relative word taken from a deep working directory gave a
// path of more than 255 characters, which was cut: the line named another
// file, and with KFS the mailer would have deleted that one.
TEST_F(AttachScanTest, LongPathOfARelativeWordIsWhole) {
  std::string deep = t_.path();
  while (deep.size() < 300) deep += "/" + std::string(40, 'd');
  std::filesystem::create_directories(deep);
  t_.Write(deep.substr(t_.path().size() + 1) + "/a.zip.old", "old");
  ctx_.StartDir = deep + "/";
  Write(2, Attach("a.zip.old", kMsgKillSent, "KFS"));
  Scan(2);
  EXPECT_EQ(t_.Read("out/00fa0065.hlo"), "^" + deep + "/a.zip.old\r\n");
  EXPECT_FALSE(reporter_.Logged(
      '!', deep + "/a.zip.old of 2.msg does not exist, the mailer will not "
                  "send it"));
}

TEST_F(AttachScanTest, SentOrReceivedAttachIsSkipped) {
  const struct {
    uint16_t attr;
    std::vector<std::string> lines;
  } kCases[] = {
      {kMsgSent,
       {"* Detected a Msg/Attach => 2.msg", ":  Attr => Sent... SKIPPING!",
        ":  Attr => Pvt ", ":  Attr => Local "}},
      {kMsgReceived | kMsgCrash,
       {"* Detected a Msg/Attach => 2.msg", ":  Attr => Crash ",
        ":  Attr => Rcvd  SKIPPING!", ":  Attr => Pvt ", ":  Attr => Local "}},
      {kMsgSent | kMsgKillSent,
       {"* Detected a Msg/Attach => 2.msg", ":  Attr => Sent... SKIPPING!",
        ":  Attr => Pvt ", ":  Attr => Local "}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.attr);
    ResetOutput();
    TestMsg m = Attach("C:\\FILES\\A.ZIP", c.attr);
    Write(2, m);
    Scan(2);
    EXPECT_EQ(Log(), c.lines);
    EXPECT_EQ(t_.Read("netmail/2.msg"), TestMsgBytes(m));
    EXPECT_FALSE(std::filesystem::exists(t_ / "out"));
    EXPECT_TRUE(BadFiles().empty());
    EXPECT_FALSE(std::filesystem::exists(t_ / kJournalFile));
  }
}

TEST_F(AttachScanTest, KillSentAttachIsDeletedWithoutMovingSent) {
  Write(2, Attach("C:\\FILES\\A.ZIP", kMsgKillSent));
  Scan(2);
  EXPECT_FALSE(InNetmail(2));
  EXPECT_TRUE(BadFiles().empty());
  EXPECT_FALSE(reporter_.Logged('*', "Moving Sent 2.msg"));
  EXPECT_FALSE(reporter_.Logged(':', " - "));
  EXPECT_EQ(Packet("out/00fa0065.hut").messages.size(), 1u);
}

// A request, and a message with both attributes, which counts as a
// request: the request file gets the names, no flow file is announced or
// written, and the packed message keeps its subject.
TEST_F(AttachScanTest, RequestsGoIntoTheRequestFile) {
  for (uint16_t attr : {uint16_t{kMsgFileRequest},
                        uint16_t{kMsgFileRequest | kMsgFileAttach}}) {
    SCOPED_TRACE(attr);
    ResetOutput();
    TestMsg m;
    m.attr = attr | kMsgKillSent | kMsgLocal;
    m.subject = "FILES  NEWS.ZIP";
    Write(2, m);
    Scan(2);
    EXPECT_EQ(OutboundFiles(), (std::vector<std::string>{"out/00fa0065.hut",
                                                         "out/00fa0065.req"}));
    EXPECT_EQ(t_.Read("out/00fa0065.req"), "FILES\r\nNEWS.ZIP\r\n");
    EXPECT_TRUE(reporter_.Logged('*', "F'req(ing) : FILES"));
    EXPECT_TRUE(reporter_.Shown(" F'req(ing) : NEWS.ZIP"));
    EXPECT_TRUE(reporter_.Shown(" Attr => Freq "));
    EXPECT_FALSE(reporter_.Shown(" Creating " + t_ / "out/00fa0065.hlo"));
    EXPECT_EQ(Packet("out/00fa0065.hut").messages.at(0).subject,
              "FILES  NEWS.ZIP");
  }
}

// Regression: a password ("!secret" after the name it opens) went into the
// request file as a line of its own, so the remote saw NODELIST requested
// without it and a request for "!secret"; and the log showed it in clear.
TEST_F(AttachScanTest, RequestPasswordStaysWithItsName) {
  const struct {
    const char* subject;
    const char* lines;
    std::vector<std::string> logged;
  } kCases[] = {
      {"FILES NODELIST !secret",
       "FILES\r\nNODELIST !secret\r\n",
       {"FILES", "NODELIST !********"}},
      {"A.ZIP !one  B.ZIP !two C.ZIP",
       "A.ZIP !one\r\nB.ZIP !two\r\nC.ZIP\r\n",
       {"A.ZIP !********", "B.ZIP !********", "C.ZIP"}},
      // No name before it: the line stands alone, as the subject has it.
      {"!lonely FILES", "!lonely\r\nFILES\r\n", {"!********", "FILES"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.subject);
    ResetOutput();
    TestMsg m;
    m.attr = kMsgFileRequest | kMsgKillSent | kMsgLocal;
    m.subject = c.subject;
    Write(2, m);
    Scan(2);
    EXPECT_EQ(t_.Read("out/00fa0065.req"), c.lines);
    std::vector<std::string> logged, shown;
    for (const auto& l : reporter_.log)
      if (l.text.rfind("F'req(ing) : ", 0) == 0)
        logged.push_back(l.text.substr(13));
    for (const auto& l : reporter_.status)
      if (l.rfind(" F'req(ing) : ", 0) == 0) shown.push_back(l.substr(14));
    EXPECT_EQ(logged, c.logged);
    EXPECT_EQ(shown, c.logged);
    // The message itself goes as written: the node it asks knows the
    // password.
    EXPECT_EQ(Packet("out/00fa0065.hut").messages.at(0).subject, c.subject);
  }
}

TEST_F(AttachScanTest, RequestInTransitRequestsNothing) {
  TestMsg m;
  m.orig = {2, 240, 5, 0};
  m.attr = kMsgFileRequest | kMsgKillSent;
  m.subject = "HUGE.ISO";
  Write(2, m);
  Scan(2);
  EXPECT_EQ(OutboundFiles(), std::vector<std::string>{"out/00fa0065.hut"});
  EXPECT_TRUE(reporter_.Logged(
      '!', "File request 2.msg in transit, nothing requested"));
  EXPECT_EQ(Packet("out/00fa0065.hut").messages.at(0).subject, "HUGE.ISO");
}

TEST_F(AttachScanTest, LinesJoinAnExistingFlowFile) {
  t_.MakeDir("out");
  // Written by another program, without a line end after its last line.
  t_.Write("out/00fa0065.hlo", "^/fido/out/old.pkt");
  Write(2, Attach("/files/A.ZIP", kMsgKillSent, "TFS"));
  Scan(2);
  EXPECT_EQ(t_.Read("out/00fa0065.hlo"),
            "^/fido/out/old.pkt\r\n#/files/A.ZIP\r\n");
  EXPECT_TRUE(reporter_.Logged('*', "Updating " + t_ / "out/00fa0065.hlo"));
}

// Regression: a flow file of a DOS program, ending in Ctrl-Z, gets its new
// lines before the Ctrl-Z, where every reader stops; taken back, it was
// cut at its old size, which kept the start of the new line ("^" or
// "^/fi", a name the mailer would send) and lost the Ctrl-Z. Taken back
// now (the bad copy that the same commit writes fails), it is exactly as
// it was; committed, the lines are before the first Ctrl-Z.
TEST_F(AttachScanTest, FlowFileEndingInCtrlZIsPutBackWhole) {
  const struct {
    const char* what;
    std::string before;
    std::string after;
  } kCases[] = {
      {"one Ctrl-Z", "^/x/old.pkt\r\n\x1a",
       "^/x/old.pkt\r\n#/files/A.ZIP\r\n\x1a"},
      {"padded to its record", "^/x/old.pkt\r\n" + std::string(20, '\x1a'),
       "^/x/old.pkt\r\n#/files/A.ZIP\r\n" + std::string(20, '\x1a')},
      {"last line without its end", "^/x/old.pkt\x1a",
       "^/x/old.pkt\r\n#/files/A.ZIP\r\n\x1a"},
  };
  fs_.other_device_under = t_ / "bad/";
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    ResetOutput();
    t_.MakeDir("out");
    t_.Write("out/00fa0065.hlo", c.before);
    TestMsg m = Attach("/files/A.ZIP", 0, "TFS");
    Write(2, m);
    fs_.full_under = t_ / "bad/";
    EXPECT_THROW(Scan(2), RunError);
    EXPECT_EQ(t_.Read("out/00fa0065.hlo"), c.before);
    EXPECT_EQ(t_.Read("netmail/2.msg"), TestMsgBytes(m));
    fs_.full_under.clear();
    EXPECT_TRUE(SettleAsNextRun());
    Scan(2);
    EXPECT_EQ(t_.Read("out/00fa0065.hlo"), c.after);
    EXPECT_FALSE(InNetmail(2));
    EXPECT_EQ(BadFiles(), std::vector<std::string>{"1.msg"});
  }
  fs_.other_device_under.clear();
}

TEST_F(AttachScanTest, RoutedAttachGoesToTheViaNode) {
  Table({TestRoute("2:250/0.0", {"2:250/*.*"}, "FLOWPW")});
  Write(2, Attach("/files/A.ZIP", kMsgKillSent, "KFS"));
  Write(3, Attach("/files/B.ZIP", kMsgKillSent | kMsgCrash));
  Scan(2);
  Scan(3);
  EXPECT_EQ(OutboundFiles(),
            (std::vector<std::string>{"out/00fa0000.hlo", "out/00fa0000.hut",
                                      "out/00fa0065.clo", "out/00fa0065.cut"}));
  EXPECT_EQ(t_.Read("out/00fa0000.hlo"), "^/files/A.ZIP\r\n");
  EXPECT_EQ(Packet("out/00fa0000.hut").password, "FLOWPW");
  EXPECT_EQ(Packet("out/00fa0065.cut").password, "");
  EXPECT_FALSE(AnyLineHolds("FLOWPW"));
}

TEST_F(AttachScanTest, BusyNodeIsLeftForTheNextRun) {
  t_.MakeDir("out");
  const std::string flag = t_.Write("out/00fa0065.bsy", "77 qico\n");
  t_.SetTime("out/00fa0065.bsy", static_cast<long>(clock_.NowSeconds()));
  TestMsg m = Attach("C:\\FILES\\A.ZIP", 0, "KFS");
  Write(2, m);
  Scan(2);
  EXPECT_TRUE(reporter_.Logged('!', BusyNodeText(flag, "netmail 2.msg")));
  EXPECT_EQ(OutboundFiles(), std::vector<std::string>{"out/00fa0065.bsy"});
  EXPECT_EQ(t_.Read("netmail/2.msg"), TestMsgBytes(m));
  EXPECT_TRUE(BadFiles().empty());
  EXPECT_FALSE(std::filesystem::exists(t_ / kJournalFile));
}

// A bad/sent copy that cannot be written fails the commit before anything
// of the attach is left on the disk: neither flow lines nor a packet, so
// that the next run lists the files once.
TEST_F(AttachScanTest, FailedBadCopyLeavesTheAttach) {
  ctx_.setup.BadNetmailDir = t_ / "bad/";
  fs_.full_under = t_ / "bad/";
  TestMsg m = Attach("C:\\FILES\\A.ZIP", 0, "KFS");
  Write(2, m);
  EXPECT_THROW(Scan(2), RunError);
  EXPECT_EQ(t_.Read("netmail/2.msg"), TestMsgBytes(m));
  EXPECT_TRUE(OutboundFiles().empty())
      << testing::PrintToString(OutboundFiles());
  EXPECT_TRUE(BadFiles().empty());
  fs_.full_under.clear();
  EXPECT_TRUE(SettleAsNextRun());
  Scan(2);
  EXPECT_EQ(t_.Read("out/00fa0065.hlo"), "^" + t_ / "C:/FILES/A.ZIP\r\n");
  EXPECT_EQ(Packet("out/00fa0065.hut").messages.size(), 1u);
  EXPECT_EQ(t_.Read("bad/1.msg"), TestMsgBytes(m));
  EXPECT_FALSE(InNetmail(2));
}

TEST_F(AttachScanTest, RewrittenSubject) {
  t_.MakeDir("Files");
  t_.Write("Files/Report.TXT", "r");
  const struct {
    std::string subject, want;
  } kCases[] = {
      {t_ / "files/report.txt", "Report.TXT"},
      {"C:\\A\\B\\C.ZIP  D.ZIP", "C.ZIP D.ZIP"},
      {"", ""},
      {"   ", ""},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(RewrittenSubject(fs_, c.subject), c.want) << c.subject;
}

}  // namespace
}  // namespace postlark
