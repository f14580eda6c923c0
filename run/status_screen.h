// The status screen of a run and the screens that end one: usage, stop,
// log-open failure and run-time error. Headless, the texts of these
// screens go to the FILE* given as plain lines instead.
#ifndef POSTLARK_RUN_STATUS_SCREEN_H_
#define POSTLARK_RUN_STATUS_SCREEN_H_

#include <cstdio>
#include <string_view>

#include "screen/screen.h"

namespace postlark {

void DrawTitle(Screen& screen);
void DrawStatusScreen(Screen& screen, std::string_view environment_name);
void DrawUsageScreen(Screen& screen, std::FILE* headless_out);
void DrawStopScreen(Screen& screen, std::string_view text,
                    std::FILE* headless_out);
void DrawLogFailureScreen(Screen& screen, std::string_view log_file,
                          std::FILE* headless_out);
void DrawErrorScreen(Screen& screen, int error, std::FILE* headless_out);

class ProgressBar {
 public:
  explicit ProgressBar(Screen& screen) : screen_(screen) {}
  void Reset();
  void Fill(int col);
  void Start(int n);
  void Advance(int k);
  void Finish();

 private:
  Screen& screen_;
  int step_ = 1;
  int col_ = 4;
};

}  // namespace postlark

#endif  // POSTLARK_RUN_STATUS_SCREEN_H_
