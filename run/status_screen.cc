/*
 * Draws whole screens into the Screen's cells and shows them with a closing Present; the screens
 * that end a run then repeat their text through WriteLine when the screen is not interactive.
 * DrawStopScreen and DrawLogFailureScreen share DrawTextScreen and differ in text and beeps.
 * ProgressBar keeps a step and a current column between calls: Start sets both, Advance moves the
 * column, and Finish fills what is left.
 */
#include "run/status_screen.h"

#include <algorithm>
#include <string>

#include "run/command_line.h"
#include "support/text.h"

namespace postlark {
namespace {

constexpr FrameStyle kFrame = FrameStyle::kSingleDouble;
constexpr uint8_t kStopText = Attr(kLightRed, kBlack);

// A null `out` drops the line. The flush gets each line out even if the process ends right
// afterwards.
void WriteLine(std::FILE* out, std::string_view text) {
  if (out == nullptr) return;
  std::fwrite(text.data(), 1, text.size(), out);
  std::fputc('\n', out);
  std::fflush(out);
}

// Clear screen, title, then `text` at (1,7) through the text window so that
// a long text wraps; cursor to (1,10).
void DrawTextScreen(Screen& screen, std::string_view text, int beeps) {
  screen.Clear();
  DrawTitle(screen);
  for (int i = 0; i < beeps; ++i) screen.Beep();
  screen.GotoXY(1, 7);
  screen.SetTextAttr(kStopText);
  screen.Write(text);
  screen.GotoXY(1, 10);
  screen.Present();
}

// The texts of rows 7 to 19 of the usage screen; empty for row 9.
std::vector<std::string> UsageLines() {
  std::vector<std::string> lines = {"Usage :", "         POSTLARK <options>",
                                    "", "Options : "};
  // The leading blank and 19 padded characters put "=>" at column 21 of each row; a switch without
  // text gets no row.
  for (const SwitchInfo& s : Switches())
    if (s.text) lines.push_back(" " + PadText(s.text, ' ', 19) + "=> " + s.description);
  return lines;
}

}  // namespace

void DrawStatusScreen(Screen& screen, std::string_view environment_name) {
  DrawTitle(screen);
  // Back to front: the rule replaces the shading on row 24 and the boxes are laid over it, so a
  // later fill would wipe them.
  screen.Fill(1, 5, 80, 24, 176, Attr(kCyan, kBlack));
  screen.Fill(1, 24, 80, 24, 196, Attr(kBlue, kBlack));
  const uint8_t frame = Attr(kYellow, kBlack);
  screen.Box(2, 6, 79, 15, frame, kFrame, true, true);
  screen.Box(2, 18, 79, 21, frame, kFrame, true, true);
  screen.PutText(40, 3, std::string(environment_name) + " Detected",
                 Attr(kBlack, kLightGrey) | kBlink);
  screen.SetWindow(3, 7, 78, 14);
  screen.SetTextAttr(Attr(kLightCyan, kBlack));
  // Seven line ends cross the window's eight rows, so ten reach the last row wherever the cursor
  // began.
  for (int i = 0; i < 10; ++i) screen.WriteLn();
  // The bar itself is drawn by the scan pass; a run without one (/COMPILE,
  // /CHKOLD, /RECOVER) leaves the progress frame empty.
  screen.Present();
}

void DrawUsageScreen(Screen& screen, std::FILE* headless_out) {
  screen.Clear();
  DrawTitle(screen);
  const std::vector<std::string> lines = UsageLines();
  for (size_t i = 0; i < lines.size(); ++i)
    screen.PutText(1, 7 + static_cast<int>(i), lines[i],
                   Attr(kLightGreen, kBlack));
  screen.GotoXY(1, 22);
  screen.Present();
  if (!screen.Interactive())
    for (const std::string& line : lines) WriteLine(headless_out, line);
}

void DrawStopScreen(Screen& screen, std::string_view text,
                    std::FILE* headless_out) {
  DrawTextScreen(screen, text, 0);
  if (!screen.Interactive()) WriteLine(headless_out, text);
}

void DrawLogFailureScreen(Screen& screen, std::string_view log_file,
                          std::FILE* headless_out) {
  const std::string text = "Unable to open the LOGFile " + std::string(log_file);
  DrawTextScreen(screen, text, 3);
  if (!screen.Interactive()) WriteLine(headless_out, text);
}

void DrawErrorScreen(Screen& screen, int error, std::FILE* headless_out) {
  // Clear would leave light grey on black (0x07) in untouched cells; this fill leaves 0x00.
  screen.Fill(1, 1, kScreenWidth, kScreenHeight, ' ', Attr(kBlack, kBlack));
  DrawTitle(screen);
  for (int i = 0; i < 3; ++i) screen.Beep();
  const std::string lines[3] = {" Error Code : " + NumberText(error) + " ",
                                " Please Contact wren Taskel! NOW!",
                                " Notifying wren Taskel..."};
  const uint8_t attrs[3] = {Attr(kLightRed, kBlack), Attr(kGreen, kBlack),
                            Attr(kWhite, kBlack)};
  for (int i = 0; i < 3; ++i) screen.PutText(2, 7 + i, lines[i], attrs[i]);
  // Under the last line, where the shell's prompt follows the screen.
  screen.GotoXY(1, 10);
  screen.Present();
  if (!screen.Interactive())
    for (const std::string& line : lines) WriteLine(headless_out, line);
}

void ProgressBar::ProgressReset() {
  screen_.Fill(kFirstColumn, 19, kLastColumn, 20, 178, Attr(kDarkGrey, kBlack));
  screen_.Update();
}

// No Update here, so that Finish can paint many columns and show them at once.
void ProgressBar::PaintColumn(int col) {
  screen_.Fill(col, 19, col, 20, 219, Attr(kLightGrey, kBlack));
}

void ProgressBar::ProgressCell(int col) {
  PaintColumn(col);
  screen_.Update();
}

void ProgressBar::Start(int n) {
  ProgressReset();
  // 200 messages give a step of 2; 77 give 0, raised to 1, which also keeps Advance from dividing
  // by zero.
  step_ = n / 78 > 0 ? n / 78 : 1;
  col_ = kFirstColumn - 1;
}

void ProgressBar::Advance(int k) {
  if (k % step_ != 0) return;
  // With 200 messages, message 146 fills column 77 and message 148 takes the column to 78, so the
  // bar restarts at 5.
  if (++col_ > kLastColumn) {
    ProgressReset();
    col_ = kFirstColumn;
  }
  ProgressCell(col_);
}

void ProgressBar::Finish() {
  // Before any advance the current column is 4, left of the bar.
  for (int c = std::max(col_, kFirstColumn); c <= kLastColumn; ++c)
    PaintColumn(c);
  screen_.Update();
}

}  // namespace postlark
