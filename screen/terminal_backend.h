// The terminal backend: shows the virtual screen through ncursesw, CP437
// drawn as Unicode, the 16 PC colours, blink; keys read as DOS key codes.
// The picture is drawn on the terminal's own screen, not an alternate one,
// so what the program shows last (a usage or error screen) stays visible
// after it ends, as it did on the PC. A terminal smaller than 80 x 25 shows
// the top-left part of the picture.
#ifndef POSTLARK_SCREEN_TERMINAL_BACKEND_H_
#define POSTLARK_SCREEN_TERMINAL_BACKEND_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "screen/screen.h"

namespace postlark {

class TerminalBackend : public ScreenBackend {
 public:
  // Starts curses on standard input and output. The character type of the
  // environment's locale is taken first (setlocale), so that wide
  // characters reach the terminal; the other locale categories stay "C".
  // When the terminal cannot be started (an unknown TERM) the backend is
  // not interactive and acts as the headless one. The destructor ends
  // curses and leaves the terminal modes as they were.
  TerminalBackend();
  ~TerminalBackend() override;
  TerminalBackend(const TerminalBackend&) = delete;
  TerminalBackend& operator=(const TerminalBackend&) = delete;

  bool Interactive() const override { return active_; }
  void Present(const Screen& screen) override;
  // Blocks for a key. End of input (a terminal hung up) reads as Enter,
  // now and at every later call.
  int ReadKey() override;
  bool InputEnded() const override { return input_ended_; }
  // The terminal's bell, then `ms` of silence (a tone of `hz` cannot be
  // made on a terminal).
  void Beep(int hz, int ms) override;
  void Delay(int ms) override;
  void Suspend() override;
  void Resume() override;
  // Ends curses as the destructor does, the cursor where the last picture
  // left it, then writes `text` to standard output there.
  void Leave(std::string_view text) override;
  // Button presses and movement, where the terminal reports a mouse.
  void SetMouse(bool on) override;
  MouseEvent LastMouse() const override { return last_mouse_; }
  bool FitsScreen() const override;

 private:
  void Draw();
  void InitColours();
  void PutCursorBack();
  void LeaveAlternateScreen();

  bool active_ = false;
  bool sixteen_colours_ = false;  // bright colours as colours 8-15
  bool unicode_ = false;          // the locale can carry Unicode
  void* term_ = nullptr;          // the curses SCREEN
  int pending_scan_ = -1;         // scan code due after a 0
  // The last picture presented, drawn again after a resize or a child.
  std::vector<Cell> cells_;
  int cursor_col_ = 1, cursor_row_ = 1;
  bool cursor_visible_ = true;
  bool input_ended_ = false;
  bool mouse_on_ = false;
  bool mouse_on_after_resume_ = false;
  // Between Suspend and Resume the terminal is the shell's: what was
  // written on it meanwhile stays where it is when the program ends.
  bool suspended_ = false;
  bool left_ = false;  // Leave was called: nothing is drawn after
  // The terminal's string that leaves its alternate screen; empty when it
  // has none.
  std::string leave_alternate_;
  MouseEvent last_mouse_;
};

// The Unicode character a CP437 byte shows as; the control codes 1-31 and
// 127 as their PC glyphs (16 is ►), 0 as a blank.
char32_t Cp437ToUnicode(uint8_t ch);
// The CP437 byte showing as `u`, for typed characters; none when CP437 has
// no such character.
std::optional<uint8_t> UnicodeToCp437(char32_t u);

// The curses colour number (COLOR_BLACK ... COLOR_WHITE) of the low three
// bits of a PC colour: PC blue 1 is curses blue 4, PC red 4 is curses red 1,
// PC brown 6 is curses yellow 3.
int CursesColourOf(uint8_t pc_colour);

// What a curses mouse report (its button state bits) means to a menu: a
// left or right button pressed (or clicked), or a move; none for the rest
// (releases, other buttons, the wheel).
std::optional<MouseAction> MouseActionOf(unsigned long bstate);

// DOS key codes of one key as wget_wch reports it (`is_key_code` when it
// returned KEY_CODE_YES): one ASCII code, or 0 and the scan code of an
// extended key; empty for a key with no DOS code (and for KEY_RESIZE).
std::vector<int> DosKeyCodes(bool is_key_code, uint32_t key);

}  // namespace postlark

#endif  // POSTLARK_SCREEN_TERMINAL_BACKEND_H_
