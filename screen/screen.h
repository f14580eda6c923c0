// The text-mode window kit: a virtual 80 x 25 screen of cells (a CP437 byte
// and a PC colour attribute) with a cursor, numbered save slots, boxes that
// grow and cast a shadow, and a text window with its own cursor and
// scrolling (the status window). What is drawn goes to a backend: the
// terminal (ncursesw), headless (nothing drawn, nothing waits) or scripted
// (tests). Positions are (column, row), 1-based; attributes are
// foreground | background << 4, 0x80 for blink. What changes as often as a
// run goes (status lines, the progress bar) is shown at a steady pace
// (Screen::Update), not at every change.
#ifndef POSTLARK_SCREEN_SCREEN_H_
#define POSTLARK_SCREEN_SCREEN_H_

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"

namespace postlark {

constexpr int kScreenWidth = 80;
constexpr int kScreenHeight = 25;

// PC text colours.
enum Colour : uint8_t {
  kBlack = 0, kBlue = 1, kGreen = 2, kCyan = 3, kRed = 4, kMagenta = 5,
  kBrown = 6, kLightGrey = 7, kDarkGrey = 8, kLightBlue = 9,
  kLightGreen = 10, kLightCyan = 11, kLightRed = 12, kLightMagenta = 13,
  kYellow = 14, kWhite = 15,
};
constexpr uint8_t Attr(uint8_t fg, uint8_t bg) {
  return static_cast<uint8_t>(fg | bg << 4);
}
constexpr uint8_t kBlink = 0x80;

struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 0x07;
  bool operator==(const Cell&) const = default;
};

// Frame styles of boxes.
enum class FrameStyle {
  kSingleDouble,  // single horizontal, double vertical lines: ╓ ╖ ╙ ╜ ─ ║
  kDouble,        // ╔ ╗ ╚ ╝ ═ ║
  kSingle,        // ┌ ┐ └ ┘ ─ │
  kDoubleSingle,  // double horizontal, single vertical: ╒ ╕ ╘ ╛ ═ │
};

// Key codes as DOS returns them: an ASCII code, or 0 followed by the scan
// code of an extended key (the next ReadKey call returns it).
enum ScanCode : int {
  kScanUp = 'H', kScanDown = 'P', kScanLeft = 'K', kScanRight = 'M',
  kScanHome = 'G', kScanEnd = 'O', kScanIns = 'R', kScanDel = 'S',
  kScanPgUp = 'I', kScanPgDn = 'Q', kScanF1 = 0x3B, kScanF10 = 0x44,
  kScanShiftTab = 0x0F, kScanF11 = 0x85, kScanF12 = 0x86,
};

class Screen;

// While the mouse is on (Screen::SetMouse), ReadKey may return kMouseKey:
// the mouse moved or a button went down, at the cell LastMouse() tells.
constexpr int kMouseKey = 0x100;
enum class MouseAction { kMoved, kLeftButton, kRightButton };
struct MouseEvent {
  int col = 0, row = 0;  // 1-based cell
  MouseAction action = MouseAction::kMoved;
};

// Where the virtual screen is shown and where keys come from.
class ScreenBackend {
 public:
  virtual ~ScreenBackend() = default;
  // False for headless runs: nothing is shown and nothing may wait.
  virtual bool Interactive() const = 0;
  // Shows the cells and the cursor of `screen`.
  virtual void Present(const Screen& screen) = 0;
  // The next key (see ScanCode). Only called when Interactive().
  virtual int ReadKey() = 0;
  virtual void Beep(int hz, int ms) = 0;
  // Waits `ms` milliseconds so that an effect can be seen (the growing
  // box); backends that show nothing return at once.
  virtual void Delay(int ms) { (void)ms; }
  // Hands the terminal to a child program and takes it back.
  virtual void Suspend() {}
  virtual void Resume() {}
  // The program is done with the screen: the terminal goes back to the
  // shell as at the program's end, and `text` (whole lines) is written on
  // it under the last picture shown. Nothing is shown after. Backends that
  // show nothing drop the text.
  virtual void Leave(std::string_view text) { (void)text; }
  // Mouse reports on or off; a backend without a mouse never sends one.
  virtual void SetMouse(bool on) { (void)on; }
  // The report behind the last kMouseKey.
  virtual MouseEvent LastMouse() const { return {}; }
  // False when the terminal is smaller than 80 x 25 (only part of the
  // picture can be seen).
  virtual bool FitsScreen() const { return true; }
  // True once the keyboard has gone for good (the terminal hung up): every
  // later ReadKey returns Enter at once.
  virtual bool InputEnded() const { return false; }
};

// Thrown by Screen::ReadKey, when asked for (SetEndOnLostInput), once the
// keyboard has gone: a program that can only go on with keys stops instead
// of taking Enter as every answer.
struct InputLost {};

// The side of a box its shadow is cast on (always also under the bottom).
enum class ShadowSide { kRight, kLeft };

