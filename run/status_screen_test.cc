/*
 * Draws the title box, the screens and the progress bar on test backends and compares the
 * resulting cells with expected rows of text and of attribute letters. PresentedBackend adds a
 * copy of what was last shown, so a test can tell a drawn cell from a presented one. The headless
 * tests pass temporary files and read them back to see which stream got which lines. The expected
 * strings count columns exactly, so moving or rewording something on a screen means recounting
 * them here.
 */
#include "run/status_screen.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "screen/screen.h"
#include "screen/terminal_backend.h"

namespace postlark {
namespace {

// Keeps the cells of the last Present, to check that changes are shown.
class PresentedBackend : public ScriptedBackend {
 public:
  // The base class runs first so that its own record of the call is kept. The copy is rebuilt from
  // nothing each time, row by row, in the order CellsOf uses; the two vectors can then be compared
  // directly.
  void Present(const Screen& s) override {
    ScriptedBackend::Present(s);
    last.clear();
    for (int r = 1; r <= kScreenHeight; ++r)
      for (int c = 1; c <= kScreenWidth; ++c) last.push_back(s.At(c, r));
  }
  std::vector<Cell> last;
};

// Equal to PresentedBackend::last only when nothing was changed after the last Present, so the
// comparison at the end of a test fails if a drawing function forgets to show its work.
std::vector<Cell> CellsOf(const Screen& s) {
  std::vector<Cell> cells;
  for (int r = 1; r <= kScreenHeight; ++r)
    for (int c = 1; c <= kScreenWidth; ++c) cells.push_back(s.At(c, r));
  return cells;
}

// A row as it shows, in UTF-8, trailing blanks dropped.
std::string Shown(const Screen& s, int row) {
  std::string out;
  for (int c = 1; c <= kScreenWidth; ++c) {
    char32_t u = Cp437ToUnicode(s.At(c, row).ch);
    // One, two or three bytes are enough, since code page 437 has no character above U+FFFF. For
    // example "─" is U+2500 and becomes E2 94 80. A shown row can therefore be longer in bytes
    // than in columns.
    if (u < 0x80) {
      out += static_cast<char>(u);
    } else if (u < 0x800) {
      out += static_cast<char>(0xC0 | (u >> 6));
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (u >> 12));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// A row's attributes, one letter a cell through `legend`; "?" for others.
std::string Attrs(const Screen& s, int row, const std::map<int, char>& legend) {
  // Nothing is trimmed here, unlike in Shown: the result has one letter for each of the 80
  // columns, and the pieces of an expected string must add up to 80.
  std::string out;
  for (int c = 1; c <= kScreenWidth; ++c) {
    auto it = legend.find(s.At(c, row).attr);
    out += it == legend.end() ? '?' : it->second;
  }
  return out;
}

// Repeats a whole string because the box and shade characters take three bytes in UTF-8, which the
// count-and-char constructor of std::string cannot repeat.
std::string Rep(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Rewinding makes it return everything written since the file was created, not just what came
// after an earlier call. It reads to the end, so the stream can be written again afterwards and
// new lines are appended.
std::string ReadAll(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string out;
  // An int, so that EOF stays distinct from a byte of value 255.
  int c;
  while ((c = std::fgetc(f)) != EOF) out += static_cast<char>(c);
  return out;
}

const std::string kBanner = " Postlark 1.05  (c) 1996 by wren taskel";
const std::string kSubtitle = " The Netmail Scanner/Packer/Tracker";

// Legend of the title box: frame 1 on 7, banner 0 on 7, subtitle 12 on 7.
const std::map<int, char> kTitleLegend = {
    {0x71, 'F'}, {0x70, 'b'}, {0x7C, 's'}, {0xF0, 'E'}, {0x07, '.'}};

// Row 3 is compared only up to the end of the subtitle, and its attributes are left to the caller,
// because the status screen writes the environment name further right on that row.
void ExpectTitle(const Screen& s) {
  EXPECT_EQ(Shown(s, 1), "╓" + Rep("─", 78) + "╖");
  // The 3 is the byte length of "║", so the prefix covers the frame and the whole banner.
  EXPECT_EQ(Shown(s, 2).substr(0, 3 + kBanner.size()), "║" + kBanner);
  EXPECT_EQ(Shown(s, 3).substr(0, 3 + kSubtitle.size()), "║" + kSubtitle);
  EXPECT_EQ(Shown(s, 4), "╙" + Rep("─", 78) + "╜");
  EXPECT_EQ(Attrs(s, 1, kTitleLegend), std::string(80, 'F'));
  EXPECT_EQ(Attrs(s, 2, kTitleLegend),
            "F" + std::string(39, 'b') + std::string(39, 'F') + "F");
  EXPECT_EQ(Attrs(s, 4, kTitleLegend), std::string(80, 'F'));
}

TEST(TitleBox, BannerAndSubtitleInTheGrowingBox) {
  PresentedBackend backend;
  Screen s(backend);
  DrawTitle(s);
  ExpectTitle(s);
  // The banner takes 39 columns, which leaves 39 blanks between it and the right frame: 1 + 39 +
  // 39 + 1 = 80.
  EXPECT_EQ(Shown(s, 2),
            "║" + kBanner + std::string(79 - 1 - kBanner.size(), ' ') + "║");
  EXPECT_EQ(Attrs(s, 3, kTitleLegend),
            "F" + std::string(35, 's') + std::string(43, 'F') + "F");
  EXPECT_EQ(Shown(s, 5), "");
  EXPECT_GE(backend.presents, 5);  // grown step by step
  EXPECT_EQ(backend.last, CellsOf(s));
}

TEST(StatusScreen, LayoutOfFramesBackgroundAndEnvironment) {
  PresentedBackend backend;
  Screen s(backend);
  // DrawStatusScreen fills rows 5 to 24 below the title but does not paint row 25, which the
  // picture below expects to be blank.
  s.Clear();
  DrawStatusScreen(s, "Linux 6.1");
  ExpectTitle(s);
  // Frame, 35 columns of subtitle and 3 blanks end at column 39, so the label starts at column 40.
  // It is 18 long, and 22 blanks remain before the frame.
  EXPECT_EQ(Shown(s, 3), "║" + kSubtitle + std::string(3, ' ') +
                             "Linux 6.1 Detected" + std::string(22, ' ') + "║");
  // 'E' is 0xF0: black on light grey (0x70) with the blink bit 0x80 set.
  EXPECT_EQ(Attrs(s, 3, kTitleLegend),
            "F" + std::string(35, 's') + std::string(3, 'F') +
                std::string(18, 'E') + std::string(22, 'F') + "F");

  // Each box row is 80 columns wide: one shaded cell, a frame character, 76 inner cells, a frame
  // character and one more shaded cell.
  const std::string shade = "░";
  const std::string box_top = shade + "╓" + Rep("─", 76) + "╖" + shade;
  const std::string box_side = shade + "║" + std::string(76, ' ') + "║" + shade;
  const std::string box_bottom = shade + "╙" + Rep("─", 76) + "╜" + shade;
  // clang-format off
  const std::string kPicture[] = {
      Rep(shade, 80),                                              // 5
      box_top,  box_side, box_side, box_side, box_side,            // 6-10
      box_side, box_side, box_side, box_side, box_bottom,          // 11-15
      Rep(shade, 80), Rep(shade, 80),                              // 16-17
      box_top,  box_side, box_side, box_bottom,                    // 18-21
      Rep(shade, 80), Rep(shade, 80), Rep("─", 80), "",            // 22-25
  };
  // clang-format on
  for (int r = 5; r <= 25; ++r)
    EXPECT_EQ(Shown(s, r), kPicture[r - 5]) << "row " << r;

  // Background 3 on 0, frames 14 on 0, rule 1 on 0; the inside of the
  // frames is black. No bar yet: only a scan pass draws it.
  const std::map<int, char> legend = {{0x03, 'b'}, {0x0E, 'f'}, {0x01, 'r'},
                                      {0x0B, 'w'}, {0x07, '.'}};
  EXPECT_EQ(Attrs(s, 5, legend), std::string(80, 'b'));
  EXPECT_EQ(Attrs(s, 6, legend), "b" + std::string(78, 'f') + "b");
  EXPECT_EQ(Attrs(s, 15, legend), "b" + std::string(78, 'f') + "b");
  // All 78 cells between the shaded edges have the frame's colour, because the blank inside of the
  // progress box keeps it until a bar is painted there.
  EXPECT_EQ(Attrs(s, 19, legend), "b" + std::string(78, 'f') + "b");
  EXPECT_EQ(Attrs(s, 20, legend), Attrs(s, 19, legend));
  EXPECT_EQ(Attrs(s, 24, legend), std::string(80, 'r'));
  // The high four bits of an attribute hold the background and the blink bit. An ASSERT stops at
  // the first wrong cell instead of reporting up to 608 of them.
  for (int r = 7; r <= 14; ++r)
    for (int c = 3; c <= 78; ++c)
      ASSERT_EQ(s.At(c, r).attr >> 4, kBlack) << c << "," << r;
  EXPECT_EQ(backend.last, CellsOf(s));
}

TEST(StatusScreen, StatusLinesGoToTheBottomOfTheWindow) {
  ScriptedBackend backend;
  Screen s(backend);
  s.Clear();
  DrawStatusScreen(s, "Linux 6.1");
  // Window coordinates count from the window's own corner, so (1,8) here is column 3, row 14 of
  // the screen.
  EXPECT_EQ(s.WindowX(), 1);
  EXPECT_EQ(s.WindowY(), 8);  // after the ten empty lines
  EXPECT_EQ(s.TextAttr(), Attr(kLightCyan, kBlack));
  // Each line is written on the bottom row and its line end then scrolls the window up by one.
  // After two lines the first stands on row 12, the second on row 13, and row 14 is blank again;
  // the frame on row 15 must not move.
  s.WriteLn(" 10:00:00 Starting up Postlark 1.05");
  s.WriteLn(" 10:00:00 MainZone is 2:*");
  EXPECT_EQ(Shown(s, 12), "░║ 10:00:00 Starting up Postlark 1.05" +
                              std::string(41, ' ') + "║░");
  EXPECT_EQ(Shown(s, 13),
            "░║ 10:00:00 MainZone is 2:*" + std::string(51, ' ') + "║░");
  EXPECT_EQ(Shown(s, 14), "░║" + std::string(76, ' ') + "║░");
  EXPECT_EQ(Shown(s, 15), "░╙" + Rep("─", 76) + "╜░");
  EXPECT_EQ(s.At(3, 13).attr, 0x0B);
}

TEST(StatusScreen, HeadlessDrawsTheCellsAndEchoesNoEmptyLines) {
  HeadlessBackend backend;
  std::FILE* echo = std::tmpfile();
  ASSERT_NE(echo, nullptr);
  Screen s(backend, echo);
  // Writes ten empty lines into the window before the one real line; the echo must hold only the
  // latter.
  DrawStatusScreen(s, "Linux 6.1");
  s.WriteLn(" 10:00:00 Starting up Postlark 1.05");
  EXPECT_EQ(ReadAll(echo), " 10:00:00 Starting up Postlark 1.05\n");
  EXPECT_EQ(Shown(s, 24), Rep("─", 80));
  std::fclose(echo);
}

// Entry i is the text of row 7 + i, compared exactly with what Switches() produces. Adding,
// removing or rewording a switch means changing this table, and a different number of rows also
// moves the loop limits in the test below.
const char* const kUsageRows[] = {
    "Usage :",
    "         POSTLARK <options>",
    "",
    "Options : ",
    " /SCAN              => SCAN NetMails for F'Attaches and F'REQ(s)",
    " /PACK              => PACK NetMails trough Nodes",
    " /COMPILE           => COMPILE Nodelists",
    " /TRACK             => TRACK NetMails",
    " /MOVESNT           => MOVE SNT/RCVD NetMails",
    " /CHKOLD DAYS=<nn>  => Delete MAIL old than <nn> DAYS",
    " /RECOVER           => Re-Attach ORPHAN MAIL files",
    " /STRIP             => Take a copy of Kill/Sent NetMails",
    " /CONFIG            => run Config SubProgram...",
};

TEST(UsageScreen, OptionLinesInLightGreenUnderTheTitle) {
  PresentedBackend backend;
  Screen s(backend);
  // Covers the screen with 'x' in another colour, so that any cell the usage screen fails to clear
  // shows up in the comparisons.
  s.Fill(1, 1, 80, 25, 'x', 0x1F);
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  DrawUsageScreen(s, out);
  ExpectTitle(s);
  EXPECT_EQ(Shown(s, 5), "");
  EXPECT_EQ(Shown(s, 6), "");
  for (int r = 7; r <= 19; ++r) {
    const std::string want = kUsageRows[r - 7];
    EXPECT_EQ(s.RowText(r), want + std::string(80 - want.size(), ' '))
        << "row " << r;
    const std::string text_attrs =
        want == "" ? "" : std::string(want.size(), 'g');
    // The green ends with the text; the rest of the row keeps 0x07 from the clear. Row 9 has no
    // text, so all its 80 cells are 0x07.
    EXPECT_EQ(Attrs(s, r, {{0x0A, 'g'}, {0x07, '.'}}),
              text_attrs + std::string(80 - want.size(), '.'))
        << "row " << r;
  }
  for (int r = 20; r <= 25; ++r) EXPECT_EQ(Shown(s, r), "") << "row " << r;
  EXPECT_EQ(s.CursorCol(), 1);
  EXPECT_EQ(s.CursorRow(), 22);
  EXPECT_EQ(ReadAll(out), "");  // shown on the terminal only
  EXPECT_EQ(backend.last, CellsOf(s));
  std::fclose(out);
}

TEST(UsageScreen, HeadlessWritesRowsSevenToNineteenAsLines) {
  HeadlessBackend backend;
  std::FILE* echo = std::tmpfile();
  std::FILE* out = std::tmpfile();
  ASSERT_NE(echo, nullptr);
  ASSERT_NE(out, nullptr);
  Screen s(backend, echo);
  DrawUsageScreen(s, out);
  std::string want;
  for (const char* row : kUsageRows) want += std::string(row) + "\n";
  EXPECT_EQ(ReadAll(out), want);
  // The rows must reach `out` alone: if drawing them were echoed too, a headless run would print
  // the usage twice.
  EXPECT_EQ(ReadAll(echo), "");
  std::fclose(out);
  std::fclose(echo);
}

TEST(StopScreen, TextInLightRedOnAClearedScreen) {
  PresentedBackend backend;
  Screen s(backend);
  s.Fill(1, 1, 80, 25, 'x', 0x1F);
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  DrawStopScreen(s, "NODELIST record misconfigured... please check!", out);
  ExpectTitle(s);
  EXPECT_EQ(Shown(s, 7), "NODELIST record misconfigured... please check!");
  // The message is 46 characters long, which leaves 34 untouched cells.
  EXPECT_EQ(Attrs(s, 7, {{0x0C, 'r'}, {0x07, '.'}}),
            std::string(46, 'r') + std::string(34, '.'));
  for (int r : {5, 6, 8, 9, 10, 25}) EXPECT_EQ(Shown(s, r), "") << r;
  EXPECT_EQ(s.CursorCol(), 1);
  EXPECT_EQ(s.CursorRow(), 10);
  // Silence is one thing that sets an ordinary stop apart from the log failure, which uses the
  // same drawing code with three beeps.
  EXPECT_EQ(backend.beeps, 0);
  EXPECT_EQ(ReadAll(out), "");
  EXPECT_EQ(backend.last, CellsOf(s));
  std::fclose(out);
}

TEST(StopScreen, LongTextGoesOnInTheNextRow) {
  ScriptedBackend backend;
  Screen s(backend);
  // Exactly 80 characters fill row 7 to its last column, so "tail" has to start at column 1 of row
  // 8. The null file is never written to, since this backend counts as interactive.
  const std::string text = std::string(80, 'a') + "tail";
  DrawStopScreen(s, text, nullptr);
  EXPECT_EQ(Shown(s, 7), std::string(80, 'a'));
  EXPECT_EQ(Shown(s, 8), "tail");
  EXPECT_EQ(s.At(1, 8).attr, 0x0C);
}

TEST(StopScreen, HeadlessTextGoesToTheGivenFileOnly) {
  HeadlessBackend backend;
  std::FILE* echo = std::tmpfile();
  std::FILE* err = std::tmpfile();
  ASSERT_NE(echo, nullptr);
  ASSERT_NE(err, nullptr);
  Screen s(backend, echo);
  // The two temporary files stand for separate streams: the text belongs in the one passed to the
  // function, not in the echo given to the Screen.
  DrawStopScreen(s, "NODELIST record misconfigured... please check!", err);
  EXPECT_EQ(ReadAll(err), "NODELIST record misconfigured... please check!\n");
  EXPECT_EQ(ReadAll(echo), "");
  std::fclose(err);
  std::fclose(echo);
}

TEST(LogFailureScreen, BeepsThriceAndNamesTheLogAsConfigured) {
  PresentedBackend backend;
  Screen s(backend);
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  DrawLogFailureScreen(s, "/var/log/fido/postlark.log", out);
  ExpectTitle(s);
  const std::string want =
      "Unable to open the LOGFile /var/log/fido/postlark.log";
  EXPECT_EQ(Shown(s, 7), want);
  EXPECT_EQ(Attrs(s, 7, {{0x0C, 'r'}, {0x07, '.'}}),
            std::string(want.size(), 'r') + std::string(80 - want.size(), '.'));
  EXPECT_EQ(backend.beeps, 3);
  EXPECT_EQ(s.CursorRow(), 10);
  EXPECT_EQ(s.CursorCol(), 1);
  EXPECT_EQ(ReadAll(out), "");
  EXPECT_EQ(backend.last, CellsOf(s));

  // Reuses `out`, which the interactive screen above left empty, so the text read at the end can
  // only come from this headless one.
  HeadlessBackend headless;
  Screen quiet(headless);
  DrawLogFailureScreen(quiet, "/var/log/fido/postlark.log", out);
  EXPECT_EQ(ReadAll(out), want + "\n");
  std::fclose(out);
}

TEST(ErrorScreen, BlackScreenTitleBeepsAndTheThreeLines) {
  PresentedBackend backend;
  Screen s(backend);
  // Leaves shading, frames, the "Detected" label and a narrowed text window behind; the error
  // screen has to come out complete in spite of them.
  DrawStatusScreen(s, "Linux 6.1");  // a failure strikes during a run
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  DrawErrorScreen(s, 2, out);
  ExpectTitle(s);
  // The 43 blanks after the subtitle show that the redrawn title has removed the environment
  // label.
  EXPECT_EQ(Shown(s, 3), "║" + kSubtitle + std::string(43, ' ') + "║");
  EXPECT_EQ(Shown(s, 7), "  Error Code : 2");
  EXPECT_EQ(Shown(s, 8), "  Please Contact wren Taskel! NOW!");
  EXPECT_EQ(Shown(s, 9), "  Notifying wren Taskel...");
  const std::map<int, char> legend = {
      {0x00, '.'}, {0x0C, 'r'}, {0x02, 'g'}, {0x0F, 'w'}};
  // Column 1 stays black on black and the text starts at column 2. Its 16 coloured cells include
  // the blank at each end of " Error Code : 2 ".
  EXPECT_EQ(Attrs(s, 7, legend),
            "." + std::string(16, 'r') + std::string(63, '.'));
  EXPECT_EQ(Attrs(s, 8, legend),
            "." + std::string(33, 'g') + std::string(46, '.'));
  EXPECT_EQ(Attrs(s, 9, legend),
            "." + std::string(25, 'w') + std::string(54, '.'));
  for (int r : {5, 6, 10, 19, 24, 25}) {
    EXPECT_EQ(Shown(s, r), "") << r;
    EXPECT_EQ(Attrs(s, r, legend), std::string(80, '.')) << r;
  }
  EXPECT_EQ(backend.beeps, 3);
  EXPECT_EQ(ReadAll(out), "");
  EXPECT_EQ(backend.last, CellsOf(s));
  std::fclose(out);
}

TEST(ErrorScreen, HeadlessWritesTheThreeTexts) {
  HeadlessBackend backend;
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  Screen s(backend);
  // A code of several digits; the blank after it is part of the text and so stays before the line
  // end.
  DrawErrorScreen(s, 101, out);
  EXPECT_EQ(ReadAll(out),
            " Error Code : 101 \n"
            " Please Contact wren Taskel! NOW!\n"
            " Notifying wren Taskel...\n");
  std::fclose(out);
}

// The bar as "#" (filled: █ 7 on 0) and "." (empty: ▓ 8 on 0) for columns
// 4 to 78; both rows must agree.
std::string Bar(const Screen& s) {
  std::string rows[2];
  for (int i = 0; i < 2; ++i) {
    for (int c = 4; c <= 78; ++c) {
      const Cell& cell = s.At(c, 19 + i);
      if (cell == Cell{219, 0x07})
        rows[i] += '#';
      else if (cell == Cell{178, 0x08})
        rows[i] += '.';
      else if (cell.ch == ' ')
        rows[i] += ' ';
      else
        rows[i] += '?';
    }
  }
  EXPECT_EQ(rows[0], rows[1]);
  return rows[0];
}

// `filled` must be from 0 to 73; beyond that 73 - filled turns negative and the string constructor
// would take it as a huge length.
std::string BarOf(int filled) {
  return " " + std::string(filled, '#') + std::string(73 - filled, '.') + " ";
}

TEST(ProgressBar, AdvancesPerMessageWhenFewAndIsFilledAtTheEnd) {
  PresentedBackend backend;
  Screen s(backend);
  DrawStatusScreen(s, "Linux 6.1");
  ProgressBar bar(s);
  // 10 / 78 is 0, so the step is raised to 1 and each message fills one column: after message k,
  // columns 5 to 4 + k are filled.
  bar.Start(10);
  EXPECT_EQ(Bar(s), BarOf(0));
  for (int k = 1; k <= 10; ++k) {
    bar.Advance(k);
    EXPECT_EQ(Bar(s), BarOf(k)) << "message " << k;
    // `last` changes only in Present, so this checks that each advance was shown and not just
    // drawn.
    EXPECT_EQ(backend.last, CellsOf(s)) << "message " << k;
  }
  bar.Finish();
  EXPECT_EQ(Bar(s), BarOf(73));
  EXPECT_EQ(backend.last, CellsOf(s));
}

// 200 messages give a step of 2: message 146 is the 73rd step and fills the bar, 147 is no
// multiple, 148 restarts it with one cell, and 200 is step 100, leaving 100 - 73 = 27. The step
// stays 1 for 75 and for 78 messages, so the latter end at 78 - 73 = 5 cells. 156 is the smallest
// count with a step of 2.
TEST(ProgressBar, StepsAndResets) {
  // {messages, after message k, filled cells}
  const struct {
    int n, k, filled;
  } kCases[] = {
      {200, 1, 0},    {200, 2, 1},    {200, 3, 1},   {200, 4, 2},
      {200, 146, 73}, {200, 147, 73}, {200, 148, 1}, {200, 200, 27},
      {75, 73, 73},   {75, 74, 1},    {75, 75, 2},   {78, 78, 5},
      {160, 2, 1},    {156, 1, 0},    {156, 2, 1},
  };
  for (const auto& c : kCases) {
    ScriptedBackend backend;
    Screen s(backend);
    DrawStatusScreen(s, "Linux 6.1");
    ProgressBar bar(s);
    bar.Start(c.n);
    for (int k = 1; k <= c.k; ++k) bar.Advance(k);
    EXPECT_EQ(Bar(s), BarOf(c.filled)) << c.n << " messages, " << c.k;
    // Finish must complete the bar from any state: untouched, partly filled, full, or restarted.
    bar.Finish();
    EXPECT_EQ(Bar(s), BarOf(73)) << c.n << " messages, " << c.k;
  }
}

TEST(ProgressBar, StartClearsTheBarOfAnEarlierPass) {
  ScriptedBackend backend;
  Screen s(backend);
  DrawStatusScreen(s, "Linux 6.1");
  ProgressBar bar(s);
  bar.Start(3);
  for (int k = 1; k <= 3; ++k) bar.Advance(k);
  bar.Finish();
  // After the first pass the column stands at 7, and Finish does not move it. Start must put it
  // back to 4, or the next Advance would fill column 8 instead of column 5.
  bar.Start(5);
  EXPECT_EQ(Bar(s), BarOf(0));
  bar.Advance(1);
  EXPECT_EQ(Bar(s), BarOf(1));
}

// Regression: with no message the current column is still 4, and filling
// "from the current column" painted column 4, left of the bar.
TEST(ProgressBar, FinishWithoutMessagesFillsOnlyTheBar) {
  ScriptedBackend backend;
  Screen s(backend);
  DrawStatusScreen(s, "Linux 6.1");
  ProgressBar bar(s);
  // No messages give a step of 1 and leave the column at 4; Finish then starts from max(4, 5) = 5,
  // and Bar would show a painted column 4 as its first character.
  bar.Start(0);
  bar.Finish();
  EXPECT_EQ(Bar(s), BarOf(73));
}

}  // namespace
}  // namespace postlark
