#include "screen/terminal_backend.h"

#include <langinfo.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>

#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <term.h>

namespace postlark {
namespace {

// CP437 as Unicode, all in the Basic Multilingual Plane.
// clang-format off
constexpr char16_t kCp437[256] = {
    // 0x00-0x1F: the PC's glyphs for the control codes (0 shows blank).
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    // 0x20-0x7F: ASCII, 0x7F the house.
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    // 0x80-0xAF: accented letters, currency, punctuation.
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    // 0xB0-0xDF: shades, box drawing, blocks.
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    // 0xE0-0xFF: Greek, mathematics, the small square, no-break space.
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};
// clang-format on

// Without a Unicode locale: the nearest line-drawing character of the
// terminal, the ASCII character, or "?".
chtype FallbackChar(uint8_t ch) {
  // clang-format off
  switch (ch) {
    case 179: case 186: return ACS_VLINE;
    case 196: case 205: return ACS_HLINE;
    case 218: case 201: case 213: case 214: return ACS_ULCORNER;
    case 191: case 187: case 184: case 183: return ACS_URCORNER;
    case 192: case 200: case 212: case 211: return ACS_LLCORNER;
    case 217: case 188: case 190: case 189: return ACS_LRCORNER;
    case 195: case 204: case 198: case 199: return ACS_LTEE;
    case 180: case 185: case 181: case 182: return ACS_RTEE;
    case 194: case 203: case 209: case 210: return ACS_TTEE;
    case 193: case 202: case 207: case 208: return ACS_BTEE;
    case 197: case 206: case 215: case 216: return ACS_PLUS;
    case 176: return ACS_BOARD;
    case 177: case 178: return ACS_CKBOARD;
    case 219: case 220: case 221: case 222: case 223: case 254:
      return ACS_BLOCK;
    case 16: case 26: return ACS_RARROW;
    case 17: case 27: return ACS_LARROW;
    case 24: case 30: return ACS_UARROW;
    case 25: case 31: return ACS_DARROW;
    case 7: case 249: case 250: return ACS_BULLET;
    case 248: return ACS_DEGREE;
    case 241: return ACS_PLMINUS;
    case 242: return ACS_GEQUAL;
    case 243: return ACS_LEQUAL;
    case 227: return ACS_PI;
    case 156: return ACS_STERLING;
    case 0: case 255: return ' ';
    default: return ch >= 32 && ch < 127 ? ch : '?';
  }
  // clang-format on
}

// The terminal given back when a signal ends the process while curses has
// it (Ctrl-C, a kill, a hang-up): the modes found at start and the strings
// that show the cursor, reset the colours and stop mouse reports, kept
// where an async-signal-safe handler reaches them. The handler then passes
// the signal on to the handler that was there before (the clean-up of the
// run's own files), or to its default course.
struct termios g_start_modes;
bool g_have_modes = false;
char g_reset[256];
volatile sig_atomic_t g_reset_size = 0;  // 0: nothing to give back
constexpr int kEndingSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};
struct sigaction g_before[std::size(kEndingSignals)];
bool g_handlers_installed = false;

void GiveTerminalBack(int sig, siginfo_t* info, void* context) {
  const int saved = errno;
  if (g_reset_size > 0) {
    ssize_t ignored = ::write(STDOUT_FILENO, g_reset, g_reset_size);
    (void)ignored;
    if (g_have_modes) tcsetattr(STDIN_FILENO, TCSANOW, &g_start_modes);
    g_reset_size = 0;
  }
  errno = saved;
  for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
    if (kEndingSignals[i] != sig) continue;
    const struct sigaction& old = g_before[i];
    if (old.sa_flags & SA_SIGINFO) {
      if (old.sa_sigaction) old.sa_sigaction(sig, info, context);
      return;
    }
    if (old.sa_handler == SIG_IGN) return;
    if (old.sa_handler != SIG_DFL) {
      old.sa_handler(sig);
      return;
    }
  }
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void AppendReset(const char* text) {
  if (text == nullptr) return;
  size_t n = std::strlen(text), at = g_reset_size;
  if (at + n > sizeof g_reset) return;
  std::memcpy(g_reset + at, text, n);
  g_reset_size = static_cast<sig_atomic_t>(at + n);
}

// Armed once curses has the terminal; the handlers stay installed for the
// life of the process (others may have chained to them), and do nothing
// but pass the signal on once the backend is gone.
void ArmTerminalRestore() {
  g_reset_size = 0;
  if (key_mouse != nullptr) AppendReset("\033[?1003l\033[?1000l");
  AppendReset(exit_attribute_mode);
  AppendReset(cursor_normal);
  AppendReset(keypad_local);
  AppendReset("\r\n");
  if (g_handlers_installed) return;
  g_handlers_installed = true;
  for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
    struct sigaction old;
    sigaction(kEndingSignals[i], nullptr, &old);
    g_before[i] = old;
    // A signal the parent set to be ignored (nohup) stays ignored.
    if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN) continue;
    struct sigaction act {};
    act.sa_sigaction = GiveTerminalBack;
    act.sa_flags = SA_SIGINFO;
    sigfillset(&act.sa_mask);
    sigaction(kEndingSignals[i], &act, nullptr);
  }
}