class Screen {
 public:
  // `backend` must outlive the screen. `echo`, when not null, receives the
  // lines completed in the text window while the backend is not
  // interactive (headless status lines go to standard output this way):
  // each WriteLn sends what Write and WriteLn put on that line, unless it is
  // empty or the line was positioned output (written after GotoXY or
  // WindowGotoXY, like a counter redrawn in place); a positioned line ends
  // at the next WriteLn. `pace`, when not null, paces Update; it must
  // outlive the screen.
  explicit Screen(ScreenBackend& backend, std::FILE* echo = nullptr,
                  Clock* pace = nullptr);

  bool Interactive() const { return backend_.Interactive(); }

  // While held, echoed lines are sent on together at the next FlushEcho
  // or Update that is due (or when the hold ends) instead of one by one: a
  // pass over thousands of messages writes each message's lines at once.
  // Lines are never reordered or left out.
  void HoldEcho(bool hold);
  void FlushEcho();

  // The least time between two pictures that Update shows.
  static constexpr int64_t kPaceMs = 100;
  // The picture has changed in a way that a run makes often (a status
  // line, a step of the progress bar): it is shown now when kPaceMs have
  // passed on the pace clock since a picture was last shown, and else
  // left pending, to be shown by the next Update that is due or by
  // ShowPending, Present, ReadKey, Delay or Beep, whichever comes first.
  // Without a pace clock every Update shows. Headless, held echo lines
  // (HoldEcho) are sent on at the same pace.
  void Update();
  // Shows what an Update left pending, if anything: before a long step
  // and at the end of a run, so that its last state is seen.
  void ShowPending();

  const Cell& At(int col, int row) const;
  // The 80 characters of a row, CP437 bytes.
  std::string RowText(int row) const;
  // The characters of a row from `col`, `len` of them.
  std::string TextAt(int col, int row, int len) const;

  // Whole screen to blanks in `attr`, which becomes the text colour; cursor
  // to (1,1); window to the whole screen.
  void Clear(uint8_t attr = 0x07);
  void Fill(int x1, int y1, int x2, int y2, uint8_t ch, uint8_t attr);
  // Text at (col,row) in `attr`; cut at the right edge. Cursor untouched.
  void PutText(int col, int row, std::string_view text, uint8_t attr);
  // A box from (x1,y1) to (x2,y2): frame in `style`, inside filled with
  // blanks in `attr` when `filled`. `grow` draws it growing from its centre
  // (presented in a few steps, some 50 ms in all, on an interactive
  // backend); `shadow` darkens the cells right of and below it (see
  // Shadow).
  void Box(int x1, int y1, int x2, int y2, uint8_t attr, FrameStyle style,
           bool filled = true, bool grow = false, bool shadow = false);
  // The shadow of the box (x1,y1)-(x2,y2): the cells keep their characters
  // and take `attr`. kRight: two columns right of the box from row y1+1 and
  // the row under it from column x1+2; kLeft: two columns left of it from
  // row y1+1 and the row under it up to column x2-2. Cut at the edges.
  void Shadow(int x1, int y1, int x2, int y2,
              ShadowSide side = ShadowSide::kRight,
              uint8_t attr = Attr(kDarkGrey, kBlack));

  // Absolute cursor, clamped to the screen. Text written from there on is
  // positioned output (see Screen()).
  void GotoXY(int col, int row);
  int CursorCol() const { return cur_col_; }
  int CursorRow() const { return cur_row_; }
  // Cursor shape in scan lines; start with bit 0x20 set hides it.
  void SetCursorShape(int start, int end);
  void HideCursor() { SetCursorShape(0x20, 0); }
  void NormalCursor() { SetCursorShape(7, 8); }
  bool CursorVisible() const { return !(cursor_start_ & 0x20); }

  // Numbered save slots of whole screens (cells, cursor, window, text
  // colour); any int is a slot. Restoring a slot never saved does nothing.
  // The cursor shape is not part of a slot.
  void Save(int slot);
  void Restore(int slot);

  // The text window: output at the cursor, scrolling up one line when a
  // line end passes its last row (the new row in the text colour). A
  // character past the right edge goes to the start of the next row first.
  // Bytes are written as CP437 glyphs; control codes are not interpreted.
  // Window coordinates are 1-based inside it. SetWindow puts the cursor in
  // its top-left corner.
  void SetWindow(int x1, int y1, int x2, int y2);
  void SetTextAttr(uint8_t attr) { text_attr_ = attr; }
  uint8_t TextAttr() const { return text_attr_; }
  // Text at the cursor in the window, wrapped and scrolled there. Headless
  // the cells are left as they are (nothing shows them): the cursor moves
  // and the lines go to the echo.
  void Write(std::string_view text);
  void WriteLn(std::string_view text = {});
  void WindowGotoXY(int col, int row);
  int WindowX() const;
  int WindowY() const;

