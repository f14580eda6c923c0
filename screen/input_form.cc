/*
 * Runs a text form one field at a time. RunForm makes a new FieldEditor for each visit to a field
 * and feeds it keys until a navigation key gives a target index. The editor works on its own copy
 * of the text, so the caller's string changes only when RunForm stores the result on leaving.
 * MessageLine outlives the visits, because a note raised by one field stays on row 25 while the
 * next is edited.
 */
#include "screen/input_form.h"

#include <algorithm>
#include <cassert>

namespace postlark {
namespace {

constexpr int kEnter = 13, kTab = 9, kEsc = 27, kBackspace = 8;

// The editing state of the field under the cursor.
class FieldEditor {
 public:
  explicit FieldEditor(const FormField& field)
      : field_(field),
        length_(static_cast<int>(field.picture.size())),
        upper_(field.picture[0] == '!'),
        text_(field.value->substr(0, length_)) {}

  bool changed() const { return changed_; }
  bool insert() const { return insert_; }
  // Text of blanks alone gives an empty string. The End key uses this length too, so it lands
  // after the last non-blank character.
  std::string StoredText() const {
    size_t end = text_.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : text_.substr(0, end + 1);
  }
  // After the last cell is filled pos_ equals length_; the cursor is then drawn on the last cell
  // instead of outside the field.
  int CursorCol() const {
    return field_.col + (pos_ < length_ ? pos_ : length_ - 1);
  }
  const std::string& text() const { return text_; }

  // False when the key is refused.
  bool Type(uint8_t ch) {
    if (upper_ && ch >= 'a' && ch <= 'z') ch = static_cast<uint8_t>(ch - 32);
    if (fresh_) {
      text_.clear();
      pos_ = 0;
      fresh_ = false;
    }
    if (pos_ >= length_) return false;
    const int size = static_cast<int>(text_.size());
    // Right can move past the text, so the gap is filled first: "ab" with pos_ 4 becomes "ab  ",
    // and X then lands at index 4.
    if (pos_ > size) text_.append(pos_ - size, ' ');
    if (insert_ || pos_ >= static_cast<int>(text_.size())) {
      if (static_cast<int>(text_.size()) >= length_) {
        // Insert into a full field: only blanks at its end may give way.
        if (text_.back() != ' ') return false;
        // Dropping one end blank keeps the size within length_. pos_ is below the old size here,
        // so it is still a valid place to insert.
        text_.pop_back();
      }
      text_.insert(text_.begin() + pos_, static_cast<char>(ch));
    } else {
      text_[pos_] = static_cast<char>(ch);
    }
    ++pos_;
    changed_ = true;
    return true;
  }

  // An editing key (scan code); false when it is not one.
  bool Edit(int scan) {
    fresh_ = false;
    const int size = static_cast<int>(text_.size());
    switch (scan) {
      case kScanLeft:
        if (pos_ > 0) --pos_;
        return true;
      case kScanRight:
        if (pos_ < length_ - 1) ++pos_;
        return true;
      case kScanHome:
        pos_ = 0;
        return true;
      case kScanEnd:
        pos_ = static_cast<int>(StoredText().size());
        return true;
      case kScanIns:
        insert_ = !insert_;
        return true;
      case kScanDel:
        if (pos_ < size) {
          text_.erase(pos_, 1);
          changed_ = true;
        }
        return true;
      default:
        return false;
    }
  }

  void Backspace() {
    fresh_ = false;
    if (pos_ == 0) return;
    --pos_;
    // Past the end of the text there is nothing to erase, and only the cursor moves back.
    if (pos_ < static_cast<int>(text_.size())) text_.erase(pos_, 1);
    changed_ = true;
  }

 private:
  const FormField& field_;
  // Must stay declared before text_, whose initializer cuts the value to this length.
  const int length_;
  const bool upper_;
  std::string text_;
  // Ranges from 0 to length_ and may lie beyond the end of text_.
  int pos_ = 0;
  bool insert_ = true;
  bool fresh_ = true;  // nothing typed or edited since the field was entered
  bool changed_ = false;
};

// A message over row 25; the cells it covers come back when it goes.
class MessageLine {
 public:
  explicit MessageLine(Screen& screen) : screen_(screen) {}
  MessageLine(const MessageLine&) = delete;
  MessageLine& operator=(const MessageLine&) = delete;