// The curses pair numbers used: 1 + background * 16 + foreground with 16
// colours, 1 + background * 8 + (foreground & 7) with 8.
constexpr int kPairs16 = 1 + 8 * 16;

}  // namespace

char32_t Cp437ToUnicode(uint8_t ch) { return kCp437[ch]; }

std::optional<uint8_t> UnicodeToCp437(char32_t u) {
  for (int i = 1; i < 256; ++i)
    if (kCp437[i] == u) return static_cast<uint8_t>(i);
  return std::nullopt;
}

int CursesColourOf(uint8_t pc_colour) {
  static constexpr int kMap[8] = {COLOR_BLACK,  COLOR_BLUE, COLOR_GREEN,
                                  COLOR_CYAN,   COLOR_RED,  COLOR_MAGENTA,
                                  COLOR_YELLOW, COLOR_WHITE};
  return kMap[pc_colour & 7];
}

std::optional<MouseAction> MouseActionOf(unsigned long bstate) {
  if (bstate & (BUTTON1_PRESSED | BUTTON1_CLICKED))
    return MouseAction::kLeftButton;
  if (bstate & (BUTTON3_PRESSED | BUTTON3_CLICKED))
    return MouseAction::kRightButton;
  if (bstate & REPORT_MOUSE_POSITION) return MouseAction::kMoved;
  return std::nullopt;
}

std::vector<int> DosKeyCodes(bool is_key_code, uint32_t key) {
  auto extended = [](int scan) { return std::vector<int>{0, scan}; };
  if (is_key_code) {
    switch (key) {
      case KEY_UP:
        return extended(kScanUp);
      case KEY_DOWN:
        return extended(kScanDown);
      case KEY_LEFT:
        return extended(kScanLeft);
      case KEY_RIGHT:
        return extended(kScanRight);
      case KEY_HOME:
      case KEY_A1:
        return extended(kScanHome);
      case KEY_END:
      case KEY_C1:
        return extended(kScanEnd);
      case KEY_IC:
        return extended(kScanIns);
      case KEY_DC:
        return extended(kScanDel);
      case KEY_PPAGE:
      case KEY_A3:
        return extended(kScanPgUp);
      case KEY_NPAGE:
      case KEY_C3:
        return extended(kScanPgDn);
      case KEY_BTAB:
        return extended(kScanShiftTab);
      case KEY_F(11):
        return extended(kScanF11);
      case KEY_F(12):
        return extended(kScanF12);
      case KEY_ENTER:
        return {13};
      case KEY_BACKSPACE:
        return {8};
      default:
        if (key >= static_cast<uint32_t>(KEY_F(1)) &&
            key <= static_cast<uint32_t>(KEY_F(10)))
          return extended(kScanF1 + static_cast<int>(key - KEY_F(1)));
        return {};
    }
  }
  if (key == '\n' || key == '\r') return {13};
  if (key == 127) return {8};
  if (key < 128) return {static_cast<int>(key)};
  if (auto b = UnicodeToCp437(key)) return {*b};
  return {};
}

