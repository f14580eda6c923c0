// The pick menu of the window kit: a box with a heading and a vertical list
// of items, centred on the screen, picked with the keys or the mouse. The
// menu object keeps the item selected last, so that it opens on it again.
#ifndef POSTLARK_SCREEN_PICK_MENU_H_
#define POSTLARK_SCREEN_PICK_MENU_H_

#include <string>
#include <vector>

#include "screen/screen.h"

namespace postlark {

class PickMenu {
 public:
  // `items` are shown as given (the caller pads them to one width); the box
  // is centred horizontally with its top at `top_row`. `selected` is the
  // item selected at first, from 1; 0 selects none (Down then selects the
  // first, and a pick does nothing until one is selected).
  PickMenu(std::string heading, std::vector<std::string> items, int top_row,
           int selected = 1);

  // Draws the menu: the frame (double horizontal and single vertical
  // lines, light cyan on black) growing when `grow`, the heading centred on
  // its first inner row in blue on black, the items in light grey on black,
  // the selected one in blue on light grey with the mark (code 16) left of
  // it in light cyan on light grey, and a black shadow along its left side
  // and under it. Presents.
  void Show(Screen& screen, bool grow = true);

  // Draws the items, then reads keys until an item is picked; returns its
  // number (from 1), which stays selected. Up and Left select the previous
  // item, Down, Right and Space the next (both wrap around), Home and End
  // the first and last; Enter picks. Esc selects the last item and picks
  // nothing. With the mouse on, moving onto an item selects it, the left
  // button on an item picks it, and the right button acts as Esc. The mouse
  // is turned on while the menu waits, and off before it returns.
  int Pick(Screen& screen);

  int selected() const { return selected_; }
  // The box's corners (for tests and for callers that draw beside it).
  int Left() const { return x1_; }
  int Top() const { return y1_; }
  int Right() const { return x2_; }
  int Bottom() const { return y2_; }

 private:
  void DrawItems(Screen& screen) const;
  // The item (from 1) shown at (col,row), or 0.
  int ItemAt(int col, int row) const;

  std::string heading_;
  std::vector<std::string> items_;
  int selected_;
  int x1_, y1_, x2_, y2_;
};

}  // namespace postlark

#endif  // POSTLARK_SCREEN_PICK_MENU_H_
