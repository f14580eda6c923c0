// The setup program's routing table editor, the "Pack Routing" item of its
// main menu: a list view showing one entry of "pack.pld" at a time, with
// forms to edit an entry's addresses or its password, to create an entry
// here or at the end, to find one by its Via, and a delete that does not
// ask. Every change is written to the table at once through the table
// edits of config/route_edits.h; nothing is kept between actions. Each
// field takes what its rule in config/field_rules.h takes, as plkmake route
// does: a Via is an address, a pattern an address whose parts may be "*"
// (empty: the slot is not in use). A text refused is not stored, its
// reason shows on row 25 and the cursor stays in the field; a pattern that
// covers every destination is taken with a note there.
#ifndef POSTLARK_SETUP_ROUTE_EDITOR_H_
#define POSTLARK_SETUP_ROUTE_EDITOR_H_

#include <string>

#include "platform/file_system.h"
#include "screen/screen.h"

namespace postlark {

// Runs the editor on "pack.pld" of `start_dir` until Esc leaves the list
// view (or the create question of a missing table is answered). Every box
// it opens is closed again, leaving the screen as it found it. A file
// error on the table throws RunError.
void EditRoutingTable(Screen& screen, FileSystem& fs,
                      const std::string& start_dir);

}  // namespace postlark

#endif  // POSTLARK_SETUP_ROUTE_EDITOR_H_
