#include "screen/screen.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

namespace postlark {
namespace {

// Everything written to a FILE* made by tmpfile().
std::string ReadAll(std::FILE* f) {
  // An update stream needs a flush or a reposition between writing and reading. The rewind also
  // makes the read start at the first byte.
  std::fflush(f);
  std::rewind(f);
  std::string out;
  // An int, so that a 0xFF byte stays distinct from EOF.
  int c;
  while ((c = std::fgetc(f)) != EOF) out += static_cast<char>(c);
  return out;
}

// The attributes of a row from `col`, `len` of them, as hex digits pairs.
std::string AttrsAt(const Screen& s, int col, int row, int len) {
  std::string out;
  char buf[4];
  for (int c = col; c < col + len; ++c) {
    std::snprintf(buf, sizeof buf, "%02X", s.At(c, row).attr);
    out += buf;
    // Separators go only between pairs: the expected strings are compared exactly and have no
    // trailing space.
    if (c + 1 < col + len) out += ' ';
  }
  return out;
}

// The first half of a style's name is its horizontal line and the second its vertical one:
// kSingleDouble pairs 196 with 186, kDoubleSingle 205 with 179. The numbers are CP437 codes.
TEST(ScreenBox, EachFrameStyleDrawsItsCornersAndLines) {
  const struct {
    FrameStyle style;
    uint8_t tl, tr, bl, br, h, v;
  } kCases[] = {
      {FrameStyle::kSingleDouble, 214, 183, 211, 189, 196, 186},
      {FrameStyle::kDouble, 201, 187, 200, 188, 205, 186},
      {FrameStyle::kSingle, 218, 191, 192, 217, 196, 179},
      {FrameStyle::kDoubleSingle, 213, 184, 212, 190, 205, 179},
  };
  for (const auto& c : kCases) {
    ScriptedBackend backend;
    Screen s(backend);
    // The backdrop is a visible character, so the spaces expected inside the frame prove that a
    // filled box clears its interior.
    s.Fill(1, 1, 80, 25, 'x', 0x07);
    s.Box(10, 5, 14, 8, 0x1E, c.style);
    // The box spans columns 10 to 14, which leaves three columns between the corners.
    const std::string h(3, static_cast<char>(c.h));
    const std::string v(1, static_cast<char>(c.v));
    SCOPED_TRACE(static_cast<int>(c.style));
    EXPECT_EQ(s.TextAt(9, 4, 7), "xxxxxxx");
    EXPECT_EQ(s.TextAt(9, 5, 7),
              "x" + std::string(1, c.tl) + h + std::string(1, c.tr) + "x");
    EXPECT_EQ(s.TextAt(9, 6, 7), "x" + v + "   " + v + "x");
    EXPECT_EQ(s.TextAt(9, 7, 7), "x" + v + "   " + v + "x");
    EXPECT_EQ(s.TextAt(9, 8, 7),
              "x" + std::string(1, c.bl) + h + std::string(1, c.br) + "x");
    EXPECT_EQ(s.TextAt(9, 9, 7), "xxxxxxx");
    EXPECT_EQ(AttrsAt(s, 9, 6, 7), "07 1E 1E 1E 1E 1E 07");
  }
}

TEST(ScreenBox, UnfilledBoxKeepsItsInside) {
  ScriptedBackend backend;
  Screen s(backend);
  s.Fill(1, 1, 80, 25, 'x', 0x07);
  s.Box(1, 1, 5, 4, 0x70, FrameStyle::kSingle, /*filled=*/false);
  // The hex escape ends at the x, which is no hex digit. 0xB3 is 179, the single vertical line.
  EXPECT_EQ(s.TextAt(1, 2, 6), "\xB3xxx\xB3x");
  EXPECT_EQ(AttrsAt(s, 1, 2, 6), "70 07 07 07 70 07");
}

TEST(ScreenBox, ShadowDarkensRightAndBelowKeepingCharacters) {
  ScriptedBackend backend;
  Screen s(backend);
  s.Fill(1, 1, 80, 25, 'x', 0x1F);
  // The shadow is the box moved two columns right and one row down, less what the box covers:
  // columns 5 to 8, rows 3 to 5. Beside the box that leaves columns 7 and 8, and below it the
  // whole of row 5's span.
  s.Box(3, 2, 6, 4, 0x70, FrameStyle::kDouble, true, false, /*shadow=*/true);
  // Columns 2 to 9, rows 2 to 6.
  EXPECT_EQ(AttrsAt(s, 2, 2, 8), "1F 70 70 70 70 1F 1F 1F");
  EXPECT_EQ(AttrsAt(s, 2, 3, 8), "1F 70 70 70 70 08 08 1F");
  EXPECT_EQ(AttrsAt(s, 2, 4, 8), "1F 70 70 70 70 08 08 1F");
  EXPECT_EQ(AttrsAt(s, 2, 5, 8), "1F 1F 1F 08 08 08 08 1F");
  EXPECT_EQ(AttrsAt(s, 2, 6, 8), "1F 1F 1F 1F 1F 1F 1F 1F");
  EXPECT_EQ(s.TextAt(7, 3, 2), "xx");
  EXPECT_EQ(s.TextAt(4, 5, 4), "xxxx");
}

TEST(ScreenBox, LeftShadowMirrorsTheRightOne) {
  ScriptedBackend backend;
  Screen s(backend);
  s.Fill(1, 1, 80, 25, 'x', 0x1F);
  s.Box(5, 2, 8, 4, 0x70, FrameStyle::kDoubleSingle);
  // Here the shift is two columns left, giving columns 3 to 6 on rows 3 to 5. The box is already
  // drawn, and its own cells must keep 0x70. The last argument replaces the default shadow
  // attribute, 0x08.
  s.Shadow(5, 2, 8, 4, ShadowSide::kLeft, 0x00);
  // Columns 2 to 9, rows 2 to 5.
  EXPECT_EQ(AttrsAt(s, 2, 2, 8), "1F 1F 1F 70 70 70 70 1F");
  EXPECT_EQ(AttrsAt(s, 2, 3, 8), "1F 00 00 70 70 70 70 1F");
  EXPECT_EQ(AttrsAt(s, 2, 4, 8), "1F 00 00 70 70 70 70 1F");
  EXPECT_EQ(AttrsAt(s, 2, 5, 8), "1F 00 00 00 00 1F 1F 1F");
}

TEST(ScreenBox, ShadowAtTheScreenEdgeIsCut) {
  ScriptedBackend backend;
  Screen s(backend);
  // This shadow would cover columns 73 to 82; only 73 to 80 exist. The left one below would start
  // at column -1 and keeps columns 1 to 8. Nothing may wrap to the other side.
  s.Box(71, 20, 80, 24, 0x70, FrameStyle::kSingle, true, false, true);
  s.Box(1, 20, 10, 24, 0x70, FrameStyle::kSingle);
  s.Shadow(1, 20, 10, 24, ShadowSide::kLeft);
  EXPECT_EQ(AttrsAt(s, 1, 25, 10), "08 08 08 08 08 08 08 08 07 07");
  EXPECT_EQ(AttrsAt(s, 71, 25, 10), "07 07 08 08 08 08 08 08 08 08");
  EXPECT_EQ(s.At(80, 24).attr, 0x70);
  EXPECT_EQ(s.At(1, 24).attr, 0x70);
}

TEST(ScreenBox, GrowingBoxEndsAsThePlainBoxAndLeavesNoTrail) {
  ScriptedBackend grow_backend, plain_backend;
  Screen grown(grow_backend), plain(plain_backend);
  for (Screen* s : {&grown, &plain}) s->Fill(1, 1, 80, 25, 176, 0x03);
  grown.Box(2, 6, 79, 15, 0x0E, FrameStyle::kSingleDouble, true, true);
  plain.Box(2, 6, 79, 15, 0x0E, FrameStyle::kSingleDouble, true, false);
  EXPECT_GE(grow_backend.presents, 5);  // grown in a few steps
  EXPECT_LE(grow_backend.presents, 8);
  EXPECT_EQ(plain_backend.presents, 0);
  for (int r = 1; r <= kScreenHeight; ++r)
    EXPECT_EQ(grown.RowText(r), plain.RowText(r)) << "row " << r;
  EXPECT_EQ(AttrsAt(grown, 1, 10, 80), AttrsAt(plain, 1, 10, 80));
}

TEST(ScreenText, PutTextIsCutAtTheEdgesAndLeavesTheCursor) {
  ScriptedBackend backend;
  Screen s(backend);
  s.GotoXY(3, 3);
  s.PutText(75, 1, "abcdefghij", 0x1F);
  // Columns -2, -1 and 0 take a, b and c, so d is the first character to land on the screen, at
  // column 1.
  s.PutText(-2, 2, "abcdef", 0x1F);
  s.PutText(1, 26, "lost", 0x1F);
  EXPECT_EQ(s.TextAt(73, 1, 8), "  abcdef");
  EXPECT_EQ(s.TextAt(1, 2, 5), "def  ");
  EXPECT_EQ(s.RowText(25), std::string(80, ' '));
  EXPECT_EQ(s.RowText(3), std::string(80, ' '));  // nothing wrapped over
  EXPECT_EQ(s.CursorCol(), 3);
  EXPECT_EQ(s.CursorRow(), 3);
}

TEST(ScreenText, FillIsCutAtTheEdges) {
  ScriptedBackend backend;
  Screen s(backend);
  s.Fill(78, 24, 85, 30, '#', 0x4F);
  EXPECT_EQ(s.TextAt(77, 24, 4), " ###");
  EXPECT_EQ(s.TextAt(77, 25, 4), " ###");
  EXPECT_EQ(s.At(80, 25).attr, 0x4F);
}

TEST(ScreenSlots, RestoreBringsBackCellsCursorWindowAndColour) {
  ScriptedBackend backend;
  Screen s(backend);
  s.PutText(1, 1, "first", 0x07);
  s.SetWindow(3, 7, 78, 14);
  s.SetTextAttr(0x0B);
  s.Write("ab");
  s.Save(3);
  s.Clear();
  s.PutText(1, 1, "second", 0x70);
  // Slot numbers need not be consecutive, and this slot must survive the restore of slot 3 and the
  // write that follows it.
  s.Save(90);
  s.Restore(3);
  EXPECT_EQ(s.TextAt(1, 1, 6), "first ");
  EXPECT_EQ(s.TextAt(3, 7, 2), "ab");
  EXPECT_EQ(s.CursorCol(), 5);
  EXPECT_EQ(s.CursorRow(), 7);
  s.Write("c");  // in the restored window and colour
  EXPECT_EQ(s.At(5, 7), (Cell{'c', 0x0B}));
  s.Restore(90);
  EXPECT_EQ(s.TextAt(1, 1, 6), "second");
  EXPECT_EQ(s.TextAt(3, 7, 2), "  ");
  s.Restore(7);  // never saved: nothing changes
  EXPECT_EQ(s.TextAt(1, 1, 6), "second");
}

TEST(ScreenWindow, WritingWrapsAtTheRightEdgeAndScrollsOnlyTheWindow) {
  ScriptedBackend backend;
  Screen s(backend);
  s.Fill(1, 1, 80, 25, '.', 0x07);
  s.SetWindow(3, 2, 7, 5);  // 5 columns, 4 rows
  s.SetTextAttr(0x0B);
  s.Write("abcdefg");
  EXPECT_EQ(s.TextAt(2, 2, 7), ".abcde.");
  EXPECT_EQ(s.TextAt(2, 3, 7), ".fg....");
  // Window coordinates count from the window's corner: after "fg" the cursor is at screen column
  // 5, row 3.
  EXPECT_EQ(s.WindowX(), 3);
  EXPECT_EQ(s.WindowY(), 2);
  s.WriteLn();
  s.WriteLn("12345");  // exactly the width: one line, no empty one after
  EXPECT_EQ(s.WindowY(), 4);
  EXPECT_EQ(s.WindowX(), 1);
  EXPECT_EQ(s.TextAt(2, 2, 7), ".abcde.");
  s.WriteLn("xy");  // the line end passes the last row: the window scrolls
  EXPECT_EQ(s.TextAt(2, 1, 7), ".......");
  EXPECT_EQ(s.TextAt(2, 2, 7), ".fg....");
  EXPECT_EQ(s.TextAt(2, 3, 7), ".12345.");
  EXPECT_EQ(s.TextAt(2, 4, 7), ".xy....");
  EXPECT_EQ(s.TextAt(2, 5, 7), ".     .");
  EXPECT_EQ(s.TextAt(2, 6, 7), ".......");
  // The row scrolled in takes the current text attribute, not the one of the backdrop.
  EXPECT_EQ(AttrsAt(s, 2, 5, 7), "07 0B 0B 0B 0B 0B 07");
  EXPECT_EQ(s.WindowY(), 4);
}

TEST(ScreenWindow, FullWidthWindowScrollsOnlyItsRows) {
  ScriptedBackend backend;
  Screen s(backend);
  s.Fill(1, 1, 80, 25, '.', 0x07);
  s.SetWindow(1, 3, 80, 5);
  for (const char* line : {"one", "two", "three", "four"}) s.WriteLn(line);
  EXPECT_EQ(s.RowText(2), std::string(80, '.'));
  // "three" was written over the dots and scrolled up with them. "four" went onto a row already
  // blanked by the first scroll, so spaces follow it.
  EXPECT_EQ(s.RowText(3), "three" + std::string(75, '.'));
  EXPECT_EQ(s.RowText(4), "four" + std::string(76, ' '));
  EXPECT_EQ(s.RowText(5), std::string(80, ' '));
  EXPECT_EQ(s.RowText(6), std::string(80, '.'));
}

TEST(ScreenWindow, WindowGotoXYIsClampedToTheWindow) {
  ScriptedBackend backend;
  Screen s(backend);
  s.SetWindow(3, 7, 78, 14);
  s.WindowGotoXY(5, 2);
  EXPECT_EQ(s.CursorCol(), 7);
  EXPECT_EQ(s.CursorRow(), 8);
  // The window is 76 columns by 8 rows, and each coordinate is clamped to its own limit.
  s.WindowGotoXY(100, 100);
  EXPECT_EQ(s.WindowX(), 76);
  EXPECT_EQ(s.WindowY(), 8);
}

// Held, the echoed lines reach a pipe's reader together at FlushEcho, in
// their order; not held, each line as it ends.
TEST(ScreenEcho, HeldLinesGoOutTogetherAtTheFlush) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // With the read end non-blocking, an empty pipe ends the loop in available() instead of hanging
  // the test.
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  std::FILE* echo = fdopen(fds[1], "w");
  // Full buffering keeps echoed bytes out of the pipe until a flush, so the reads below show when
  // Screen flushes. The buffer must be set before the stream is first used.
  std::setvbuf(echo, nullptr, _IOFBF, 1 << 16);
  // Each call drains the pipe, so an expectation sees only what arrived since the previous one.
  auto available = [&] {
    std::string out;
    char buf[256];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, n);
    return out;
  };
  HeadlessBackend backend;
  Screen s(backend, echo);
  s.WriteLn("one");
  EXPECT_EQ(available(), "one\n");
  s.HoldEcho(true);
  s.WriteLn("two");
  s.WriteLn("three");
  EXPECT_EQ(available(), "");
  s.FlushEcho();
  EXPECT_EQ(available(), "two\nthree\n");
  s.WriteLn("four");
  s.HoldEcho(false);  // the end of the hold sends what is held
  EXPECT_EQ(available(), "four\n");
  s.WriteLn("five");
  EXPECT_EQ(available(), "five\n");
  // This closes fds[1] as well, since the stream owns it; only the read end is left to close.
  std::fclose(echo);
  close(fds[0]);
}

