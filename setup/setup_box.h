// The boxes of the setup screens: the screen saved in a slot, then a box
// with single horizontal and double vertical lines growing from its centre,
// filled in its colours. The slot numbers of the setup program's screens
// are here too, so that nested screens never share one.
#ifndef POSTLARK_SETUP_SETUP_BOX_H_
#define POSTLARK_SETUP_SETUP_BOX_H_

#include "screen/screen.h"

namespace postlark {

enum SetupSlot : int {
  kSlotSetupForm = 40,     // a configuration screen or a dialog of the menu
  kSlotTemplatesMenu = 41,
  kSlotTemplateForm = 42,
  kSlotSetupShell = 43,
  // The routing table editor: its list view, the create question, the
  // entry, password and find forms, the insert question, the order notice.
  kSlotRouteList = 44,
  kSlotRouteCreateQuestion = 45,
  kSlotRouteForm = 46,
  kSlotRouteInsertQuestion = 47,
  kSlotRouteNotice = 48,
};

// Saves the screen in `slot` and opens the box (x1,y1)-(x2,y2) in `attr`.
inline void OpenSetupBox(Screen& screen, int slot, int x1, int y1, int x2,
                         int y2, uint8_t attr) {
  screen.Save(slot);
  screen.Box(x1, y1, x2, y2, attr, FrameStyle::kSingleDouble, true, true);
}

// Puts back the screen of `slot` and shows it.
inline void CloseSetupBox(Screen& screen, int slot) {
  screen.Restore(slot);
  screen.Present();
}

}  // namespace postlark

#endif  // POSTLARK_SETUP_SETUP_BOX_H_
