#include "nodelist/compiler.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "nodelist/nodelist_test_util.h"
#include "platform/fault_file_system.h"
#include "platform/run_error.h"
#include "platform/test_data.h"

namespace postlark {
namespace {

using testing_util::RecordsOf;
using testing_util::NodelistSettings;
using testing_util::ScratchDir;
using testing_util::TestRun;
using testing_util::TextsOf;

using Texts = std::vector<std::string>;


// Compiles `text` as one nodelist file into a fresh index; the records as
// address texts.
struct Compiled {
  CompiledFile result;
  Texts records;
};
Compiled CompileText(std::string_view text, int main_zone = 0) {
  ScratchDir d;
  TestRun run;
  d.Write("NODELIST.001", text);
  Compiled c;
  c.result = CompileNodelistFile(run.fs, run.screen, d / "NODELIST.001",
                                 d / "NODELIST.PLD", true, main_zone);
  c.records = TextsOf(d.Read("NODELIST.PLD"));
  return c;
}

// One line of each kind a nodelist holds, each with its record.
constexpr const char* kEightLines =
    "Zone,2,Europe,Belgium,Ward,32-3-4480880,9600,CM\r\n"
    ",5,Zone_Gate,Place,Sysop,32-1,9600,XA\r\n"
    "Region,24,Germany,Place,Sysop,49-1,9600,CM\r\n"
    ",1,Node,Place,Sysop,49-2,9600\r\n"
    "Host,241,Net_241,Place,Sysop,49-3,9600\r\n"
    ",1,Node,Place,Sysop,49-4,9600\r\n"
    "Hub,100,Hub,Place,Sysop,49-5,9600\r\n"
    "Pvt,7,Private,Place,Sysop,-Unpublished-,9600\r\n";
const Texts kEightRecords = {"2:2/0",   "2:2/5",   "2:24/0",    "2:24/1",
                             "2:241/0", "2:241/1", "2:241/100", "2:241/7"};

TEST(CompileNodelistFile, EightKindsOfLine) {
  Compiled c = CompileText(kEightLines);
  EXPECT_EQ(c.records, kEightRecords);
  EXPECT_EQ(c.result.nodes, 8u);
  EXPECT_TRUE(c.result.opened);
  EXPECT_EQ(c.result.read_error, 0);
}

TEST(CompileNodelistFile, SpellingsOfTheSameList) {
  const struct {
    const char* what;
    const char* text;
  } kCases[] = {
      {"comments between the lines",
       ";A header\r\nZone,2,E\r\n;S comment\r\n,5,Z\r\nRegion,24,G\r\n"
       ";\r\n,1,N\r\nHost,241,N\r\n,1,N\r\nHub,100,H\r\n;E end\r\nPvt,7,P\r\n"},
      {"lower-case keywords",
       "zone,2,E\r\n,5,Z\r\nregion,24,G\r\n,1,N\r\nhost,241,N\r\n,1,N\r\n"
       "hub,100,H\r\npvt,7,P\r\n"},
      {"Host and Pvt without a trailing comma",
       "ZONE,2,E\r\n,5\r\nREGION,24\r\n,1\r\nHost,241\r\n,1\r\nHUB,100\r\n"
       "Pvt,7\r\n"},
      {"LF only", "Zone,2\n,5\nRegion,24\n,1\nHost,241\n,1\nHub,100\nPvt,7\n"},
      {"CR only", "Zone,2\r,5\rRegion,24\r,1\rHost,241\r,1\rHub,100\rPvt,7"},
      {"mixed ends and empty lines",
       "Zone,2\r\n\r\n,5\n\nRegion,24\r,1\n\rHost,241\r\n\n,1\r\r\nHub,100\n"
       "Pvt,7"},
      {"Ctrl-Z ends the file",
       "Zone,2\r\n,5\r\nRegion,24\r\n,1\r\nHost,241\r\n,1\r\nHub,100\r\n"
       "Pvt,7\x1A\r\n,8,after_the_end\r\n"},
  };
  for (const auto& c : kCases) {
    Compiled got = CompileText(c.text);
    EXPECT_EQ(got.records, kEightRecords) << c.what;
    EXPECT_EQ(got.result.nodes, 8u) << c.what;
  }
}

// The file is read in blocks of 64 KiB: every line end, a CR LF cut
// between its two bytes, a line longer than the 255 characters kept of
// it and the Ctrl-Z, each at the end of the first block and across it,
// read as they do within a block.
TEST(CompileNodelistFile, LinesAcrossTheEndOfAReadBlock) {
  const std::string tail =
      "Zone,2\r\n,5\nRegion,24\r,1\r\n\r\nHost,241,N\r\n"
      ",1\r\nHub,100," +
      std::string(300, 'L') + "\r\nPvt,7\x1A\r\n,8\r\n";
  constexpr size_t kBlock = 65536;
  for (size_t k = 0; k <= tail.size(); ++k) {
    // A comment line that leaves the tail's first k bytes in the block.
    std::string text = ";" + std::string(kBlock - k - 3, 'c') + "\r\n" + tail;
    Compiled c = CompileText(text);
    ASSERT_EQ(c.records, kEightRecords) << "tail at " << kBlock - k;
  }
}

TEST(CompileNodelistFile, RecordBytes) {
  ScratchDir d;
  TestRun run;
  d.Write("NET.001", "Zone,2\r\nHost,241\r\nPvt,7\r\n");
  CompileNodelistFile(run.fs, run.screen, d / "NET.001", d / "NODELIST.PLD",
                      true);
  std::string bytes = d.Read("NODELIST.PLD");
  ASSERT_EQ(bytes.size(), 18u);
  EXPECT_EQ(bytes.substr(12), std::string("\x02\x00\xF1\x00\x07\x00", 6));
}

// A regional segment (no Zone line of its own) landed in zone 0, where
// tracking found none of its nodes.
TEST(CompileNodelistFile, SegmentWithoutZoneLineCompilesInTheMainZone) {
  Compiled c =
      CompileText("Region,24,G\r\n,1,N\r\nHost,241,N\r\n,7,N\r\n", 2);
  EXPECT_EQ(c.records, (Texts{"2:24/0", "2:24/1", "2:241/0", "2:241/7"}));
  EXPECT_TRUE(c.result.main_zone_used);
  // A Zone line later in the file starts its own zone from there on.
  c = CompileText("Host,241\r\n,7\r\nZone,3\r\n,1\r\n", 2);
  EXPECT_EQ(c.records, (Texts{"2:241/0", "2:241/7", "3:3/0", "3:3/1"}));
  EXPECT_TRUE(c.result.main_zone_used);
  // Only comments before the Zone line: every node has its zone.
  c = CompileText(";A comment\r\nZone,3\r\n,1\r\n", 2);
  EXPECT_EQ(c.records, (Texts{"3:3/0", "3:3/1"}));
  EXPECT_FALSE(c.result.main_zone_used);
}

TEST(CompileNodelistFile, FirstTrueTruncatesFalseAppends) {
  ScratchDir d;
  TestRun run;
  d.Write("A.001", "Zone,1\r\n,5\r\n");
  d.Write("B.001", "Zone,2\r\n,6\r\n");
  d.Write("NODELIST.PLD", std::string(60, 'x'));
  CompileNodelistFile(run.fs, run.screen, d / "A.001", d / "NODELIST.PLD",
                      true);
  CompileNodelistFile(run.fs, run.screen, d / "B.001", d / "NODELIST.PLD",
                      false);
  EXPECT_EQ(TextsOf(d.Read("NODELIST.PLD")),
            (Texts{"1:1/0", "1:1/5", "2:2/0", "2:2/6"}));
}

// Regression: only the first Zone line of a file was taken, so a world
// nodelist filed every node of zones 2 to 6 under zone 1.
TEST(CompileNodelistFile, EveryZoneLineStartsItsZone) {
  Compiled c = CompileText(
      "Zone,1,NA\r\n,3,ZC\r\nRegion,10\r\nHost,100\r\n,1\r\n"
      "Zone,2,EU\r\n,4,ZC\r\nHost,241\r\n,7\r\n"
      "Zone,3,AU\r\nRegion,50\r\n,2\r\n");
  EXPECT_EQ(c.records, (Texts{"1:1/0", "1:1/3", "1:10/0", "1:100/0", "1:100/1",
                              "2:2/0", "2:2/4", "2:241/0", "2:241/7", "3:3/0",
                              "3:50/0", "3:50/2"}));
}

// Regression: Hold and Down lines, and lines of any other first field,
// were written as a copy of the previous node's record, so the node they
// name was unlisted and the previous one listed twice.
TEST(CompileNodelistFile, HoldAndDownAreNodesOtherKeywordsAreNot) {
  Compiled c = CompileText(
      "Zone,2\r\nHost,241\r\n,1\r\nHold,2,H\r\nDown,3,D\r\nhold,4\r\n"
      "Point,9,P\r\n Hub,5\r\nHubx,6\r\n,7\r\n");
  EXPECT_EQ(c.records, (Texts{"2:2/0", "2:241/0", "2:241/1", "2:241/2",
                              "2:241/3", "2:241/4", "2:241/7"}));
  EXPECT_EQ(c.result.nodes, 7u);
}

// Regression: the entries under a Boss line (a pointlist, alone or after a
// nodelist) were indexed as nodes of the last net, so "Boss,2:241/1" then
// ",7" listed the node 2:241/7. Points are never indexed; the next Zone,
// Region or Host line lists nodes again.
TEST(CompileNodelistFile, PointsUnderBossAreNotNodes) {
  Compiled c = CompileText(
      "Zone,2\r\nHost,241\r\n,1\r\nBoss,2:241/1\r\n,7,P\r\nPvt,8,P\r\n"
      "Hold,9\r\nboss,2:5020/5\r\nHub,10\r\nHost,242\r\n,7\r\n"
      "Boss,2:242/7\r\n,1\r\nZone,3\r\n,4\r\nBoss,3:3/4\r\n,2\r\n"
      "Region,30\r\nHub,5\r\n");
  EXPECT_EQ(c.records, (Texts{"2:2/0", "2:241/0", "2:241/1", "2:242/0",
                              "2:242/7", "3:3/0", "3:3/4", "3:30/0",
                              "3:30/5"}));
  EXPECT_EQ(c.result.nodes, 9u);

  // The real Boss-format pointlist of one node: nothing to index, and no
  // word of a missing Zone line.
  ScratchDir d;
  TestRun run;
  std::string source = TestDataFile("nodelist/pointlist-r48/R48PNT");
  ASSERT_TRUE(run.fs.FileExists(source));
  CompiledFile r = CompileNodelistFile(run.fs, run.screen, source,
                                       d / "NODELIST.PLD", true, 2);
  EXPECT_EQ(r.nodes, 0u);
  EXPECT_FALSE(r.main_zone_used);
  EXPECT_EQ(d.Read("NODELIST.PLD"), "");
}

TEST(CompileNodelistFile, OddFieldsDoNoHarm) {
  const std::string kLines[] = {
      "Zone,2",
      "Host,241",
      ",x7,letters",                        // not a number: 0
      ",,empty",                            // empty: 0
      ", 8,leading_blank",                  // leading blanks are skipped
      ",9 ,trailing_blank",                 // not a number: 0
      ",70000",                             // low 16 bits: 4464
      ",-2",                                // kept as -2
      ",1" + std::string(30, '0'),          // 10^30 modulo 65536: 0
      ",12," + std::string(300, 'L'),       // a long line keeps its fields
      std::string("\x00\xFF\x01,\x80", 5),  // binary first field: no node
      ",\x01\x02",                          // a binary number field: 0
      "Host,24:1/5",                        // separators inside a field: net 0
      ",3",
      ",10",
  };
  std::string text;
  for (const std::string& line : kLines) text += line + "\r\n";
  Compiled c = CompileText(text);
  EXPECT_EQ(c.records,
            (Texts{"2:2/0", "2:241/0", "2:241/0", "2:241/0", "2:241/8",
                   "2:241/0", "2:241/4464", "2:241/-2", "2:241/0", "2:241/12",
                   "2:241/0", "2:0/0", "2:0/0", "2:0/0"}));
  EXPECT_EQ(c.result.nodes, c.records.size());
}

TEST(CompileNodelistFile, LongLineIsCutAt255) {
  // The number field starts at character 252 and runs past the cut: only
  // its first four digits stay.
  std::string line = "," + std::string(250, ' ') + "1234567\r\n";
  Compiled c = CompileText("Zone,2\r\nHost,5\r\n" + line + ",6\r\n");
  EXPECT_EQ(c.records, (Texts{"2:2/0", "2:5/0", "2:5/1234", "2:5/6"}));
}

// Regression: the node counter was 16 bits wide and showed a negative
// total past 32767 lines.
TEST(CompileNodelistFile, CounterDoesNotOverflow) {
  std::string text = "Zone,1\r\nHost,1\r\n";
  for (int i = 1; i <= 70000; ++i) text += ",1\r\n";
  ScratchDir d;
  TestRun run;
  d.Write("BIG.001", text);
  CompiledFile r = CompileNodelistFile(run.fs, run.screen, d / "BIG.001",
                                       d / "NODELIST.PLD", true);
  EXPECT_EQ(r.nodes, 70002u);
  EXPECT_EQ(d.Read("NODELIST.PLD").size(), 70002u * 6);
  bool shown = false;
  for (int row = 7; row <= 14; ++row)
    if (run.screen.RowText(row).find("Total nodes compiled : 70002") !=
        std::string::npos)
      shown = true;
  EXPECT_TRUE(shown);
}

TEST(ParseNodelistLine, ResultsAndState) {
  TestRun run;
  NodelistState s;
  EXPECT_EQ(ParseNodelistLine("Zone,2,x", s, run.screen), "2:2/0");
  EXPECT_TRUE(s.ZoneTaken);
  EXPECT_FALSE(s.NetSeen);
  EXPECT_EQ(ParseNodelistLine("Host,241", s, run.screen), "2:241/0");
  EXPECT_TRUE(s.NetSeen);
  EXPECT_FALSE(s.NetLinePending);
  EXPECT_EQ(ParseNodelistLine(",7,x", s, run.screen), "2:241/7");
  EXPECT_EQ(ParseNodelistLine("Junk,8", s, run.screen), std::nullopt);
  EXPECT_EQ(ParseNodelistLine("", s, run.screen), std::nullopt);
  EXPECT_EQ(s.NodeText, "7");
  EXPECT_EQ(ParseNodelistLine("Zone,3", s, run.screen), "3:3/0");
  EXPECT_EQ(ParseNodelistLine("Pvt,9", s, run.screen), "3:3/9");
}

TEST(RecordOfAddressText, Parts) {
  const struct {
    const char* text;
    NodeRecord want;
  } kCases[] = {
      {"2:241/7", {2, 241, 7}}, {":24/0", {0, 24, 0}},
      {"2:2/", {2, 2, 0}},      {"1:65535/32768", {1, -1, -32768}},
      {"2:x/ 5", {2, 0, 5}},    {"1/2:3", {0, 0, 0}},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(RecordOfAddressText(c.text), c.want) << c.text;
}

// --- Screen presentation --------------------------------------------------

TEST(CompileNodelistFile, StatusWindowPicture) {
  ScratchDir d;
  TestRun run;
  d.Write("NL.001", "Zone,2\r\nHost,241\r\n,1\r\nZone,3\r\n,4\r\n");
  std::string source = d / "NL.001";
  CompileNodelistFile(run.fs, run.screen, source, d / "NODELIST.PLD", true);
  const Screen& s = run.screen;
  // Window row 1 (screen row 7): the marker and the Compiling line.
  EXPECT_EQ(s.At(3, 7).ch, 254);
  EXPECT_EQ(s.At(3, 7).attr, Attr(kLightRed, kBlack));
  EXPECT_EQ(s.TextAt(5, 7, 10), "Compiling ");
  EXPECT_EQ(s.At(5, 7).attr, Attr(kLightCyan, kBlack));
  // Window row 2: the progress row at window column 5 (screen column 7),
  // showing the last zone with nothing left of the Host display before it.
  EXPECT_EQ(s.At(7, 8).ch, 240);
  EXPECT_EQ(s.At(8, 8).ch, 16);
  EXPECT_EQ(s.At(7, 8).attr, Attr(kLightRed, kBlack));
  EXPECT_EQ(s.TextAt(10, 8, 69), "Zone 3" + std::string(63, ' '));
  EXPECT_EQ(s.At(10, 8).attr, Attr(kLightCyan, kBlack));
  // Window row 3: the total, then an empty line; green for what follows.
  EXPECT_EQ(s.At(3, 9).ch, 254);
  EXPECT_EQ(s.TextAt(5, 9, 24), "Total nodes compiled : 5");
  EXPECT_EQ(s.WindowY(), 5);
  EXPECT_EQ(s.TextAttr(), Attr(kGreen, kBlack));
}

TEST(CompileNodelistFile, ProgressShowsRegionAndHost) {
  TestRun run;
  run.screen.Fill(1, 1, 80, 25, '#', 7);
  NodelistState s;
  s.ProgressRow = 2;
  ParseNodelistLine("Zone,2", s, run.screen);
  ParseNodelistLine("Region,24", s, run.screen);
  EXPECT_EQ(run.screen.TextAt(10, 8, 21), "Region 2:24/*        ");
  ParseNodelistLine("Host,2410", s, run.screen);
  EXPECT_EQ(run.screen.TextAt(10, 8, 25), "Host 2:2410/*            ");
  // A field longer than the row is cut at the window's edge.
  ParseNodelistLine("Host," + std::string(100, '7'), s, run.screen);
  EXPECT_EQ(run.screen.At(78, 8).ch, '7');
  EXPECT_EQ(run.screen.At(79, 8).ch, '#');  // outside the window
  EXPECT_EQ(run.screen.RowText(9), std::string(80, '#'));
}

// Headless, the completed window lines are echoed: the output must read
// as plain lines, without the progress row or screen-only characters.
TEST(CompileNodelistFile, HeadlessOutputReadsWell) {
  ScratchDir d;
  HostFileSystem fs;
  HeadlessBackend backend;
  char* out = nullptr;
  size_t out_size = 0;
  std::FILE* echo = open_memstream(&out, &out_size);
  {
    Screen screen(backend, echo);
    screen.SetWindow(3, 7, 78, 14);
    d.Write("NL.001", "Zone,2\r\nRegion,24\r\nHost,241\r\n,1\r\n");
    CompileNodelistFile(fs, screen, d / "NL.001", d / "NODELIST.PLD", true);
  }
  std::fclose(echo);
  std::string text(out, out_size);
  std::free(out);
  EXPECT_EQ(text, "Compiling " + (d / "NL.001") +
                      "\nTotal nodes compiled : 4\n");
}

// --- Newest file of a segment --------------------------------------------

constexpr long kOld = 850000000, kNew = 852000000;

TEST(NewestNodelistFile, NewestByTimeOthersWarned) {
  const struct {
    long t120, t127;
    const char* want;
    const char* warned;
  } kCases[] = {
      {kOld, kNew, "NODELIST.127", "NODELIST.120"},
      {kNew, kOld, "NODELIST.120", "NODELIST.127"},
      // Of two of the same age the higher day number is the newer.
      {kNew, kNew, "NODELIST.127", "NODELIST.120"},
  };
  for (const auto& c : kCases) {
    ScratchDir d;
    TestRun run;
    d.Write("NODELIST.120", "");
    d.Write("NODELIST.127", "");
    d.Write("NODELIST.ZIP", "");
    d.Write("NODELIST.A27", "");
    d.Write("NODELIST", "");
    d.SetTime("NODELIST.120", c.t120);
    d.SetTime("NODELIST.127", c.t127);
    d.SetTime("NODELIST.ZIP", kNew + 100);
    d.SetTime("NODELIST.A27", kNew + 100);
    EXPECT_EQ(NewestNodelistFile(run.fs, run.reporter, d.dir() + "NODELIST"),
              c.want);
    std::string warning =
        "Please delete " + d.dir() + c.warned + "... it's old!";
    EXPECT_EQ(run.reporter.log, (std::vector<LoggedLine>{{'!', warning}}))
        << c.want;
    EXPECT_EQ(run.reporter.status, std::vector<std::string>{" " + warning});
  }
}

// Regression: of two lists whose times fall in the same two-second step of
// a DOS time (unpacked together), the first in folder order, the lower day
// number, was compiled: NODELIST.355 won over NODELIST.362.
TEST(NewestNodelistFile, SameDosTimeGoesToTheHigherDay) {
  const struct {
    const char* name;
    long time;
  } kFiles[] = {
      {"NODELIST.355", kNew + 1},  // kNew is even: the same DOS time
      {"NODELIST.362", kNew},
      {"NODELIST.400", kOld},  // older by its time, whatever its number
  };
  ScratchDir d;
  TestRun run;
  for (const auto& f : kFiles) {
    d.Write(f.name, "");
    d.SetTime(f.name, f.time);
  }
  EXPECT_EQ(NewestNodelistFile(run.fs, run.reporter, d.dir() + "NODELIST"),
            "NODELIST.362");
  std::multiset<std::string> warned;
  for (const auto& l : run.reporter.log) warned.insert(l.text);
  auto old = [&d](const char* name) {
    return "Please delete " + d.dir() + name + "... it's old!";
  };
  EXPECT_EQ(warned, (std::multiset<std::string>{old("NODELIST.355"),
                                                old("NODELIST.400")}));
}

TEST(NewestNodelistFile, EveryOlderFileNamedOnce) {
  ScratchDir d;
  TestRun run;
  const char* kNames[] = {"NET2.001", "NET2.005", "NET2.010", "NET2.099"};
  long t = kOld;
  for (const char* n : kNames) {
    d.Write(n, "");
    d.SetTime(n, t);
    t += 1000;
  }
  d.SetTime("NET2.010", kNew);  // the newest is in the middle
  d.Write(".NET2.500", "");     // hidden
  EXPECT_EQ(NewestNodelistFile(run.fs, run.reporter, d.dir() + "NET2"),
            "NET2.010");
  std::multiset<std::string> warned;
  for (const auto& l : run.reporter.log) warned.insert(l.text);
  EXPECT_EQ(warned, (std::multiset<std::string>{
                        "Please delete " + d.dir() + "NET2.001... it's old!",
                        "Please delete " + d.dir() + "NET2.005... it's old!",
                        "Please delete " + d.dir() + "NET2.099... it's old!"}));
}

TEST(NewestNodelistFile, NoneFound) {
  ScratchDir d;
  TestRun run;
  d.Write("NODELIST.ZIP", "");
  EXPECT_EQ(NewestNodelistFile(run.fs, run.reporter, d.dir() + "NODELIST"), "");
  EXPECT_EQ(NewestNodelistFile(run.fs, run.reporter, d.dir() + "OTHER"), "");
  EXPECT_TRUE(run.reporter.log.empty());
}

// --- The whole operation --------------------------------------------------

struct CompileRun {
  ScratchDir d;
  TestRun run;
  explicit CompileRun(std::initializer_list<const char*> segments) {
    run.settings.NodelistDir = d.dir();
    size_t k = 0;
    for (const char* s : segments) run.settings.NodelistSegments[k++] = s;
  }
  CompileSummary Compile() { return run.Compile(); }
  Texts Index() { return TextsOf(d.Read("NODELIST.PLD")); }
  std::string Missing(const char* segment, bool log) {
    return (d.dir() + segment) +
           (log ? " does not exist... Please update Configuration file!"
                : " does not exist... Please update Configuration!");
  }
};

TEST(CompileNodelists, SegmentsInOrderIntoOneIndex) {
  CompileRun c({"NODELIST", "NET2", "", "ZONE3"});
  c.d.Write("NODELIST.120", "Zone,1\r\n,1\r\n");
  c.d.Write("NODELIST.127", "Zone,1\r\n,2\r\n");
  c.d.SetTime("NODELIST.120", kOld);
  c.d.SetTime("NODELIST.127", kNew);
  c.d.Write("NET2.005", "Zone,2\r\nHost,241\r\n");
  c.d.Write("ZONE3.300", "Zone,3\r\n");
  c.Compile();
  EXPECT_EQ(c.Index(), (Texts{"1:1/0", "1:1/2", "2:2/0", "2:241/0", "3:3/0"}));
  std::string dir = c.d.dir();
  EXPECT_EQ(c.run.reporter.log,
            (std::vector<LoggedLine>{{'!', "Please delete " + c.d.dir() +
                                               "NODELIST.120... it's old!"},
                                     {'#', "Compiling " + dir + "NODELIST.127"},
                                     {'#', "Compiling " + dir + "NET2.005"},
                                     {'#', "Compiling " + dir + "ZONE3.300"}}));
  // Nothing but the index and its date file is left beside the segments.
  EXPECT_EQ(c.d.Names(), (Texts{"NET2.005", "NODEDATE.PLD", "NODELIST.120",
                                "NODELIST.127", "NODELIST.PLD", "ZONE3.300"}));
}

TEST(CompileNodelists, SegmentsWithoutZoneLineAreSaidOnce) {
  CompileRun c({"NET241", "NODELIST", "NET242"});
  c.run.settings.MainZone = 2;
  c.d.Write("NET241.001", "Host,241\r\n,1\r\n,2\r\n");
  c.d.Write("NODELIST.001", "Zone,1\r\n,1\r\n");
  c.d.Write("NET242.001", "Host,242\r\n,1\r\n");
  c.Compile();
  EXPECT_EQ(c.Index(), (Texts{"2:241/0", "2:241/1", "2:241/2", "1:1/0",
                              "1:1/1", "2:242/0", "2:242/1"}));
  std::string dir = c.d.dir();
  const std::string kNote = " has no Zone line... compiled in MainZone 2";
  EXPECT_EQ(c.run.reporter.log,
            (std::vector<LoggedLine>{{'#', "Compiling " + dir + "NET241.001"},
                                     {'#', dir + "NET241.001" + kNote},
                                     {'#', "Compiling " + dir + "NODELIST.001"},
                                     {'#', "Compiling " + dir + "NET242.001"},
                                     {'#', dir + "NET242.001" + kNote}}));
  EXPECT_TRUE(c.run.reporter.Shown(" " + dir + "NET241.001" + kNote));
}

TEST(CompileNodelists, MissingFirstSegmentSecondCreatesIndexAnew) {
  CompileRun c({"NODELIST", "NET2"});
  c.d.Write("NODELIST.PLD", std::string("\x09\x00\x09\x00\x09\x00", 6));
  c.d.Write("NET2.005", "Zone,2\r\n,5\r\n");
  c.Compile();
  EXPECT_EQ(c.Index(), (Texts{"2:2/0", "2:2/5"}));
  EXPECT_TRUE(c.run.reporter.Logged('!', c.Missing("NODELIST", true)));
  EXPECT_TRUE(c.run.reporter.Shown(" " + c.Missing("NODELIST", false)));
}

TEST(CompileNodelists, NoSegmentFoundKeepsTheOldIndex) {
  CompileRun c({"NODELIST", "", "NET2"});
  std::string old("\x09\x00\x09\x00\x09\x00", 6);
  c.d.Write("NODELIST.PLD", old);
  c.d.Write("NODELIST.ZIP", "Zone,1\r\n");
  CompileSummary got = c.Compile();
  EXPECT_EQ(c.d.Read("NODELIST.PLD"), old);
  const std::string kept = "No nodelist segment compiled... " + c.d.dir() +
                           "NODELIST.PLD left as it was, please check!";
  EXPECT_EQ(c.run.reporter.log,
            (std::vector<LoggedLine>{{'!', c.Missing("NODELIST", true)},
                                     {'!', c.Missing("NET2", true)},
                                     {'!', kept}}));
  EXPECT_EQ(c.run.reporter.status,
            (std::vector<std::string>{" " + c.Missing("NODELIST", false),
                                      " " + c.Missing("NET2", false),
                                      " " + kept}));
  EXPECT_EQ(got.configured, 2);
  EXPECT_EQ(got.failed, 2);
  EXPECT_FALSE(got.index_written);
}

// Nothing configured: nothing to compile, and that is said.
TEST(CompileNodelists, NoSegmentConfigured) {
  CompileRun c({"", ""});
  CompileSummary got = c.Compile();
  EXPECT_EQ(c.run.reporter.log,
            (std::vector<LoggedLine>{
                {'!', "No nodelist segment configured... no " + c.d.dir() +
                          "NODELIST.PLD made, please check!"}}));
  EXPECT_EQ(got.configured, 0);
  EXPECT_FALSE(got.index_written);
  EXPECT_TRUE(c.d.Names().empty());
}

// Files of a segment that hold no node: an archive not unpacked, the
// real Boss-format pointlist (points are never in the index), comments
// only, nothing at all.
std::vector<std::pair<std::string, std::string>> NodelessFiles() {
  const char kZipBytes[] =
      "PK\x03\x04\x14\x00\x00\x00\x08\x00NODELIST.001\x8b\xc3";
  std::ifstream in(TestDataFile("nodelist/pointlist-r48/R48PNT"),
                   std::ios::binary);
  std::string pointlist((std::istreambuf_iterator<char>(in)),
                        std::istreambuf_iterator<char>());
  EXPECT_FALSE(pointlist.empty()) << "test data missing: R48PNT";
  return {{"zip", std::string(kZipBytes, sizeof kZipBytes - 1)},
          {"pointlist", pointlist},
          {"comments", ";A list\r\n;S of nothing\r\n\x1a"},
          {"empty", ""}};
}

// Regression: a segment that held no node (a pointlist, an archive not
// unpacked) threw the whole new index away: without an earlier index
// /TRACK refused to run, with one the stale index stayed and mail from
// nodes of the new list bounced as unlisted. The index is made of the
// other segments, whether the empty one comes first or last.
TEST(CompileNodelists, SegmentWithoutNodesIsSkipped) {
  for (const auto& [what, bytes] : NodelessFiles()) {
    for (bool empty_first : {true, false}) {
      for (bool old_there : {true, false}) {
        SCOPED_TRACE(what + (empty_first ? ", first" : ", last") +
                     (old_there ? ", an old index" : ", no old index"));
        CompileRun c({"NODELIST", "NET2"});
        if (empty_first) c.run.settings.NodelistSegments = {"NET2", "NODELIST"};
        if (old_there) c.d.Write("NODELIST.PLD", std::string(12, 'x'));
        c.d.Write("NODELIST.001", "Zone,1\r\n,1\r\n");
        c.d.Write("NET2.001", bytes);
        CompileSummary got = c.Compile();
        EXPECT_EQ(c.Index(), (Texts{"1:1/0", "1:1/1"}));
        std::string text = c.d.dir() +
                           "NET2.001 holds no node... segment skipped, "
                           "please check!";
        EXPECT_TRUE(c.run.reporter.Logged('!', text));
        EXPECT_TRUE(c.run.reporter.Shown(" " + text));
        EXPECT_EQ(got.configured, 2);
        EXPECT_EQ(got.failed, 1);
        EXPECT_TRUE(got.index_written);
        EXPECT_EQ(c.d.Names(), (Texts{"NET2.001", "NODEDATE.PLD",
                                      "NODELIST.001", "NODELIST.PLD"}));
      }
    }
  }
}

// No segment holds a node: an index without any would have tracking bounce
// every message in transit. The old one stays, or none is made, so that
// /TRACK refuses to start.
TEST(CompileNodelists, NoSegmentWithNodesKeepsTheOldIndex) {
  for (bool old_there : {true, false}) {
    SCOPED_TRACE(old_there);
    CompileRun c({"NODELIST", "R48PNT", "NET2"});
    std::string old("\x09\x00\x09\x00\x09\x00", 6);
    if (old_there) c.d.Write("NODELIST.PLD", old);
    auto files = NodelessFiles();
    c.d.Write("NODELIST.001", files[0].second);
    c.d.Write("R48PNT.048", files[1].second);
    CompileSummary got = c.Compile();
    std::string index = c.d.dir() + "NODELIST.PLD";
    std::string last =
        "No nodelist segment compiled... " +
        (old_there ? index + " left as it was" : "no " + index + " made") +
        ", please check!";
    ASSERT_FALSE(c.run.reporter.log.empty());
    EXPECT_EQ(c.run.reporter.log.back(), (LoggedLine{'!', last}));
    EXPECT_EQ(c.run.reporter.status.back(), " " + last);
    EXPECT_EQ(got.failed, 3);
    EXPECT_FALSE(got.index_written);
    if (old_there) {
      EXPECT_EQ(c.d.Read("NODELIST.PLD"), old);
      EXPECT_EQ(c.d.Names(),
                (Texts{"NODELIST.001", "NODELIST.PLD", "R48PNT.048"}));
    } else {
      EXPECT_EQ(c.d.Names(), (Texts{"NODELIST.001", "R48PNT.048"}));
    }
  }
}

// Beside the index goes the date of the newest list that gave it nodes:
// a nodeless segment and one that could not be read do not date it. A
// segment's list older than 30 days is named, whether it gave nodes or
// not, by its date line or else its file time.
TEST(CompileNodelists, DateFileAndOldSegments) {
  CompileRun c({"OLD", "NEW", "POINTS", "NOLINE", "GONE"});
  c.run.settings.Today = {1997, 1, 30};
  c.d.Write("OLD.362",
            ";A FidoNet Nodelist for Friday, December 27, 1996 -- Day number "
            "362 : 21696\r\nZone,1\r\n,1\r\n");
  c.d.Write("NEW.003",
            ";A FidoNet Nodelist for Friday, January 3, 1997 -- Day number "
            "003 : 02616\r\nZone,2\r\n");
  // Newer than the others, and holding no node.
  c.d.Write("POINTS.029",
            ";A Pointlist for Wednesday, January 29, 1997\r\n"
            "Boss,2:4800/42\r\n,1\r\n");
  c.d.Write("NOLINE.001", "Host,250\r\n,101\r\n");
  c.d.SetTime("NOLINE.001", 851688000);  // 1996-12-27 12:00 UTC
  c.Compile();
  EXPECT_EQ(c.d.Read("NODEDATE.PLD"), "1997-01-03 NEW.003\r\n");
  std::string dir = c.d.dir();
  std::vector<std::string> old;
  for (const auto& l : c.run.reporter.log)
    if (l.mark == '!' && l.text.starts_with("Nodelist ")) old.push_back(l.text);
  EXPECT_EQ(old, (Texts{"Nodelist " + dir +
                            "OLD.362 of 27 Dec 1996 is 34 days old... please "
                            "update it!",
                        "Nodelist " + dir +
                            "NOLINE.001 of 27 Dec 1996 (file time) is 34 days "
                            "old... please update it!"}));
  EXPECT_TRUE(c.run.reporter.Shown(" " + old[0]));
  // Its line comes with the segment's own lines, after its compile.
  auto at = std::find(c.run.reporter.log.begin(), c.run.reporter.log.end(),
                      LoggedLine{'!', old[0]});
  ASSERT_NE(at, c.run.reporter.log.begin());
  EXPECT_EQ(*(at - 1), (LoggedLine{'#', "Compiling " + dir + "OLD.362"}));
}

// A compile that makes no index leaves the date file of the old one.
TEST(CompileNodelists, OldIndexKeepsItsDateFile) {
  CompileRun c({"NODELIST"});
  c.d.Write("NODELIST.PLD", std::string(6, '\0'));
  c.d.Write("NODEDATE.PLD", "1996-12-27 NODELIST.362\r\n");
  c.d.Write("NODELIST.001", ";A Friday, January 3, 1997\r\n;nothing\r\n");
  c.Compile();
  EXPECT_EQ(c.d.Read("NODEDATE.PLD"), "1996-12-27 NODELIST.362\r\n");
  EXPECT_EQ(c.d.Names(),
            (Texts{"NODEDATE.PLD", "NODELIST.001", "NODELIST.PLD"}));
}

TEST(CompileNodelists, MissingDirectoryIsCreatedHeadless) {
  ScratchDir d;
  HostFileSystem fs;
  FixedClock clock{LocalTime{}};
  RecordingReporter reporter;
  HeadlessBackend backend;
  Screen screen(backend);
  NodelistSettings settings;
  settings.NodelistDir = d.dir() + "nodelist/";
  settings.NodelistSegments[0] = "NODELIST";
  settings.Compile(fs, screen, reporter);
  EXPECT_TRUE(d.Has("nodelist"));
  EXPECT_TRUE(reporter.Logged(
      '!', (d.dir() + "nodelist/NODELIST") +
               " does not exist... Please update Configuration file!"));
}

// A FileSystem that refuses chosen operations, over the host one.
class RefusingFileSystem : public HostFileSystem {
 public:
  // Opens of a path ending in `open_refused` fail with error 5.
  std::string open_refused;
  // Reads of a path ending in `read_fails` fail after `read_after` bytes.
  std::string read_fails;
  size_t read_after = 0;
  // Writes to a file whose name starts with "." fail with error 101 (the
  // disk is full while the new index is written).
  bool disk_full = false;

  std::unique_ptr<FileHandle> Open(std::string_view path, OpenMode mode,
                                   unsigned perms) override {
    if (!open_refused.empty() && path.ends_with(open_refused))
      throw RunError(kAccessDenied, std::string(path));
    auto inner = HostFileSystem::Open(path, mode, perms);
    bool fail_reads = !read_fails.empty() && path.ends_with(read_fails);
    bool fail_writes = disk_full && BaseName(path).starts_with(".");
    if (!fail_reads && !fail_writes) return inner;
    return std::make_unique<Handle>(std::move(inner), fail_reads, read_after,
                                    fail_writes);
  }

 private:
  class Handle : public FileHandle {
   public:
    Handle(std::unique_ptr<FileHandle> inner, bool fail_reads, size_t after,
           bool fail_writes)
        : inner_(std::move(inner)),
          fail_reads_(fail_reads),
          left_(after),
          fail_writes_(fail_writes) {}
    size_t Read(void* buf, size_t n) override {
      if (fail_reads_ && left_ == 0) throw RunError(kDiskReadError, path());
      size_t got = inner_->Read(buf, fail_reads_ ? std::min(n, left_) : n);
      left_ -= std::min(left_, got);
      return got;
    }
    void Write(std::string_view data) override {
      if (fail_writes_) throw RunError(kDiskWriteError, path());
      inner_->Write(data);
    }
    void Seek(int64_t offset) override { inner_->Seek(offset); }
    int64_t Size() override { return inner_->Size(); }
    void Close() override { inner_->Close(); }
    const std::string& path() const override { return inner_->path(); }

   private:
    std::unique_ptr<FileHandle> inner_;
    bool fail_reads_;
    size_t left_;
    bool fail_writes_;
  };
};

struct RefusingRun {
  ScratchDir d;
  RefusingFileSystem fs;
  FixedClock clock{LocalTime{}};
  RecordingReporter reporter;
  ScriptedBackend backend;
  Screen screen{backend};
  NodelistSettings settings;
  RefusingRun() {
    screen.SetWindow(3, 7, 78, 14);
    settings.NodelistDir = d.dir();
    settings.NodelistSegments[0] = "ONE";
    settings.NodelistSegments[1] = "TWO";
    settings.NodelistSegments[2] = "THREE";
    d.Write("ONE.001", "Zone,1\r\n,1\r\n");
    d.Write("TWO.001", "Zone,2\r\n,2\r\n,3\r\n");
    d.Write("THREE.001", "Zone,3\r\n,3\r\n");
  }
};

TEST(CompileNodelists, UnreadableSegmentIsReportedOthersGoOn) {
  RefusingRun r;
  r.fs.open_refused = "TWO.001";
  CompileSummary got = r.settings.Compile(r.fs, r.screen, r.reporter);
  EXPECT_EQ(TextsOf(r.d.Read("NODELIST.PLD")),
            (Texts{"1:1/0", "1:1/1", "3:3/0", "3:3/3"}));
  EXPECT_EQ(got.failed, 1);
  EXPECT_TRUE(got.index_written);
  std::string text = "Unable to read " + r.d.dir() +
                     "TWO.001 (error 5)... segment skipped!";
  EXPECT_TRUE(r.reporter.Logged('!', text));
  EXPECT_TRUE(r.reporter.Shown(" " + text));
  EXPECT_FALSE(
      r.reporter.Logged('#', "Compiling " + r.d.dir() + "TWO.001"));
}

TEST(CompileNodelists, UnreadableFirstSegmentDoesNotHideTheRest) {
  RefusingRun r;
  r.fs.open_refused = "ONE.001";
  r.d.Write("NODELIST.PLD", std::string(12, 'x'));
  r.settings.Compile(r.fs, r.screen, r.reporter);
  // The second segment creates the index anew.
  EXPECT_EQ(TextsOf(r.d.Read("NODELIST.PLD")),
            (Texts{"2:2/0", "2:2/2", "2:2/3", "3:3/0", "3:3/3"}));
}

TEST(CompileNodelists, ReadErrorKeepsWhatWasRead) {
  RefusingRun r;
  r.fs.read_fails = "TWO.001";
  r.fs.read_after = 12;  // "Zone,2\r\n,2\r\n"
  CompileSummary got = r.settings.Compile(r.fs, r.screen, r.reporter);
  EXPECT_EQ(TextsOf(r.d.Read("NODELIST.PLD")),
            (Texts{"1:1/0", "1:1/1", "2:2/0", "2:2/2", "3:3/0", "3:3/3"}));
  EXPECT_EQ(got.failed, 1);
  EXPECT_TRUE(r.reporter.Logged(
      '!', "Unable to read " + r.d.dir() +
               "TWO.001 (error 100)... 2 nodes compiled, please check!"));
}

TEST(CompileNodelists, NoSegmentReadableKeepsTheOldIndex) {
  RefusingRun r;
  r.settings.NodelistSegments = {"ONE", "TWO"};
  r.fs.open_refused = ".001";
  std::string old(12, 'x');
  r.d.Write("NODELIST.PLD", old);
  CompileSummary got = r.settings.Compile(r.fs, r.screen, r.reporter);
  EXPECT_EQ(r.d.Read("NODELIST.PLD"), old);
  EXPECT_EQ(got.failed, 2);
  EXPECT_FALSE(got.index_written);
  EXPECT_TRUE(r.reporter.Logged(
      '!', "No nodelist segment compiled... " + r.d.dir() +
               "NODELIST.PLD left as it was, please check!"));
}

// The new index is on the disk before it replaces the old one: when the
// disk cannot take it, the old one stays and nothing is left beside it.
TEST(CompileNodelists, FailedSyncLeavesTheOldIndex) {
  RefusingRun r;
  HostFileSystem host;
  FaultFileSystem fs(host);
  fs.Fail(FaultFileSystem::Call::kSync, 2, kDiskWriteError);
  std::string old(12, 'x');
  r.d.Write("NODELIST.PLD", old);
  try {
    r.settings.Compile(fs, r.screen, r.reporter);
    ADD_FAILURE() << "a failed sync must end the run";
  } catch (const RunError& e) {
    EXPECT_EQ(e.dos_error, kDiskWriteError);
  }
  EXPECT_EQ(r.d.Read("NODELIST.PLD"), old);
  EXPECT_EQ(r.d.Names(),
            (Texts{"NODELIST.PLD", "ONE.001", "THREE.001", "TWO.001"}));
}

TEST(CompileNodelists, FailedWriteLeavesTheOldIndex) {
  RefusingRun r;
  r.fs.disk_full = true;
  std::string old(12, 'x');
  r.d.Write("NODELIST.PLD", old);
  try {
    r.settings.Compile(r.fs, r.screen, r.reporter);
    ADD_FAILURE() << "a full disk must end the run";
  } catch (const RunError& e) {
    EXPECT_EQ(e.dos_error, kDiskWriteError);
  }
  EXPECT_EQ(r.d.Read("NODELIST.PLD"), old);
  EXPECT_EQ(r.d.Names(),
            (Texts{"NODELIST.PLD", "ONE.001", "THREE.001", "TWO.001"}));
}

// --- Real nodelists --------------------------------------------------------

TEST(CompileNodelistFile, RealWorldLists) {
  const struct {
    const char* file;
    uint32_t total;
    std::map<int, int> per_zone;
    size_t distinct;
  } kCases[] = {
      {"fidonet-1997/nodelist.362",
       33699,
       {{1, 12274}, {2, 18216}, {3, 1023}, {4, 765}, {5, 137}, {6, 1284}},
       33699},
      // LF only, with a Ctrl-Z at the end.
      {"fidonet-1997/nodelist.003",
       33583,
       {{1, 12159}, {2, 18216}, {3, 1022}, {4, 765}, {5, 137}, {6, 1284}},
       33583},
      // Zones in the order 2, 1, 3, 4.
      {"fidonet-2014/NODELIST.122",
       2687,
       {{1, 481}, {2, 2146}, {3, 30}, {4, 30}},
       2687},
      // Lines longer than the standard's 157 characters.
      {"fidonet-2025/nodelist.txt",
       1198,
       {{1, 366}, {2, 762}, {3, 32}, {4, 38}},
       1198},
      // Region,1337 under Zone,1337: the same address twice.
      {"tqwnet-2026/tqwnet.233", 167, {{1337, 167}}, 166},
  };
  for (const auto& c : kCases) {
    ScratchDir d;
    TestRun run;
    std::string source = TestDataFile(std::string("nodelist/") + c.file);
    ASSERT_TRUE(run.fs.FileExists(source)) << "test data missing: " << c.file;
    CompiledFile r = CompileNodelistFile(run.fs, run.screen, source,
                                         d / "NODELIST.PLD", true);
    EXPECT_EQ(r.read_error, 0) << c.file;
    EXPECT_EQ(r.nodes, c.total) << c.file;
    std::vector<NodeRecord> records = RecordsOf(d.Read("NODELIST.PLD"));
    EXPECT_EQ(records.size(), c.total) << c.file;
    std::map<int, int> per_zone;
    std::set<std::string> distinct;
    for (const NodeRecord& n : records) {
      ++per_zone[n.zone];
      distinct.insert(testing_util::Text(n));
    }
    EXPECT_EQ(per_zone, c.per_zone) << c.file;
    EXPECT_EQ(distinct.size(), c.distinct) << c.file;
  }
}

TEST(CompileNodelistFile, RealListInLineOrder) {
  ScratchDir d;
  TestRun run;
  std::string source = TestDataFile("nodelist/fidonet-1997/nodelist.362");
  ASSERT_FALSE(source.empty());
  CompileNodelistFile(run.fs, run.screen, source, d / "NODELIST.PLD", true);
  Texts all = TextsOf(d.Read("NODELIST.PLD"));
  ASSERT_EQ(all.size(), 33699u);
  // The first entries of zone 1 (zone gates under the Zone line), and the
  // coordinator of zone 2 right after the last entry of zone 1.
  EXPECT_EQ(Texts(all.begin(), all.begin() + 3),
            (Texts{"1:1/0", "1:1/1", "1:1/2"}));
  EXPECT_EQ(all[12274], "2:2/0");
  EXPECT_EQ(all[12273], "1:3828/95");
}

}  // namespace
}  // namespace postlark