  bool shown() const { return !saved_.empty(); }
  void Show(const std::string& text, uint8_t attr) {
    // Put the covered cells back first; otherwise a second message would save the first one as the
    // row's content.
    Clear();
    for (int col = 1; col <= kScreenWidth; ++col)
      saved_.push_back(screen_.At(col, kScreenHeight));
    std::string line = text.substr(0, kScreenWidth);
    line.resize(kScreenWidth, ' ');
    screen_.PutText(1, kScreenHeight, line, attr);
  }
  void Clear() {
    for (size_t i = 0; i < saved_.size(); ++i)
      screen_.PutText(static_cast<int>(i) + 1, kScreenHeight,
                      std::string(1, static_cast<char>(saved_[i].ch)),
                      saved_[i].attr);
    // An empty saved_ is what makes shown() false and a repeated Clear harmless.
    saved_.clear();
  }

 private:
  Screen& screen_;
  std::vector<Cell> saved_;
};

void DrawField(Screen& screen, const FormField& f, const std::string& text,
               uint8_t attr) {
  std::string shown = text.substr(0, f.picture.size());
  // Padding to the full width wipes characters left from a longer text.
  shown.resize(f.picture.size(), ' ');
  screen.PutText(f.col, f.row, shown, attr);
}

}  // namespace

void LinkInOrder(std::vector<FormField>& fields) {
  const int n = static_cast<int>(fields.size());
  for (int i = 0; i < n; ++i) {
    // Adding n keeps the left operand from going negative: with n = 3, field 0 gets (0 + 3 - 1) %
    // 3 = 2.
    fields[i].up = fields[i].prev = (i + n - 1) % n;
    fields[i].down = fields[i].next = (i + 1) % n;
  }
}

void RunForm(Screen& screen, const std::vector<FormField>& fields,
             const FormSettings& settings, int first) {
  assert(!fields.empty() && first >= 0 &&
         first < static_cast<int>(fields.size()));
  for (const FormField& f : fields) {
    assert(f.value != nullptr && !f.picture.empty());
    DrawField(screen, f, *f.value, settings.field_attr);
  }
  auto reject = [&] {
    if (settings.beep) screen.Beep(1000, 60);
  };
  MessageLine message(screen);
  int current = first;
  for (;;) {
    const FormField& f = fields[current];
    // A note from the field just left keeps the row, so this field's help is not drawn over it.
    if (!f.help.empty() && !message.shown())
      screen.PutText(1, kScreenHeight, f.help, settings.help_attr);
    FieldEditor editor(f);
    int target = -1;
    std::string note;
    while (target < 0) {
      DrawField(screen, f, editor.text(), settings.active_attr);
      screen.GotoXY(editor.CursorCol(), f.row);
      if (editor.insert())
        screen.NormalCursor();
      else
        screen.SetCursorShape(0, 7);
      int key = screen.ReadKey();
      if (key == kEsc) {
        message.Clear();
        DrawField(screen, f, *f.value, settings.field_attr);
        screen.HideCursor();
        screen.Present();
        return;
      }
      if (key == kEnter || key == kTab) {
        target = f.next;
      } else if (key == kBackspace) {
        editor.Backspace();
      } else if (key == 0) {
        // The zero only announces an extended key; its scan code must be read here, or the next
        // pass would take it for an ordinary key.
        int scan = screen.ReadKey();
        if (scan == kScanUp)
          target = f.up;
        else if (scan == kScanDown)
          target = f.down;
        else if (scan == kScanShiftTab)
          target = f.prev;
        else if (!editor.Edit(scan))
          reject();
      } else if (key >= 32 && key <= 255 && key != 127) {
        if (!editor.Type(static_cast<uint8_t>(key))) reject();
      } else if (key != kMouseKey) {
        reject();
      }
      if (target >= 0 && editor.changed() && f.check) {
        std::string said;
        if (!f.check(editor.StoredText(), &said)) {
          message.Show(said, settings.refusal_attr);
          reject();
          // Staying in the inner loop keeps the same editor, and with it the typed text, cursor
          // and insert mode.
          target = -1;
        } else {
          note = said;
        }
      }
    }
    // Runs before the note is shown, so a refusal or an older note is gone by then.
    message.Clear();
    if (editor.changed()) *f.value = editor.StoredText();
    DrawField(screen, f, *f.value, settings.field_attr);
    if (!note.empty()) message.Show(note, settings.note_attr);
    current = target;
  }
}

}  // namespace postlark