TEST(ScreenEcho, HeadlessWindowLinesAreEchoedAsPlainLines) {
  HeadlessBackend backend;
  std::FILE* echo = std::tmpfile();
  ASSERT_NE(echo, nullptr);
  Screen s(backend, echo);
  s.SetWindow(3, 7, 78, 14);
  for (int i = 0; i < 10; ++i) s.WriteLn();  // empty lines: nothing
  // The echo gathers pieces until the line ends, so this and the next call come out as one line.
  s.Write(" 10:00:00");
  s.WriteLn(" Starting up");
  // Longer than the window: wraps on screen, one line in the echo.
  s.WriteLn(std::string(100, 'w'));
  s.WindowGotoXY(5, 3);  // positioned output, redrawn in place
  s.Write("Zone 2 ");
  s.Write("Net 250");
  // Ends the positioned line, which is not echoed; the echo resumes with the next one.
  s.WriteLn();
  s.WriteLn("after");
  // Without a line end this stays out of the echo.
  s.Write("unfinished");
  s.PutText(1, 1, "not in the window", 0x07);
  EXPECT_EQ(ReadAll(echo),
            " 10:00:00 Starting up\n" + std::string(100, 'w') + "\nafter\n");
  std::fclose(echo);
}

TEST(ScreenEcho, InteractiveScreenEchoesNothing) {
  ScriptedBackend backend;
  std::FILE* echo = std::tmpfile();
  ASSERT_NE(echo, nullptr);
  Screen s(backend, echo);
  s.WriteLn("shown on the screen only");
  EXPECT_EQ(ReadAll(echo), "");
  EXPECT_EQ(s.TextAt(1, 1, 5), "shown");
  std::fclose(echo);
}

