// The status screen of a run and the screens that end one: usage, stop,
// log-open failure and run-time error, all under the same title box; and
// the progress bar of the scan pass. Headless (the screen is not
// interactive), nothing waits and the texts of the ending screens go to the
// FILE* given, as plain lines; the cells are drawn all the same.
#ifndef POSTLARK_RUN_STATUS_SCREEN_H_
#define POSTLARK_RUN_STATUS_SCREEN_H_

#include <cstdio>
#include <string_view>

#include "screen/screen.h"
#include "screen/title_box.h"

namespace postlark {

// The whole status screen: title, shaded background, bottom rule, status
// and progress frames, `environment_name` + " Detected" on the title box;
// then the status window (columns 3-78, rows 7-14, light cyan) is made the
// text window with ten empty lines written into it, so that its cursor
// stands on its last row. The progress frame stays empty until a scan pass
// starts its bar. Presents.
void DrawStatusScreen(Screen& screen, std::string_view environment_name);

// The usage screen: the command line and one line per switch of
// Switches(), cursor at (1,22). Headless: rows 7 to 19 as lines (row 9
// empty) to `headless_out`.
void DrawUsageScreen(Screen& screen, std::FILE* headless_out);

// An orderly stop: `text` at (1,7) in light red on a cleared screen under
// the title, cursor at (1,10); a text longer than the row goes on in the
// next row. Headless: `text` as a line to `headless_out`.
void DrawStopScreen(Screen& screen, std::string_view text,
                    std::FILE* headless_out);

// The log file could not be opened: three beeps and "Unable to open the
// LOGFile " + `log_file` as configured, drawn as DrawStopScreen draws.
// Headless: that text as a line to `headless_out`.
void DrawLogFailureScreen(Screen& screen, std::string_view log_file,
                          std::FILE* headless_out);

// The run-time error screen of the failure handler: the screen blanked
// black on black, title, three beeps, the error code and the two notices on
// rows 7 to 9. Headless: the three texts as lines to `headless_out`.
void DrawErrorScreen(Screen& screen, int error, std::FILE* headless_out);

// The progress bar on rows 19 and 20, cells in columns 5 to 77; each step
// fills the same column of both rows. Every change is shown at the
// screen's pace (Screen::Update).
class ProgressBar {
 public:
  static constexpr int kFirstColumn = 5;
  static constexpr int kLastColumn = 77;

  explicit ProgressBar(Screen& screen) : screen_(screen) {}
  // All cells empty: ▓ in dark grey on black.
  void ProgressReset();
  // The cell of both rows at `col` (5 to 77) filled: █ in light grey.
  void ProgressCell(int col);
  // A pass over `n` messages begins: ProgressReset, one step every n / 78
  // messages (every message when that is 0), before the first column.
  void Start(int n);
  // Message `k` (counted from 1) is done: on every step's multiple the bar
  // advances one column and fills it; past column 77 it is reset and goes
  // on at column 5.
  void Advance(int k);
  // The pass is over: every cell from the current column to 77 filled (all
  // of them when the bar never advanced).
  void Finish();

 private:
  void PaintColumn(int col);

  Screen& screen_;
  int step_ = 1;
  int col_ = kFirstColumn - 1;
};

}  // namespace postlark

#endif  // POSTLARK_RUN_STATUS_SCREEN_H_