  // Shows the current cells through the backend, now.
  void Present();
  int CursorStart() const { return cursor_start_; }
  int CursorEnd() const { return cursor_end_; }
  // Presents, then the next key from the backend; 13 (Enter) when not
  // interactive, without waiting. Throws InputLost once the keyboard has
  // gone, if SetEndOnLostInput(true) was called; Enter otherwise.
  int ReadKey();
  void SetEndOnLostInput(bool on) { end_on_lost_input_ = on; }
  // A pending picture is shown first (a beep takes its time).
  void Beep(int hz = 2000, int ms = 300);
  // A pause on an interactive backend, a pending picture shown first;
  // nothing headless.
  void Delay(int ms);
  // Around a child program that uses the terminal; Resume presents again.
  void Suspend() { backend_.Suspend(); }
  void Resume();
  // The end of the program's pictures: the terminal goes back to the
  // shell with `text` (whole lines, each ending in "\n") under the last
  // picture shown (ScreenBackend::Leave); a pending one is dropped.
  // Headless nothing is written.
  void LeaveTerminal(std::string_view text);
  // Mouse reports as kMouseKey keys (see ScreenBackend); off by default.
  void SetMouse(bool on) { backend_.SetMouse(on); }
  MouseEvent LastMouse() const { return backend_.LastMouse(); }
  ScreenBackend& backend() { return backend_; }

 private:
  void PutCell(int col, int row, uint8_t ch, uint8_t attr);
  bool Echoing() const { return echo_ && !Interactive(); }
  // Output from here to the next line end is not echoed.
  void MarkPositioned();
  void ScrollWindow();
  // What Update shows: the picture; headless, the held echo lines.
  void Show();
  void Frame(int x1, int y1, int x2, int y2, uint8_t attr, FrameStyle style,
             bool filled);

  struct Saved {
    std::vector<Cell> cells;
    int col, row, wx1, wy1, wx2, wy2;
    uint8_t attr;
  };

  ScreenBackend& backend_;
  std::FILE* echo_;
  Clock* pace_;
  // The pace clock's time when a picture was last shown; none before the
  // first.
  std::optional<int64_t> shown_at_;
  bool pending_ = false;  // an Update not shown yet
  std::vector<Cell> cells_;
  int cur_col_ = 1, cur_row_ = 1;
  int cursor_start_ = 7, cursor_end_ = 8;
  int wx1_ = 1, wy1_ = 1, wx2_ = kScreenWidth, wy2_ = kScreenHeight;
  uint8_t text_attr_ = 0x07;
  std::string echo_line_;
  bool positioned_ = false;  // the current line is positioned output
  bool echo_held_ = false;
  bool end_on_lost_input_ = false;
  std::map<int, Saved> slots_;
};

// Nothing shown; keys are never read (ReadKey returns Enter).
class HeadlessBackend : public ScreenBackend {
 public:
  bool Interactive() const override { return false; }
  void Present(const Screen&) override {}
  int ReadKey() override { return 13; }
  void Beep(int, int) override {}
};

// For tests: interactive, keys from a queue (Enter once it is empty),
// beeps counted; the cells are read from the Screen itself. `on_present`,
// when set, sees every picture presented; `on_read` sees the picture
// presented last each time a key is about to be read, with `next_key` the
// index of that key (a test can look at a dialog before the keys that close
// it are read).
class ScriptedBackend : public ScreenBackend {
 public:
  bool Interactive() const override { return true; }
  void Present(const Screen& screen) override;
  int ReadKey() override;
  void Beep(int, int) override { ++beeps; }
  void Suspend() override { ++suspends; }
  void Leave(std::string_view text) override {
    left = true;
    left_text.append(text);
  }
  void SetMouse(bool on) override { mouse_on = on; }
  MouseEvent LastMouse() const override { return last_mouse; }
  bool FitsScreen() const override { return fits; }
  bool InputEnded() const override {
    return hang_up_when_empty && next_key >= keys.size();
  }
  // Queues plain keys, and extended keys as 0 followed by the scan code.
  void QueueKeys(std::string_view keys);
  void QueueExtended(int scan);
  // Queues a mouse report (read as kMouseKey, whether the mouse is on or
  // not: a test of a reader that never turns it on sees the fault).
  void QueueMouse(int col, int row, MouseAction action);

  std::vector<int> keys;
  size_t next_key = 0;
  std::vector<MouseEvent> mouse;
  size_t next_mouse = 0;
  MouseEvent last_mouse;
  bool mouse_on = false;
  bool fits = true;
  // Once the queue is empty the keyboard is gone (a terminal hung up).
  bool hang_up_when_empty = false;
  int beeps = 0;
  int presents = 0;
  int suspends = 0;
  // Leave was called, with these lines.
  bool left = false;
  std::string left_text;
  std::function<void(const Screen&)> on_present;
  std::function<void(const Screen&)> on_read;
  const Screen* last_screen = nullptr;
  // Reads of the empty queue; past kReadsPastEnd ReadKey throws
  // std::runtime_error, so a screen that loops on Enter fails its test.
  int reads_past_end = 0;
  static constexpr int kReadsPastEnd = 10000;
};

}  // namespace postlark

#endif  // POSTLARK_SCREEN_SCREEN_H_