TEST(ScreenKeys, QueuedKeysComeInOrderThenEnter) {
  ScriptedBackend backend;
  Screen s(backend);
  backend.QueueKeys("y\x1B");
  backend.QueueExtended(kScanUp);
  backend.QueueExtended(kScanF10);
  // An extended key reads as 0 and then its scan code, so four queued keys give six codes. The two
  // 13s are Enter, answered once the queue is empty.
  const int kWant[] = {'y', 27, 0, 'H', 0, 0x44, 13, 13};
  for (int want : kWant) EXPECT_EQ(s.ReadKey(), want);
  // The second half of an extended key counts as a read of its own.
  EXPECT_EQ(backend.presents, 8);  // each wait shows the screen first
}

TEST(ScreenKeys, HeadlessReadKeyAnswersEnterWithoutWaiting) {
  HeadlessBackend backend;
  Screen s(backend);
  EXPECT_FALSE(s.Interactive());
  EXPECT_EQ(s.ReadKey(), 13);
}

// A screen paced by a fixed clock that the test moves: Update shows at
// most one picture per kPaceMs, however many changes come in between.
class PacedScreenTest : public ::testing::Test {
 protected:
  PacedScreenTest()
      : clock_({2026, 3, 5, 14, 2, 9, 0}), s_(backend_, nullptr, &clock_) {
    backend_.on_present = [this](const Screen& s) { shown_ = s.RowText(1); };
  }
  // Writes line `k` on row 1 and asks for it to be shown.
  void Change(int k) {
    s_.PutText(1, 1, "line " + std::to_string(k) + "   ", 0x07);
    s_.Update();
  }
  std::string Row1() const { return s_.RowText(1); }

