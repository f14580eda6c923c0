// The program's title box, drawn at the top of every screen it shows: the
// status screen of a run, the screens that end one, and the setup program.
#ifndef POSTLARK_SCREEN_TITLE_BOX_H_
#define POSTLARK_SCREEN_TITLE_BOX_H_

#include "screen/screen.h"

namespace postlark {

// The title box (1,1)-(80,4), growing, blue on light grey, with the banner
// on row 2 and the subtitle on row 3. Presents.
void DrawTitle(Screen& screen);

}  // namespace postlark

#endif  // POSTLARK_SCREEN_TITLE_BOX_H_
