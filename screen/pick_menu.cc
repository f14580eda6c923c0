/*
 * Lays out a bordered list centred across the screen and runs the loop in which the user chooses
 * an entry. The constructor fixes the box corners, and both the drawing and the mouse hit test
 * work from them. Pick redraws the items, reads a key, turns clicks into Enter or Esc, and then
 * moves selected_ or ends.
 */
#include "screen/pick_menu.h"

#include <algorithm>
#include <utility>

namespace postlark {
namespace {

constexpr int kEnter = 13, kEsc = 27;
constexpr uint8_t kMark = 16;
constexpr uint8_t kFrameAttr = Attr(kLightCyan, kBlack);
constexpr uint8_t kHeadingAttr = Attr(kBlue, kBlack);
constexpr uint8_t kItemAttr = Attr(kLightGrey, kBlack);
constexpr uint8_t kSelectedAttr = Attr(kBlue, kLightGrey);
constexpr uint8_t kMarkAttr = Attr(kLightCyan, kLightGrey);

}  // namespace

PickMenu::PickMenu(std::string heading, std::vector<std::string> items,
                   int top_row, int selected)
    : heading_(std::move(heading)),
      items_(std::move(items)),
      selected_(selected) {
  size_t width = heading_.size();
  for (const auto& item : items_) width = std::max(width, item.size() + 2);
  // Frame, mark column, the items, one blank column, frame.
  const int box_width = static_cast<int>(width) + 2;
  // With 15-character items the width is 17 and the box 19, so x1_ is 61 / 2 + 1 = 31 and x2_ is
  // 49.
  x1_ = (kScreenWidth - box_width) / 2 + 1;
  x2_ = x1_ + box_width - 1;
  y1_ = top_row;
  y2_ = top_row + static_cast<int>(items_.size()) + 2;
}

void PickMenu::Show(Screen& screen, bool grow) {
  screen.Box(x1_, y1_, x2_, y2_, kFrameAttr, FrameStyle::kDoubleSingle, true,
             grow);
  screen.Shadow(x1_, y1_, x2_, y2_, ShadowSide::kLeft, Attr(kBlack, kBlack));
  const int inner = x2_ - x1_ - 1;
  const int col =
      x1_ + 1 + (inner - static_cast<int>(heading_.size())) / 2;
  screen.PutText(col, y1_ + 1, heading_, kHeadingAttr);
  DrawItems(screen);
  screen.Present();
}

void PickMenu::DrawItems(Screen& screen) const {
  for (int i = 1; i <= static_cast<int>(items_.size()); ++i) {
    const int row = y1_ + 1 + i;
    const bool on = i == selected_;
    screen.Fill(x1_ + 1, row, x2_ - 1, row, ' ', kItemAttr);
    screen.PutText(x1_ + 1, row, on ? std::string(1, kMark) : " ",
                   on ? kMarkAttr : kItemAttr);
    screen.PutText(x1_ + 2, row, items_[i - 1],
                   on ? kSelectedAttr : kItemAttr);
  }
}

int PickMenu::ItemAt(int col, int row) const {
  if (col <= x1_ || col >= x2_) return 0;
  const int i = row - y1_ - 1;
  return i >= 1 && i <= static_cast<int>(items_.size()) ? i : 0;
}

int PickMenu::Pick(Screen& screen) {
  const int n = static_cast<int>(items_.size());
  screen.HideCursor();
  screen.SetMouse(true);
  int picked = 0;
  while (picked == 0) {
    DrawItems(screen);
    int key = screen.ReadKey();
    // An extended key comes as 0 and then its scan code. The second half is fetched at once, or
    // the next pass would take it for a plain key; -1 matches no scan code.
    int scan = key == 0 ? screen.ReadKey() : -1;
    if (key == kMouseKey) {
      MouseEvent m = screen.LastMouse();
      int at = ItemAt(m.col, m.row);
      if (m.action == MouseAction::kRightButton) {
        key = kEsc;
      } else if (at != 0) {
        selected_ = at;
        if (m.action == MouseAction::kLeftButton) key = kEnter;
      }
    }
    if (key == kEnter) {
      if (selected_ != 0) picked = selected_;
    } else if (key == kEsc) {
      selected_ = n;
    } else if (key == ' ' || scan == kScanDown || scan == kScanRight) {
      // With four items, 4 % 4 + 1 wraps to 1; 0 (none selected) also goes to 1.
      selected_ = selected_ % n + 1;
    } else if (scan == kScanUp || scan == kScanLeft) {
      selected_ = selected_ <= 1 ? n : selected_ - 1;
    } else if (scan == kScanHome) {
      selected_ = 1;
    } else if (scan == kScanEnd) {
      selected_ = n;
    }
  }
  screen.SetMouse(false);
  // A click changes selected_ after the loop's last drawing, so the picked item is drawn once
  // more.
  DrawItems(screen);
  screen.Present();
  return picked;
}

}  // namespace postlark