  FixedClock clock_;
  ScriptedBackend backend_;
  Screen s_;
  std::string shown_;  // row 1 of the picture shown last
};

// Status lines drew the whole screen once each: a pass over 20,000
// messages took 30 times as long on a terminal as from cron.
TEST_F(PacedScreenTest, ManyChangesShowAtThePace) {
  const int kChanges = 5000;
  for (int k = 1; k <= kChanges; ++k) {
    Change(k);
    clock_.AdvanceMs(1);
  }
  // The first change shows at once, then one a pace.
  EXPECT_LE(backend_.presents, 1 + kChanges / Screen::kPaceMs);
  EXPECT_GE(backend_.presents, kChanges / Screen::kPaceMs);
  EXPECT_NE(shown_, Row1());  // the last change is pending
  s_.ShowPending();
  EXPECT_EQ(shown_, Row1());
  const int presents = backend_.presents;
  s_.ShowPending();  // nothing pending: nothing shown
  EXPECT_EQ(backend_.presents, presents);
}

TEST_F(PacedScreenTest, AChangeAfterAQuietSpellShowsAtOnce) {
  Change(1);
  EXPECT_EQ(shown_, Row1());
  Change(2);
  EXPECT_NE(shown_, Row1());
  clock_.AdvanceMs(Screen::kPaceMs);
  Change(3);
  EXPECT_EQ(shown_, Row1());
  EXPECT_EQ(backend_.presents, 2);
}

