/*
 * Draws a framed box across all 80 columns, writes two lines of text inside it from column 2, and
 * ends by presenting the screen.
 */
#include "screen/title_box.h"

namespace postlark {

void DrawTitle(Screen& screen) {
  screen.Box(1, 1, 80, 4, Attr(kBlue, kLightGrey), FrameStyle::kSingleDouble,
             true, true);
  screen.PutText(2, 2, " Postlark 1.05  (c) 1996 by wren taskel",
                 Attr(kBlack, kLightGrey));
  screen.PutText(2, 3, " The Netmail Scanner/Packer/Tracker",
                 Attr(kLightRed, kLightGrey));
  screen.Present();
}

}  // namespace postlark
