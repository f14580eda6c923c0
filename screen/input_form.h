// Input forms of the window kit: numbered text fields edited together, each
// with a picture, a position, four navigation targets and a help line. The
// form edits the strings its fields point at; what those strings mean
// (record fields, a route entry) is the caller's.
#ifndef POSTLARK_SCREEN_INPUT_FORM_H_
#define POSTLARK_SCREEN_INPUT_FORM_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "screen/screen.h"

namespace postlark {

// One field. The picture is a run of "!" (letters typed are turned into
// upper case) or of "*" (taken as typed); its length is the field's. The
// targets are indices into the form's fields: Up, Down, previous
// (Shift-Tab) and next (Enter, Tab).
struct FormField {
  int col = 1, row = 1;
  std::string picture;
  std::string* value = nullptr;  // edited in place; must outlive the run
  int up = 0, down = 0, prev = 0, next = 0;
  // Shown at (1,25) while the field is active; nothing when empty.
  std::string help;
  // Asked whether a changed text may be stored when a navigation key leaves
  // the field. False refuses it: the message is shown on row 25, and the
  // text as typed and the cursor stay in the field. True with a message
  // stores the text and shows the message as a note. None: every text is
  // taken.
  std::function<bool(std::string_view text, std::string* message)> check;
};

struct FormSettings {
  // Beep on a rejected key (one that does not fit, a character past the
  // field's end, a key with no meaning in a form).
  bool beep = false;
  uint8_t active_attr = Attr(kBlue, kGreen);
  uint8_t field_attr = Attr(kLightGrey, kBlack);
  uint8_t help_attr = Attr(kLightGreen, kBlack);
  uint8_t refusal_attr = Attr(kLightRed, kBlack);
  uint8_t note_attr = Attr(kYellow, kBlack);
};

// Links fields[i] to i - 1 (Up, previous) and i + 1 (Down, next), the
// first back to the last and the last on to the first.
void LinkInOrder(std::vector<FormField>& fields);

// Runs the form from fields[first] until Esc, with the cursor shown (it is
// hidden again at the end). A field's text is stored into its value, with
// trailing blanks removed, when a navigation key leaves it, and only when
// it was changed there (so a value longer than the field is not cut by
// passing through it) and its check takes it; Esc ends the form at once and
// the change to the field under the cursor is not stored. A message of a
// check covers row 25 until the field is left or the form ends; row 25 is
// then put back as it was. Keys: characters type at the
// cursor (the first one typed on entering a field replaces its text),
// Left, Right, Home, End, Ins (insert or overwrite, insert at first), Del
// and Backspace edit. Mouse reports are ignored.
// REQUIRES: every field has a value, a non-empty picture, and targets in
// range.
void RunForm(Screen& screen, const std::vector<FormField>& fields,
             const FormSettings& settings = {}, int first = 0);

}  // namespace postlark

#endif  // POSTLARK_SCREEN_INPUT_FORM_H_