// Whatever waits shows the pending picture first: a question, a pause, a
// beep, the growing of a box.
TEST_F(PacedScreenTest, APendingPictureIsShownBeforeEveryWait) {
  const struct {
    const char* what;
    std::function<void(Screen&)> wait;
  } kWaits[] = {
      {"ReadKey", [](Screen& s) { s.ReadKey(); }},
      {"Delay", [](Screen& s) { s.Delay(300); }},
      {"Beep", [](Screen& s) { s.Beep(); }},
      {"ShowPending", [](Screen& s) { s.ShowPending(); }},
      {"Present", [](Screen& s) { s.Present(); }},
  };
  int k = 0;
  for (const auto& w : kWaits) {
    Change(++k);
    Change(++k);
    ASSERT_NE(shown_, Row1()) << w.what;
    w.wait(s_);
    EXPECT_EQ(shown_, Row1()) << w.what;
  }
}

// Headless, the lines held during a pass reach the reader at the pace:
// a change that is due sends them on, one that is not leaves them held.
TEST(ScreenEcho, HeldLinesGoOutAtThePace) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  std::FILE* echo = fdopen(fds[1], "w");
  std::setvbuf(echo, nullptr, _IOFBF, 1 << 16);
  auto available = [&] {
    std::string out;
    char buf[256];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
      out.append(buf, n);
    return out;
  };
  FixedClock clock({2026, 3, 5, 14, 2, 9, 0});
  HeadlessBackend backend;
  Screen s(backend, echo, &clock);
  s.HoldEcho(true);
  s.WriteLn("one");
  s.Update();  // the first is due
  EXPECT_EQ(available(), "one\n");
  s.WriteLn("two");
  s.Update();
  clock.AdvanceMs(Screen::kPaceMs - 1);
  s.WriteLn("three");
  s.Update();
  EXPECT_EQ(available(), "");
  clock.AdvanceMs(1);
  s.WriteLn("four");
  s.Update();
  EXPECT_EQ(available(), "two\nthree\nfour\n");
  s.WriteLn("five");
  s.Update();
  s.HoldEcho(false);
  EXPECT_EQ(available(), "five\n");
  std::fclose(echo);
  close(fds[0]);
}

// The end of a program on a terminal: the lines it leaves go to the
// backend, and nothing pending is shown after them.
TEST_F(PacedScreenTest, LeavingTheTerminalDropsWhatIsPending) {
  Change(1);
  Change(2);
  s_.LeaveTerminal("done\n");
  EXPECT_TRUE(backend_.left);
  EXPECT_EQ(backend_.left_text, "done\n");
  const int presents = backend_.presents;
  s_.ShowPending();
  EXPECT_EQ(backend_.presents, presents);
}

}  // namespace
}  // namespace postlark