TerminalBackend::TerminalBackend() {
  // Curses needs the character type of the user's locale to write wide
  // characters; everything else keeps the "C" rules, as in a headless run.
  std::setlocale(LC_ALL, "");
  const std::string ctype = std::setlocale(LC_CTYPE, nullptr);
  std::setlocale(LC_ALL, "C");
  std::setlocale(LC_CTYPE, ctype.c_str());
  unicode_ = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  g_have_modes = tcgetattr(STDIN_FILENO, &g_start_modes) == 0;
  SCREEN* sp = newterm(nullptr, stdout, stdin);
  if (sp == nullptr) return;  // an unknown terminal: headless
  if (cursor_address == nullptr) {
    // A terminal that cannot place the cursor (TERM=dumb, as in an
    // editor's shell buffer) would show the screen as a jumble of frame
    // characters: headless too, with the status as plain lines.
    endwin();
    delscreen(sp);
    return;
  }
  term_ = sp;
  active_ = true;
  ArmTerminalRestore();
  cbreak();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, TRUE);
  // Home and End as the other common terminals send them (PuTTY, the Linux
  // console, screen and tmux: ESC [ 1 ~ and ESC [ 4 ~; xterm: ESC [ H and
  // ESC [ F, or ESC O H and ESC O F), where TERM names a terminal that
  // sends them otherwise: unknown, they would read as Esc, which closes a
  // form and drops the field being typed.
  static const struct {
    const char* sequence;
    int key;
  } kHomeEnd[] = {{"\033[1~", KEY_HOME}, {"\033[4~", KEY_END},
                  {"\033[7~", KEY_HOME}, {"\033[8~", KEY_END},
                  {"\033[H", KEY_HOME},  {"\033[F", KEY_END},
                  {"\033OH", KEY_HOME},  {"\033OF", KEY_END}};
  for (const auto& k : kHomeEnd)
    if (key_defined(k.sequence) == 0) define_key(k.sequence, k.key);
  set_escdelay(25);
  if (has_colors()) {
    start_color();
    InitColours();
  }
  // Stay on the terminal's own screen: leave the alternate screen that
  // curses has just entered. Curses enters it again whenever it takes the
  // terminal back after endwin (see Resume), so the leaving string is kept.
  if (enter_ca_mode != nullptr && exit_ca_mode != nullptr) {
    leave_alternate_ = exit_ca_mode;
    LeaveAlternateScreen();
  }
}

// After the first refresh following newterm or endwin, curses has put the
// terminal on its alternate screen; this takes it back to its own.
void TerminalBackend::LeaveAlternateScreen() {
  if (leave_alternate_.empty()) return;
  refresh();
  putp(leave_alternate_.c_str());
  std::fflush(stdout);
  clearok(curscr, TRUE);
}

TerminalBackend::~TerminalBackend() {
  if (!active_) return;
  g_reset_size = 0;
  if (!suspended_) {
    SetMouse(false);
    endwin();
    PutCursorBack();
  }
  delscreen(static_cast<SCREEN*>(term_));
}

// After endwin: the cursor goes where the program left it, for the prompt
// of the shell that takes the terminal next.
void TerminalBackend::PutCursorBack() {
  if (cursor_address == nullptr || cells_.empty()) return;
  putp(tparm(cursor_address, cursor_row_ - 1, cursor_col_ - 1));
  std::fflush(stdout);
}

void TerminalBackend::InitColours() {
  sixteen_colours_ = COLORS >= 16 && COLOR_PAIRS >= kPairs16;
  for (int bg = 0; bg < 8; ++bg) {
    if (sixteen_colours_) {
      for (int fg = 0; fg < 16; ++fg)
        init_pair(static_cast<short>(1 + bg * 16 + fg),
                  static_cast<short>(CursesColourOf(fg) + (fg & 8)),
                  static_cast<short>(CursesColourOf(bg)));
    } else {
      for (int fg = 0; fg < 8; ++fg) {
        int pair = 1 + bg * 8 + fg;
        if (pair < COLOR_PAIRS)
          init_pair(static_cast<short>(pair),
                    static_cast<short>(CursesColourOf(fg)),
                    static_cast<short>(CursesColourOf(bg)));
      }
    }
  }
}

void TerminalBackend::Present(const Screen& screen) {
  if (!active_ || left_) return;
  cells_.resize(kScreenWidth * kScreenHeight);
  for (int r = 1; r <= kScreenHeight; ++r)
    for (int c = 1; c <= kScreenWidth; ++c)
      cells_[(r - 1) * kScreenWidth + (c - 1)] = screen.At(c, r);
  cursor_col_ = screen.CursorCol();
  cursor_row_ = screen.CursorRow();
  cursor_visible_ = screen.CursorVisible();
  Draw();
}

