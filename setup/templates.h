// The message templates of the setup program: a menu of the four notices
// and one form for the header, header lines and footer lines of a netmail.
// The form edits a template in memory only: it opens on the same defaults
// every time, and nothing is read from or written to a file.
#ifndef POSTLARK_SETUP_TEMPLATES_H_
#define POSTLARK_SETUP_TEMPLATES_H_

#include <array>
#include <string>
#include <string_view>

#include "screen/pick_menu.h"
#include "screen/screen.h"

namespace postlark {

// A template being edited: From, To, Subject, three header lines and three
// footer lines, in that order.
struct MessageTemplate {
  std::string From, To, Subject;
  std::array<std::string, 3> Header, Footer;
};

// The defaults, the same for all four templates.
MessageTemplate DefaultTemplate();

// The templates menu ("Templates", top row 9, four templates and "Main
// Menu"), with no item selected: keep it for the whole run, so that it
// opens again on the item picked last.
PickMenu TemplatesMenu();

// Runs the templates menu until "Main Menu" is picked; puts the screen back.
void EditTemplates(Screen& screen, PickMenu& menu);

// Runs the template form once, titled `title`, from the defaults, and drops
// what was typed. `file_name` names the template and is not used.
void EditTemplate(Screen& screen, std::string_view file_name,
                  std::string_view title);

}  // namespace postlark

#endif  // POSTLARK_SETUP_TEMPLATES_H_
