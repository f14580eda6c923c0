// The terminal backend: shows the virtual screen through ncursesw, CP437
// drawn as Unicode, the 16 PC colours, blink; keys read as DOS key codes.
#ifndef POSTLARK_SCREEN_TERMINAL_BACKEND_H_
#define POSTLARK_SCREEN_TERMINAL_BACKEND_H_

#include "screen/screen.h"

namespace postlark {

class TerminalBackend : public ScreenBackend {
 public:
  // Starts curses on the terminal; the destructor ends it and leaves the
  // terminal as it was.
  TerminalBackend();
  ~TerminalBackend() override;
  TerminalBackend(const TerminalBackend&) = delete;
  TerminalBackend& operator=(const TerminalBackend&) = delete;

  bool Interactive() const override { return true; }
  void Present(const Screen& screen) override;
  int ReadKey() override;
  void Beep(int hz, int ms) override;
  void Suspend() override;
  void Resume() override;

 private:
  int pending_scan_ = -1;
  bool active_ = false;
};

// The Unicode character a CP437 byte shows as.
char32_t Cp437ToUnicode(uint8_t ch);

}  // namespace postlark

#endif  // POSTLARK_SCREEN_TERMINAL_BACKEND_H_