void TerminalBackend::Draw() {
  if (cells_.empty()) return;
  const int rows = std::min(LINES, kScreenHeight);
  const int cols = std::min(COLS, kScreenWidth);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      const Cell& cell = cells_[r * kScreenWidth + c];
      const int fg = cell.attr & 0x0F, bg = (cell.attr >> 4) & 0x07;
      attr_t attrs = (cell.attr & kBlink) ? A_BLINK : A_NORMAL;
      short pair = 0;
      if (!has_colors()) {
        if (bg != 0) attrs |= A_REVERSE;
        if (fg & 8) attrs |= A_BOLD;
      } else if (sixteen_colours_) {
        pair = static_cast<short>(1 + bg * 16 + fg);
      } else {
        if (fg & 8) attrs |= A_BOLD;
        int p = 1 + bg * 8 + (fg & 7);
        // Too few pairs for the last one: its text is shown in black.
        if (p >= COLOR_PAIRS) p = 1 + bg * 8;
        pair = static_cast<short>(p);
      }
      if (unicode_) {
        wchar_t text[2] = {static_cast<wchar_t>(kCp437[cell.ch]), 0};
        cchar_t cc;
        setcchar(&cc, text, attrs, pair, nullptr);
        mvadd_wch(r, c, &cc);
      } else {
        mvaddch(r, c, FallbackChar(cell.ch) | attrs | COLOR_PAIR(pair));
      }
    }
  }
  const bool cursor_on_screen = cursor_row_ <= rows && cursor_col_ <= cols;
  curs_set(cursor_visible_ && cursor_on_screen ? 1 : 0);
  if (cursor_on_screen) wmove(stdscr, cursor_row_ - 1, cursor_col_ - 1);
  refresh();
}

int TerminalBackend::ReadKey() {
  if (!active_ || input_ended_) return 13;
  if (pending_scan_ >= 0) {
    int scan = pending_scan_;
    pending_scan_ = -1;
    return scan;
  }
  for (;;) {
    wint_t key = 0;
    int got = wget_wch(stdscr, &key);
    if (got == ERR) {
      if (errno == EINTR) continue;  // a signal, not the end of input
      input_ended_ = true;
      return 13;
    }
    if (got == KEY_CODE_YES && key == KEY_RESIZE) {
      // The picture is drawn again in full on the new size.
      clearok(curscr, TRUE);
      erase();
      Draw();
      continue;
    }
    if (got == KEY_CODE_YES && key == KEY_MOUSE) {
      MEVENT ev;
      if (!mouse_on_ || getmouse(&ev) != OK) continue;
      std::optional<MouseAction> action = MouseActionOf(ev.bstate);
      if (!action) continue;
      last_mouse_ = {ev.x + 1, ev.y + 1, *action};
      return kMouseKey;
    }
    std::vector<int> codes = DosKeyCodes(got == KEY_CODE_YES, key);
    if (codes.empty()) continue;
    if (codes.size() == 2) pending_scan_ = codes[1];
    return codes[0];
  }
}

void TerminalBackend::Beep(int, int ms) {
  if (!active_) return;
  beep();
  napms(ms);
}

void TerminalBackend::Delay(int ms) {
  if (active_) napms(ms);
}

void TerminalBackend::Suspend() {
  if (!active_ || suspended_) return;
  const bool mouse = mouse_on_;
  SetMouse(false);
  mouse_on_after_resume_ = mouse;
  def_prog_mode();
  endwin();
  PutCursorBack();
  suspended_ = true;
}

void TerminalBackend::Resume() {
  if (!active_ || left_) return;
  suspended_ = false;
  reset_prog_mode();
  LeaveAlternateScreen();
  clearok(curscr, TRUE);
  if (mouse_on_after_resume_) SetMouse(true);
  Draw();
}

void TerminalBackend::Leave(std::string_view text) {
  if (!active_ || left_) return;
  if (!suspended_) {
    SetMouse(false);
    endwin();
    PutCursorBack();
    suspended_ = true;
  }
  // The terminal is the shell's again: a signal from here on has nothing
  // to give back.
  g_reset_size = 0;
  left_ = true;
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// Movement is reported only in the terminal's all-motion mode (1003),
// which curses does not ask for itself; it is asked for here beside the
// button reports that curses turns on.
void TerminalBackend::SetMouse(bool on) {
  if (!active_ || on == mouse_on_) return;
  if (on) {
    mouseinterval(0);
    if (mousemask(BUTTON1_PRESSED | BUTTON3_PRESSED | BUTTON1_CLICKED |
                      BUTTON3_CLICKED | REPORT_MOUSE_POSITION,
                  nullptr) == 0)
      return;  // no mouse on this terminal
    if (key_mouse != nullptr) {
      std::fputs("\033[?1003h", stdout);
      std::fflush(stdout);
    }
  } else {
    if (key_mouse != nullptr) {
      std::fputs("\033[?1003l", stdout);
      std::fflush(stdout);
    }
    mousemask(0, nullptr);
  }
  mouse_on_ = on;
}

bool TerminalBackend::FitsScreen() const {
  return !active_ || (COLS >= kScreenWidth && LINES >= kScreenHeight);
}

}  // namespace postlark
