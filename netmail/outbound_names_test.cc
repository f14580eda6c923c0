#include "netmail/outbound_names.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "msgbase/address.h"
#include "platform/host_file_system.h"
#include "platform/run_error.h"
#include "platform/temp_dir.h"
#include "support/text.h"

namespace postlark {
namespace {

// The log as "<mark> <text>" lines, readable when a test fails.
std::vector<std::string> LogOf(const RecordingReporter& r) {
  std::vector<std::string> out;
  for (const auto& l : r.log)
    out.push_back(std::string(1, l.mark) + " " + l.text);
  return out;
}

// The path relative to the temp folder, for readable expectations.
std::string Rel(const TempDir& t, const std::string& path) {
  std::string prefix = t.path() + "/";
  return path.rfind(prefix, 0) == 0 ? path.substr(prefix.size()) : path;
}

TEST(OutboundName, FilesByZonePointAndFlavour) {
  struct Case {
    const char* target;
    bool crash, imm, dir;
    const char* packet;
    const char* flow;
    const char* request;
    const char* busy;
  };
  const Case kCases[] = {
      {"2:250/101.0", false, false, false, "out/00fa0065.hut",
       "out/00fa0065.hlo", "out/00fa0065.req", "out/00fa0065.bsy"},
      {"1:250/101.0", false, false, false, "out.001/00fa0065.hut",
       "out.001/00fa0065.hlo", "out.001/00fa0065.req", "out.001/00fa0065.bsy"},
      {"2:250/101.7", false, false, false, "out/00fa0065.pnt/00000007.hut",
       "out/00fa0065.pnt/00000007.hlo", "out/00fa0065.pnt/00000007.req",
       "out/00fa0065.pnt/00000007.bsy"},
      // All three of crash, IMM and DIR send a point's mail to its node.
      {"2:250/101.7", true, true, true, "out/00fa0065.cut", "out/00fa0065.clo",
       "out/00fa0065.req", "out/00fa0065.bsy"},
      {"2:250/101.7", true, false, true, "out/00fa0065.pnt/00000007.cut",
       "out/00fa0065.pnt/00000007.clo", "out/00fa0065.pnt/00000007.req",
       "out/00fa0065.pnt/00000007.bsy"},
      {"2:250/101.0", false, false, true, "out/00fa0065.dut",
       "out/00fa0065.dlo", "out/00fa0065.req", "out/00fa0065.bsy"},
      {"2:250/101.0", true, false, true, "out/00fa0065.cut", "out/00fa0065.clo",
       "out/00fa0065.req", "out/00fa0065.bsy"},
      {"2:250/101.0", false, true, false, "out/00fa0065.cut",
       "out/00fa0065.clo", "out/00fa0065.req", "out/00fa0065.bsy"},
      {"2:65535/0.0", false, false, false, "out/ffff0000.hut",
       "out/ffff0000.hlo", "out/ffff0000.req", "out/ffff0000.bsy"},
      {"4095:1/2.0", false, false, false, "out.fff/00010002.hut",
       "out.fff/00010002.hlo", "out.fff/00010002.req", "out.fff/00010002.bsy"},
      // Zones above 4095 take all four hex digits.
      {"4096:1/2.0", false, false, false, "out.1000/00010002.hut",
       "out.1000/00010002.hlo", "out.1000/00010002.req",
       "out.1000/00010002.bsy"},
      {"65535:1/2.3", false, false, false, "out.ffff/00010002.pnt/00000003.hut",
       "out.ffff/00010002.pnt/00000003.hlo",
       "out.ffff/00010002.pnt/00000003.req",
       "out.ffff/00010002.pnt/00000003.bsy"},
  };
  for (const auto& c : kCases) {
    TempDir t;
    HostFileSystem fs;
    OutboundPaths p = OutboundNames(
        fs, t / "out/", 2, ParseFullAddress(c.target), c.crash, c.imm, c.dir);
    SCOPED_TRACE(std::string(c.target) + " crash " + NumberText(c.crash) +
                 " imm " + NumberText(c.imm) + " dir " + NumberText(c.dir));
    EXPECT_EQ(Rel(t, p.packet), c.packet);
    EXPECT_EQ(Rel(t, p.flow), c.flow);
    EXPECT_EQ(Rel(t, p.request), c.request);
    EXPECT_EQ(Rel(t, p.busy_flag), c.busy);
    // The folder the files go in exists now; the files do not.
    EXPECT_TRUE(fs.IsDirectory(DirName(p.packet)));
    EXPECT_FALSE(fs.Exists(p.packet));
  }
}

TEST(OutboundName, MakesRootZoneAndPointFolders) {
  TempDir t;
  HostFileSystem fs;
  OutboundNames(fs, t / "out/", 2, {1, 250, 101, 7}, false, false, false);
  EXPECT_TRUE(fs.IsDirectory(t / "out"));
  EXPECT_TRUE(fs.IsDirectory(t / "out.001"));
  EXPECT_TRUE(fs.IsDirectory(t / "out.001/00fa0065.pnt"));
}

TEST(OutboundName, ExistingNamesOfAnyCaseAreUsedAsOnDisk) {
  TempDir t;
  t.MakeDir("out");
  t.Write("OUT.001/00FA0065.PNT/00000007.HUT", "x");
  t.Write("out/00FA0065.CLO", "");
  HostFileSystem fs;
  OutboundPaths p =
      OutboundNames(fs, t / "out/", 2, {1, 250, 101, 7}, false, false, false);
  EXPECT_EQ(Rel(t, p.packet), "OUT.001/00FA0065.PNT/00000007.HUT");
  // A new file in an existing folder: the folder as on disk, the name in
  // lower case.
  EXPECT_EQ(Rel(t, p.flow), "OUT.001/00FA0065.PNT/00000007.hlo");
  // No second zone or point folder in lower case was made.
  EXPECT_FALSE(std::filesystem::exists(t / "out.001"));
  EXPECT_FALSE(std::filesystem::exists(t / "OUT.001/00fa0065.pnt"));
  OutboundPaths q =
      OutboundNames(fs, t / "out/", 2, {2, 250, 101, 0}, true, false, false);
  EXPECT_EQ(Rel(t, q.flow), "out/00FA0065.CLO");
  EXPECT_EQ(Rel(t, q.packet), "out/00fa0065.cut");
}

// The names say which of the node's files were there when they were looked
// up (in any case, a link too): the commit checks only what was there.
TEST(OutboundName, NamesSayWhatWasThere) {
  TempDir t;
  t.MakeDir("out");
  t.Write("out/00FA0065.HUT", "x");
  t.Write("out/00fa0065.req", "FILES\r\n");
  std::filesystem::create_symlink(t / "nowhere", t / "out/00fa0066.hlo");
  HostFileSystem fs;
  OutboundPaths p =
      OutboundNames(fs, t / "out/", 2, {2, 250, 101, 0}, false, false, false);
  EXPECT_TRUE(p.packet_there);
  EXPECT_FALSE(p.flow_there);
  EXPECT_TRUE(p.request_there);
  OutboundPaths q =
      OutboundNames(fs, t / "out/", 2, {2, 250, 102, 0}, false, false, false);
  EXPECT_FALSE(q.packet_there);
  EXPECT_TRUE(q.flow_there);  // a link that leads nowhere is there
  EXPECT_FALSE(q.request_there);
}

TEST(OutboundName, DirectoryTextKeepsItsCase) {
  TempDir t;
  HostFileSystem fs;
  // Configured with DOS separators and capitals: the separators become "/",
  // the letters stay, the names made here are lower case.
  std::string root = t.path() + "\\FD\\OUT\\";
  t.MakeDir("FD");
  OutboundPaths p =
      OutboundNames(fs, root, 2, {2, 250, 101, 0}, false, false, false);
  EXPECT_EQ(p.packet, t / "FD/OUT/00fa0065.hut");
  OutboundPaths z =
      OutboundNames(fs, root, 2, {3, 250, 101, 0}, false, false, false);
  EXPECT_EQ(z.packet, t / "FD/OUT.003/00fa0065.hut");
  EXPECT_TRUE(fs.IsDirectory(t / "FD/OUT.003"));
}

// A configured outbound with a doubled or trailing separator or a "."
// part put other zones' mail into a hidden folder inside the root
// ("out/.003", "out/..003"), where no mailer looks.
TEST(OutboundName, ZoneFoldersLieBesideTheRootHoweverItIsWritten) {
  for (const char* root : {"out", "out/", "out//", "out/.", "out/./",
                           "./out", "out\\", "out/./."}) {
    SCOPED_TRACE(root);
    TempDir t;
    HostFileSystem fs;
    std::string configured = t.path() + "/" + root;
    EXPECT_EQ(ZoneDirectoryPath(configured, 3), t / "out.003");
    OutboundPaths z =
        OutboundNames(fs, configured, 2, {3, 250, 101, 0}, false, false, false);
    EXPECT_EQ(DirName(z.packet), t / "out.003");
    EXPECT_TRUE(fs.IsDirectory(t / "out.003"));
    EXPECT_FALSE(std::filesystem::exists(t / "out/.003"));
    EXPECT_FALSE(std::filesystem::exists(t / "out/..003"));
  }
}

TEST(PlainFolderPath, DropsDotPartsAndSpareSeparators) {
  const std::pair<const char*, const char*> kCases[] = {
      {"/fido/out", "/fido/out"},   {"/fido/out/", "/fido/out"},
      {"/fido//out//", "/fido/out"}, {"/fido/out/.", "/fido/out"},
      {"/fido/./out/./", "/fido/out"}, {"\\fido\\out\\", "/fido/out"},
      {"out/", "out"},              {"./out", "out"},
      {"/fido/../out/", "/fido/../out"}, {"/", "/"},
      {"//", "/"},                  {"./", "."},
  };
  for (const auto& [in, out] : kCases)
    EXPECT_EQ(PlainFolderPath(in), out) << in;
}

TEST(OutboundName, AnnounceSaysCreatingOrUpdating) {
  TempDir t;
  HostFileSystem fs;
  RecordingReporter r;
  AnnounceOutboundFile(fs, r, t / "a.hut");
  t.Write("a.hut", "");
  AnnounceOutboundFile(fs, r, t / "a.hut");
  EXPECT_EQ(r.status, (std::vector<std::string>{" Creating " + t / "a.hut",
                                                " Updating " + t / "a.hut"}));
  EXPECT_EQ(LogOf(r), (std::vector<std::string>{"* Creating " + t / "a.hut",
                                                "* Updating " + t / "a.hut"}));
}

TEST(FlowFile, AppendFlowLineLogsAndAppends) {
  TempDir t;
  HostFileSystem fs;
  RecordingReporter r;
  std::string flow = t / "00fa0065.hlo";
  AppendFlowLine(fs, r, flow, "^/out/00fa0065.mo1");
  AppendFlowLine(fs, r, flow, "#/files/b.zip");
  EXPECT_EQ(t.Read("00fa0065.hlo"), "^/out/00fa0065.mo1\r\n#/files/b.zip\r\n");
  EXPECT_EQ(LogOf(r)[0], "+ Appending ^/out/00fa0065.mo1 to " + flow);
  EXPECT_TRUE(r.status.empty());
}

// A flow file whose last line has no line end (as another program may
// leave it) must not have the new line glued onto that line.
TEST(FlowFile, AppendAfterALastLineWithoutEnd) {
  TempDir t;
  HostFileSystem fs;
  t.Write("a.hlo", "/files/a.zip");
  AppendOutboundLines(fs, t / "a.hlo", {"^/out/x.mo0", "b"});
  EXPECT_EQ(t.Read("a.hlo"), "/files/a.zip\r\n^/out/x.mo0\r\nb\r\n");
  t.Write("b.hlo", "/files/a.zip\n");
  AppendOutboundLines(fs, t / "b.hlo", {"c"});
  EXPECT_EQ(t.Read("b.hlo"), "/files/a.zip\nc\r\n");
}

// Regression: lines were appended after a final Ctrl-Z, where every
// reader stops; the next /RECOVER did not see them and appended them again.
TEST(FlowFile, AppendBeforeAFinalCtrlZ) {
  const struct {
    std::string before, after;
  } kCases[] = {
      {"^/out/a.mo0\r\n\x1a", "^/out/a.mo0\r\nb\r\n\x1a"},
      {"^/out/a.mo0\n\x1a", "^/out/a.mo0\nb\r\n\x1a"},
      {"^/out/a.mo0\x1a", "^/out/a.mo0\r\nb\r\n\x1a"},
      {"\x1a", "b\r\n\x1a"},
      {"^/out/a.mo0\r\n\x1a\r\n\x1a", "^/out/a.mo0\r\nb\r\n\x1a\r\n\x1a"},
  };
  for (const auto& c : kCases) {
    TempDir t;
    HostFileSystem fs;
    t.Write("a.hlo", c.before);
    AppendOutboundLines(fs, t / "a.hlo", {"b"});
    EXPECT_EQ(t.Read("a.hlo"), c.after) << c.before;
    std::vector<std::string> read = ReadFlowLines(fs, t / "a.hlo");
    EXPECT_TRUE(!read.empty() && read.back() == "b") << c.before;
  }
}

TEST(FlowFile, RemoveMarkedLine) {
  TempDir t;
  HostFileSystem fs;
  RecordingReporter r;
  std::string flow =
      t.Write("00fa0065.hlo", "^/out/a.mo0\r\n^/out/b.mo0\r\n/files/c.zip\r\n");
  RemoveFlowLines(fs, r, flow, {false, true, false});
  EXPECT_EQ(t.Read("00fa0065.hlo"), "^/out/a.mo0\r\n/files/c.zip\r\n");
  EXPECT_EQ(LogOf(r),
            (std::vector<std::string>{"- Removing b.mo0 from " + flow}));
  EXPECT_EQ(r.status,
            (std::vector<std::string>{" Removing b.mo0 from 00fa0065.hlo"}));
}

TEST(FlowFile, ShortLinesKeepTheirPlaceAndTakeNoMark) {
  TempDir t;
  HostFileSystem fs;
  RecordingReporter r;
  // LF ends from a Unix tool, an empty line, a three-character line and a
  // DOS path: the marks count only the examined lines.
  std::string flow = t.Write(
      "a.clo", "^/out/a.mo0\n\nabc\n^C:\\FD\\OUT\\B.MO0\n/files/c.zip\n\x1a");
  RemoveFlowLines(fs, r, flow, {true, true});
  EXPECT_EQ(t.Read("a.clo"), "\r\nabc\r\n/files/c.zip\r\n");
  EXPECT_EQ(LogOf(r),
            (std::vector<std::string>{"- Removing a.mo0 from " + flow,
                                      "- Removing B.MO0 from " + flow}));
}

TEST(FlowFile, ManyLongLinesAndNoLimitOnMarks) {
  TempDir t;
  HostFileSystem fs;
  RecordingReporter r;
  std::string data, want;
  std::vector<bool> marks;
  for (int i = 0; i < 250; ++i) {
    std::string line = "^/out/" + std::string(300, 'x') + NumberText(i);
    data += line + "\r\n";
    marks.push_back(i % 100 == 99);  // lines 100, 200
    if (i % 100 != 99) want += line + "\r\n";
  }
  std::string flow = t.Write("a.hlo", data);
  RemoveFlowLines(fs, r, flow, marks);
  EXPECT_EQ(t.Read("a.hlo"), want);
  EXPECT_EQ(r.log.size(), 2u);
  EXPECT_EQ(r.log[1].text,
            "Removing " + std::string(300, 'x') + "199 from " + flow);
}

TEST(FlowFile, LinesBeyondTheMarksStayAndEmptyResultStays) {
  TempDir t;
  HostFileSystem fs;
  RecordingReporter r;
  std::string flow = t.Write("a.hlo", "^/out/a.mo0\r\n^/out/b.mo0\r\n");
  RemoveFlowLines(fs, r, flow, {true});
  EXPECT_EQ(t.Read("a.hlo"), "^/out/b.mo0\r\n");
  RemoveFlowLines(fs, r, flow, {true});
  EXPECT_TRUE(fs.FileExists(flow));
  EXPECT_EQ(t.Read("a.hlo"), "");
  // Nothing but the flow file is left in the folder.
  EXPECT_EQ(fs.Find(t / "*", kAttrAny).size(), 1u);
}

TEST(FlowFile, RemoveFromMissingFileFails) {
  TempDir t;
  HostFileSystem fs;
  RecordingReporter r;
  EXPECT_THROW(RemoveFlowLines(fs, r, t / "none.hlo", {true}), RunError);
}

}  // namespace
}  // namespace postlark
