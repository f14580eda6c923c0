/*
 * Keeps an 80 x 25 picture in one row-major vector of cells and hands it to a backend. Drawing and
 * window output only change the cells; the backend sees them when Present runs, directly or
 * through Update, ReadKey, Delay, Beep, Resume or a growing Box. Window output shares one cursor
 * between absolute and window moves, and headless it becomes echo lines instead of cells. Update,
 * ShowPending and Present share the pending flag and the time of the last picture, which sets the
 * pace. The scripted backend at the end replays queued keys and mouse reports for tests.
 */
#include "screen/screen.h"

#include <algorithm>
#include <cassert>
#include <stdexcept>

namespace postlark {
namespace {

struct FrameChars {
  uint8_t tl, tr, bl, br, h, v;
};

FrameChars CharsOf(FrameStyle style) {
  switch (style) {
    case FrameStyle::kSingleDouble:
      return {214, 183, 211, 189, 196, 186};
    case FrameStyle::kDouble:
      return {201, 187, 200, 188, 205, 186};
    case FrameStyle::kSingle:
      return {218, 191, 192, 217, 196, 179};
    case FrameStyle::kDoubleSingle:
      return {213, 184, 212, 190, 205, 179};
  }
  // Reached only for a value outside the enumerators, which gets the kSingleDouble set.
  return {214, 183, 211, 189, 196, 186};
}

// A growing box is shown in at most kGrowFrames steps, kGrowStepMs apart:
// the effect is seen, and a run on a terminal, whose status screen grows
// three boxes, starts about as soon as one without.
constexpr int kGrowFrames = 8;
constexpr int kGrowStepMs = 6;

bool OnScreen(int col, int row) {
  return col >= 1 && col <= kScreenWidth && row >= 1 && row <= kScreenHeight;
}

}  // namespace

Screen::Screen(ScreenBackend& backend, std::FILE* echo, Clock* pace)
    : backend_(backend),
      echo_(echo),
      pace_(pace),
      cells_(kScreenWidth * kScreenHeight) {}

const Cell& Screen::At(int col, int row) const {
  assert(OnScreen(col, row));
  return cells_[(row - 1) * kScreenWidth + (col - 1)];
}

std::string Screen::RowText(int row) const {
  return TextAt(1, row, kScreenWidth);
}

// Stops at the right edge, so the result may be shorter than `len`; `col` and `row` must be on the
// screen, as At asserts it.
std::string Screen::TextAt(int col, int row, int len) const {
  std::string out;
  for (int c = col; c < col + len && c <= kScreenWidth; ++c)
    out += static_cast<char>(At(c, row).ch);
  return out;
}

// Drops positions off the screen, so Fill, PutText and Frame need no clipping of their own. (1,1)
// is index 0 and (80,25) is 24 * 80 + 79 = 1999, the last cell.
void Screen::PutCell(int col, int row, uint8_t ch, uint8_t attr) {
  if (!OnScreen(col, row)) return;
  cells_[(row - 1) * kScreenWidth + (col - 1)] = {ch, attr};
}

void Screen::Clear(uint8_t attr) {
  std::fill(cells_.begin(), cells_.end(), Cell{' ', attr});
  wx1_ = 1;
  wy1_ = 1;
  wx2_ = kScreenWidth;
  wy2_ = kScreenHeight;
  cur_col_ = 1;
  cur_row_ = 1;
  text_attr_ = attr;
  echo_line_.clear();
  positioned_ = false;
}

void Screen::Fill(int x1, int y1, int x2, int y2, uint8_t ch, uint8_t attr) {
  for (int r = y1; r <= y2; ++r)
    for (int c = x1; c <= x2; ++c) PutCell(c, r, ch, attr);
}

void Screen::PutText(int col, int row, std::string_view text, uint8_t attr) {
  for (size_t i = 0; i < text.size(); ++i)
    PutCell(col + static_cast<int>(i), row, static_cast<uint8_t>(text[i]),
            attr);
}

void Screen::Frame(int x1, int y1, int x2, int y2, uint8_t attr,
                   FrameStyle style, bool filled) {
  FrameChars f = CharsOf(style);
  if (filled) Fill(x1 + 1, y1 + 1, x2 - 1, y2 - 1, ' ', attr);
  for (int c = x1 + 1; c < x2; ++c) {
    PutCell(c, y1, f.h, attr);
    PutCell(c, y2, f.h, attr);
  }
  for (int r = y1 + 1; r < y2; ++r) {
    PutCell(x1, r, f.v, attr);
    PutCell(x2, r, f.v, attr);
  }
  PutCell(x1, y1, f.tl, attr);
  PutCell(x2, y1, f.tr, attr);
  PutCell(x1, y2, f.bl, attr);
  PutCell(x2, y2, f.br, attr);
}

void Screen::Box(int x1, int y1, int x2, int y2, uint8_t attr,
                 FrameStyle style, bool filled, bool grow, bool shadow) {
  if (grow && Interactive()) {
    // Grows from a small rectangle at the centre, `stride` cells a frame.
    int cx = (x1 + x2) / 2, cy = (y1 + y2) / 2;
    // Half the longer side, in cells. A box from (31,7) to (49,13) has max(9, 3) = 9 steps.
    int steps = std::max((x2 - x1) / 2, (y2 - y1) / 2);
    // Rounded up, so that no more than kGrowFrames - 1 partial boxes are shown. For 9 steps the
    // stride is (9 + 7) / 8 = 2, and s takes 2, 4, 6 and 8.
    int stride = std::max(1, (steps + kGrowFrames - 1) / kGrowFrames);
    std::vector<Cell> under = cells_;
    for (int s = stride; s < steps; s += stride) {
      int gx1 = std::max(x1, cx - s), gx2 = std::min(x2, cx + s + 1);
      int gy1 = std::max(y1, cy - s), gy2 = std::min(y2, cy + s + 1);
      cells_ = under;
      Frame(gx1, gy1, gx2, gy2, attr, style, true);
      Present();
      Delay(kGrowStepMs);
    }
    // The partial boxes are always filled; putting the old cells back lets an unfilled box keep
    // what was inside it.
    cells_ = under;
  }
  Frame(x1, y1, x2, y2, attr, style, filled);
  if (shadow) Shadow(x1, y1, x2, y2);
}

void Screen::Shadow(int x1, int y1, int x2, int y2, ShadowSide side,
                    uint8_t attr) {
  // The check comes before PutCell's own because At, evaluated first, asserts that the cell is on
  // the screen.
  auto darken = [&](int c, int r) {
    if (OnScreen(c, r)) PutCell(c, r, At(c, r).ch, attr);
  };
  const bool right = side == ShadowSide::kRight;
  const int side_from = right ? x2 + 1 : x1 - 2;
  for (int r = y1 + 1; r <= y2 + 1; ++r)
    for (int c = side_from; c < side_from + 2; ++c) darken(c, r);
  // For a box from (31,7) to (49,13), kLeft darkens columns 29 and 30 in rows 8 to 14, then row 14
  // from column 29 to 47. The overlap at the corner does no harm, since only the attribute
  // changes.
  const int under_from = right ? x1 + 2 : x1 - 2;
  const int under_to = right ? x2 + 2 : x2 - 2;
  for (int c = under_from; c <= under_to; ++c) darken(c, y2 + 1);
}

void Screen::GotoXY(int col, int row) {
  cur_col_ = std::clamp(col, 1, kScreenWidth);
  cur_row_ = std::clamp(row, 1, kScreenHeight);
  MarkPositioned();
}

// Also drops what was already written on the line: Write, GotoXY, Write, WriteLn echoes nothing.
void Screen::MarkPositioned() {
  positioned_ = true;
  echo_line_.clear();
}

void Screen::SetCursorShape(int start, int end) {
  cursor_start_ = start;
  cursor_end_ = end;
}

void Screen::Save(int slot) {
  slots_[slot] = {cells_, cur_col_, cur_row_, wx1_, wy1_, wx2_, wy2_,
                  text_attr_};
}

// The slot is kept and can be restored again. Nothing is presented here.
void Screen::Restore(int slot) {
  auto it = slots_.find(slot);
  if (it == slots_.end()) return;
  const Saved& s = it->second;
  cells_ = s.cells;
  cur_col_ = s.col;
  cur_row_ = s.row;
  wx1_ = s.wx1;
  wy1_ = s.wy1;
  wx2_ = s.wx2;
  wy2_ = s.wy2;
  text_attr_ = s.attr;
}

void Screen::SetWindow(int x1, int y1, int x2, int y2) {
  wx1_ = std::clamp(x1, 1, kScreenWidth);
  wy1_ = std::clamp(y1, 1, kScreenHeight);
  // Clamped from the first corner on, so a window has at least one cell: (10,5)-(3,2) becomes
  // (10,5)-(10,5). wx1_ and wy1_ must therefore be set first.
  wx2_ = std::clamp(x2, wx1_, kScreenWidth);
  wy2_ = std::clamp(y2, wy1_, kScreenHeight);
  cur_col_ = wx1_;
  cur_row_ = wy1_;
  echo_line_.clear();
  positioned_ = false;
}

void Screen::ScrollWindow() {
  // Headless, no one sees the cells: the lines go to the echo alone.
  if (!Interactive()) return;
  // Each row of the window is a run of cells: copied up as a whole.
  auto row = [&](int r) { return cells_.begin() + (r - 1) * kScreenWidth; };
  // A full-width window is one unbroken run of cells, moved in a single copy. Copying forward is
  // right for the overlap, as the target lies before the source.
  if (wx1_ == 1 && wx2_ == kScreenWidth)
    std::copy(row(wy1_ + 1), row(wy2_ + 1), row(wy1_));
  else
    for (int r = wy1_; r < wy2_; ++r)
      std::copy(row(r + 1) + (wx1_ - 1), row(r + 1) + wx2_,
                row(r) + (wx1_ - 1));
  std::fill(row(wy2_) + (wx1_ - 1), row(wy2_) + wx2_, Cell{' ', text_attr_});
}

void Screen::Write(std::string_view text) {
  size_t at = 0;
  while (at < text.size()) {
    // The wrap waits for the next character: a row filled exactly leaves the cursor at wx2_ + 1,
    // and a WriteLn then goes down one row, not two. In the full window, 100 characters from
    // column 1 go as runs of 80 and 20, leaving the cursor in column 21.
    if (cur_col_ > wx2_) {
      cur_col_ = wx1_;
      if (cur_row_ >= wy2_)
        ScrollWindow();
      else
        ++cur_row_;
    }
    // The characters that fit on the row from the cursor on go as one run
    // (headless, only the cursor moves: see ScrollWindow).
    size_t run =
        std::min(text.size() - at,
                 static_cast<size_t>(std::max(wx2_ - cur_col_ + 1, 1)));
    if (Interactive() && OnScreen(cur_col_, cur_row_) &&
        cur_col_ + static_cast<int>(run) - 1 <= kScreenWidth) {
      Cell* cell = &cells_[(cur_row_ - 1) * kScreenWidth + (cur_col_ - 1)];
      for (size_t i = 0; i < run; ++i)
        cell[i] = {static_cast<uint8_t>(text[at + i]), text_attr_};
    }
    cur_col_ += static_cast<int>(run);
    at += run;
  }
  // The echo takes the text unwrapped, so a long line stays one line there.
  if (Echoing() && !positioned_) echo_line_.append(text);
}

void Screen::WriteLn(std::string_view text) {
  Write(text);
  cur_col_ = wx1_;
  if (cur_row_ >= wy2_)
    ScrollWindow();
  else
    ++cur_row_;
  // Empty and positioned lines are skipped, but both still end here, and the next line starts as
  // plain output.
  if (Echoing() && !positioned_ && !echo_line_.empty()) {
    std::fwrite(echo_line_.data(), 1, echo_line_.size(), echo_);
    std::fputc('\n', echo_);
    if (!echo_held_) std::fflush(echo_);
  }
  echo_line_.clear();
  positioned_ = false;
}

void Screen::WindowGotoXY(int col, int row) {
  cur_col_ = std::clamp(wx1_ + col - 1, wx1_, wx2_);
  cur_row_ = std::clamp(wy1_ + row - 1, wy1_, wy2_);
  MarkPositioned();
}

int Screen::WindowX() const { return cur_col_ - wx1_ + 1; }
int Screen::WindowY() const { return cur_row_ - wy1_ + 1; }

// Each picture restarts the pace, so an Update soon after a direct Present is left pending.
void Screen::Present() {
  pending_ = false;
  if (pace_ != nullptr) shown_at_ = pace_->MonotonicMs();
  backend_.Present(*this);
}

void Screen::Show() {
  if (Echoing() && echo_held_) FlushEcho();
  Present();
}

void Screen::Update() {
  // With a picture shown at 1000 ms, an Update at 1060 is left pending and one at 1100 shows.
  // Before the first picture shown_at_ is empty, and Update shows at once.
  if (pace_ != nullptr && shown_at_ &&
      pace_->MonotonicMs() - *shown_at_ < kPaceMs) {
    pending_ = true;
    return;
  }
  Show();
}

void Screen::ShowPending() {
  if (pending_) Show();
}

void Screen::LeaveTerminal(std::string_view text) {
  pending_ = false;
  if (Interactive()) backend_.Leave(text);
}

// WriteLn still hands held lines to the stream; holding only leaves out the flush after each one.
void Screen::HoldEcho(bool hold) {
  if (echo_held_ && !hold) FlushEcho();
  echo_held_ = hold;
}

void Screen::FlushEcho() {
  if (echo_) std::fflush(echo_);
}

int Screen::ReadKey() {
  if (!Interactive()) return 13;
  Present();
  // Checked before the read so that a lost keyboard is not read again, and after it because the
  // keyboard may go during the wait, when the Enter returned is no answer.
  if (end_on_lost_input_ && backend_.InputEnded()) throw InputLost{};
  int key = backend_.ReadKey();
  if (end_on_lost_input_ && backend_.InputEnded()) throw InputLost{};
  return key;
}

void Screen::Beep(int hz, int ms) {
  ShowPending();
  backend_.Beep(hz, ms);
}

void Screen::Delay(int ms) {
  if (!Interactive()) return;
  ShowPending();
  backend_.Delay(ms);
}

void Screen::Resume() {
  backend_.Resume();
  Present();
}

void ScriptedBackend::Present(const Screen& screen) {
  ++presents;
  last_screen = &screen;
  if (on_present) on_present(screen);
}

int ScriptedBackend::ReadKey() {
  // Runs before next_key advances, so the hook sees the index of the key about to be read.
  if (on_read && last_screen != nullptr) on_read(*last_screen);
  if (next_key >= keys.size()) {
    // A screen that never ends on the Enter it is given would hang the
    // test; it fails instead.
    if (++reads_past_end > kReadsPastEnd)
      throw std::runtime_error("scripted keys ran out");
    return 13;
  }
  int key = keys[next_key++];
  // Reports are taken in step with the kMouseKey entries, so LastMouse tells the one behind the
  // key just returned.
  if (key == kMouseKey && next_mouse < mouse.size())
    last_mouse = mouse[next_mouse++];
  return key;
}

void ScriptedBackend::QueueMouse(int col, int row, MouseAction action) {
  keys.push_back(kMouseKey);
  mouse.push_back({col, row, action});
}

void ScriptedBackend::QueueKeys(std::string_view k) {
  // The cast keeps bytes above 127 positive where char is signed.
  for (char c : k) keys.push_back(static_cast<uint8_t>(c));
}

// Takes two entries, read by two ReadKey calls, so next_key moves by 2: Enter, Down, Enter leaves
// it at 4.
void ScriptedBackend::QueueExtended(int scan) {
  keys.push_back(0);
  keys.push_back(scan);
}

}  // namespace postlark
