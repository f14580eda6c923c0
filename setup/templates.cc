/*
 * Runs the templates menu and, for each pick, one form over a freshly built MessageTemplate.
 * EditTemplates owns the loop: it turns the picked item number into a row of kTemplates and hands
 * that row to EditTemplate. There the form fields point straight at the strings of a local
 * template, so typing changes that object alone, and it ends with the call.
 */
#include "setup/templates.h"

#include <vector>

#include "screen/input_form.h"
#include "setup/setup_box.h"
#include "support/text.h"

namespace postlark {
namespace {

constexpr uint8_t kLabelAttr = Attr(kLightCyan, kBlack);

struct TemplateInfo {
  const char* file_name;
  const char* title;
};
// The order must follow the first four items of TemplatesMenu: item 3, "Few Polls", reads
// kTemplates[2].
constexpr TemplateInfo kTemplates[] = {
    {"bouncef.tpl", "NetMails Bounced \"From\""},
    {"bouncet.tpl", "NetMails Bounced \"To\""},
    {"fewpolls.tpl", "TOO few Polls"},
    {"stats.tpl", "Statistics"},
};

std::string MenuItem(std::string_view words) {
  // The leading blank counts towards the 15: "Bounced FROM" becomes 13 characters and gets two
  // more blanks.
  return PadText(" " + std::string(words), ' ', 15);
}

}  // namespace

MessageTemplate DefaultTemplate() {
  MessageTemplate t;
  t.From = "Postlark";
  t.To = "%RECEIVER%";
  t.Subject = "Bounce msg on %SYSNAME%";
  t.Header = {"Hi %RECEIVER_NAME%", "in date %DATE% at %TIME%", ""};
  t.Footer = {"See you again...", "Always your", "%SYSOP_NAME%"};
  return t;
}

PickMenu TemplatesMenu() {
  return PickMenu("Templates",
                  {MenuItem("Bounced FROM"), MenuItem("Bounced TO"),
                   MenuItem("Few Polls"), MenuItem("Statistics"),
                   MenuItem("Main Menu")},
                  9, 0);
}

void EditTemplates(Screen& screen, PickMenu& menu) {
  // Saved before the menu is drawn. The form uses a slot of its own, because it opens while this
  // one is still in use.
  screen.Save(kSlotTemplatesMenu);
  menu.Show(screen);
  for (;;) {
    int item = menu.Pick(screen);
    // "Main Menu" has no row in kTemplates, so the loop must end before item - 1 is used as an
    // index.
    if (item == 5) break;
    EditTemplate(screen, kTemplates[item - 1].file_name,
                 kTemplates[item - 1].title);
  }
  screen.Restore(kSlotTemplatesMenu);
  screen.Present();
}

void EditTemplate(Screen& screen, std::string_view file_name,
                  std::string_view title) {
  (void)file_name;  // templates are named, never stored
  OpenSetupBox(screen, kSlotTemplateForm, 2, 6, 78, 20, Attr(kBlue, kBlack));
  screen.PutText(7, 6, " " + std::string(title) + " ", kLabelAttr);
  screen.PutText(3, 8, "From   :", kLabelAttr);
  screen.PutText(3, 9, "To     :", kLabelAttr);
  screen.PutText(3, 10, "Subj   :", kLabelAttr);
  screen.PutText(3, 11, "Header :", kLabelAttr);
  screen.PutText(3, 15, "Footer :", kLabelAttr);
  // Must outlive RunForm, since the fields hold pointers into it.
  MessageTemplate t = DefaultTemplate();
  // Fields start at column 11, so a length of 67 ends at column 77, just inside the frame at 78.
  const struct {
    int row, length;
    std::string* value;
    const char* help;
  } kFields[] = {
      {8, 36, &t.From, "\"From\" field in the NetMail"},
      {9, 36, &t.To, "\"To\" field in the BetMail"},
      {10, 67, &t.Subject, "\"Subject\" field in the NetMail"},
      {11, 67, &t.Header[0], "Header of the msg"},
      {12, 67, &t.Header[1], "Header of the msg"},
      {13, 67, &t.Header[2], "Header of the msg"},
      {15, 46, &t.Footer[0], "Footer of the msg"},
      {16, 46, &t.Footer[1], "Footer of the msg"},
      {17, 46, &t.Footer[2], "Footer of the msg"},
  };
  std::vector<FormField> fields;
  for (const auto& f : kFields) {
    FormField field;
    field.col = 11;
    field.row = f.row;
    field.picture = std::string(f.length, '*');
    field.value = f.value;
    field.help = PadText(f.help, ' ', 68);
    fields.push_back(field);
  }
  LinkInOrder(fields);
  RunForm(screen, fields);
  CloseSetupBox(screen, kSlotTemplateForm);
}

}  // namespace postlark
