#include "setup/route_editor.h"

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "config/field_rules.h"
#include "config/route_edits.h"
#include "screen/input_form.h"
#include "setup/setup_box.h"
#include "support/text.h"

namespace postlark {
namespace {

constexpr int kEnter = 13, kEsc = 27;

constexpr uint8_t kBoxAttr = Attr(kLightCyan, kBlack);
constexpr uint8_t kYellowOnBlack = Attr(kYellow, kBlack);
constexpr uint8_t kQuestionBoxAttr = Attr(kBlue, kBlack);

// The screen under a box, saved when the box opens and put back when the
// box closes.
class SavedScreen {
 public:
  SavedScreen(Screen& screen, int slot) : screen_(screen), slot_(slot) {
    screen_.Save(slot_);
  }
  ~SavedScreen() { Restore(); }
  SavedScreen(const SavedScreen&) = delete;
  SavedScreen& operator=(const SavedScreen&) = delete;
  void Restore() {
    if (done_) return;
    CloseSetupBox(screen_, slot_);
    done_ = true;
  }

 private:
  Screen& screen_;
  int slot_;
  bool done_ = false;
};

using FieldCheck =
    std::function<bool(std::string_view text, std::string* message)>;

// A field whose navigation targets are all field 0, until the caller links
// it; it takes what `check` takes.
FormField Field(int col, int row, std::string picture, std::string* value,
                FieldCheck check) {
  FormField f;
  f.col = col;
  f.row = row;
  f.picture = std::move(picture);
  f.value = value;
  f.check = std::move(check);
  return f;
}

// A pattern as the table takes it; one that covers every destination is
// taken with a note.
bool TakePattern(std::string_view text, std::string* message) {
  if (!CheckRoutePattern(text, message)) return false;
  *message = RoutePatternNote(text);
  return true;
}

// The Via to look for: an address, or nothing (the first entry opens).
bool TakeFindVia(std::string_view text, std::string* message) {
  return text.empty() || CheckNodeAddress(text, message);
}

void OpenBox(Screen& screen, int x1, int y1, int x2, int y2, uint8_t attr) {
  screen.Box(x1, y1, x2, y2, attr, FrameStyle::kSingleDouble, true, true);
}

// A key of a question, in upper case; an extended key is read whole and
// comes back as 0, a mouse report as 0 too.
int QuestionKey(Screen& screen) {
  int key = screen.ReadKey();
  if (key == 0) {
    screen.ReadKey();
    return 0;
  }
  if (key < 0 || key > 255) return 0;
  return UpperText(std::string(1, static_cast<char>(key)))[0] & 0xFF;
}

class RouteEditor {
 public:
  RouteEditor(Screen& screen, FileSystem& fs, const std::string& start_dir)
      : screen_(screen), fs_(fs), table_(JoinPath(start_dir, kRouteTableName)) {}

  void EditRouting();

 private:
  bool AskCreate();
  void OrderNotice();
  void BrowseRoutes(size_t start);
  void ShowEntry(const RouteRecord& r);
  void EditRoute(size_t index);
  void EditRoutePassword(size_t index);
  std::optional<RouteAction> CreateRoute(const std::string& reference,
                                         std::optional<size_t> here);
  void RunEntryForm(RouteRecord& r);
  bool AskInsertHere();
  void FindRoute();

  Screen& screen_;
  FileSystem& fs_;
  const std::string table_;
};

void RouteEditor::EditRouting() {
  if (fs_.FileExists(table_)) {
    OrderNotice();
    BrowseRoutes(0);
    return;
  }
  AskCreate();
}

// The question of a table without entries; true when it was answered "Y"
// or Enter (and the create form then ran).
bool RouteEditor::AskCreate() {
  SavedScreen saved(screen_, kSlotRouteCreateQuestion);
  OpenBox(screen_, 5, 6, 35, 12, kQuestionBoxAttr);
  screen_.PutText(7, 8, " No Nodes in Database... ", kBoxAttr);
  screen_.PutText(7, 10, " Create? Y/n ", kYellowOnBlack);
  int key = QuestionKey(screen_);
  if (key != 'Y' && key != kEnter) return false;
  CreateRoute(kNewRouteVia, std::nullopt);
  return true;
}

void RouteEditor::OrderNotice() {
  SavedScreen saved(screen_, kSlotRouteNotice);
  OpenBox(screen_, 16, 8, 75, 16, Attr(kBlue, kLightGrey));
  screen_.PutText(22, 10, "Don't forget to respect the ORDER...",
                  Attr(kLightRed, kLightGrey));
  screen_.PutText(22, 12, "The ORDER of NODES is VERY IMPORTANT for routing",
                  Attr(kLightGreen, kLightGrey));
  screen_.PutText(22, 14, "Press any key", Attr(kLightGreen, kLightGrey));
  QuestionKey(screen_);
}

void RouteEditor::BrowseRoutes(size_t start) {
  size_t current = start;
  for (;;) {
    if (!RouteTableHasEntries(fs_, table_) &&
        (!AskCreate() || !RouteTableHasEntries(fs_, table_)))
      return;
    std::vector<RouteRecord> entries = ReadRouteTable(fs_, table_);
    if (current >= entries.size()) current = entries.size() - 1;
    const size_t last = entries.size() - 1;

    SavedScreen saved(screen_, kSlotRouteList);
    std::string key_line = " ";
    key_line += static_cast<char>(26);
    key_line += static_cast<char>(27);
    key_line +=
        "/End/Home - Enter:Edit - INS:Create - DEL:Delete - F:Find - E:Edit "
        "PWD ";
    screen_.PutText(1, kScreenHeight, key_line, kYellowOnBlack);
    OpenBox(screen_, 10, 6, 77, 23, kBoxAttr);
    screen_.PutText(12, 6, " Via Route ", kBoxAttr);

    std::optional<RouteAction> action;
    while (!action) {
      ShowEntry(entries[current]);
      int key = screen_.ReadKey();
      if (key < 0 || key > 255) continue;  // a mouse report
      switch (UpperText(std::string(1, static_cast<char>(key)))[0]) {
        case kEnter:
          action = RouteAction::kEdit;
          break;
        case 'E':
          action = RouteAction::kPassword;
          break;
        case 'F':
          action = RouteAction::kFind;
          break;
        case 'R':
          action = RouteAction::kInsertHere;
          break;
        case 'S':
          action = RouteAction::kDelete;
          break;
        case kEsc:
          return;
        case 'K':
          if (current > 0) --current;
          break;
        case 'G':
          current = 0;
          break;
        case 'M':
          if (current < last) ++current;
          break;
        case 'O':
          current = last;
          break;
        default:  // the zero of an extended key, and every other key
          break;
      }
    }
    saved.Restore();
    switch (*action) {
      case RouteAction::kEdit:
        EditRoute(current);
        break;
      case RouteAction::kPassword:
        EditRoutePassword(current);
        break;
      case RouteAction::kFind:
        FindRoute();
        break;
      case RouteAction::kDelete:
        DeleteRoute(fs_, table_, current);
        break;
      default: {
        std::optional<RouteAction> made =
            CreateRoute(entries[current].Via, current);
        if (made) action = made;
        if (!RouteTableHasEntries(fs_, table_)) return;
      }
    }
    current = ListIndexAfter(*action, current);
  }
}

// The entry in the list view's box. The box's inside is blanked first, so
// nothing of the entry shown before stays.
void RouteEditor::ShowEntry(const RouteRecord& r) {
  screen_.Fill(11, 7, 76, 22, ' ', kBoxAttr);
  screen_.PutText(15, 8, "Via " + PadText(r.Via, ' ', 30), kYellowOnBlack);
  // The list shows whether an entry has a password, not the password: it
  // stays on the screen while the sysop pages through the table. The
  // password form shows it.
  std::string password = r.Password.empty() ? "" : "********";
  screen_.PutText(40, 8, "PWD " + PadText(password, ' ', 20), kBoxAttr);
  auto slot = [](const std::string& p) {
    return p == kUnusedRoutePattern ? std::string(29, ' ')
                                    : PadText(p, ' ', 30);
  };
  for (int i = 1; i <= 12; ++i) {
    screen_.PutText(15, i + 9, slot(r.Systems[i - 1]), kYellowOnBlack);
    screen_.PutText(45, i + 9, slot(r.Systems[i + 11]), kYellowOnBlack);
  }
}

// The form of an entry's Via and 24 patterns, run until Esc; slots not in
// use show as empty fields.
void RouteEditor::RunEntryForm(RouteRecord& r) {
  for (auto& p : r.Systems)
    if (p == kUnusedRoutePattern) p.clear();
  OpenBox(screen_, 10, 6, 70, 23, kBoxAttr);
  screen_.PutText(22, 6, " Via Route ", kBoxAttr);
  screen_.PutText(22, 8, "System ", kBoxAttr);
  screen_.PutText(22, 9, "Via    ", kBoxAttr);
  const std::string picture(23, '*');
  std::vector<FormField> fields(25);
  fields[0] = Field(30, 8, picture, &r.Via, CheckNodeAddress);
  for (int i = 1; i <= 12; ++i) {
    fields[i] = Field(15, 9 + i, picture, &r.Systems[i - 1], TakePattern);
    fields[i + 12] = Field(45, 9 + i, picture, &r.Systems[i + 11], TakePattern);
  }
  for (int k = 0; k < 25; ++k) {
    fields[k].up = fields[k].prev = k - 1;
    fields[k].down = fields[k].next = k + 1;
  }
  // From the Via back to the bottom of the left column; from the bottom of
  // the right column on to the Via.
  fields[0].up = fields[0].prev = 12;
  fields[24].down = fields[24].next = 0;
  RunForm(screen_, fields);
}

void RouteEditor::EditRoute(size_t index) {
  std::optional<RouteRecord> r = ReadRouteEntry(fs_, table_, index);
  if (!r) return;
  {
    SavedScreen saved(screen_, kSlotRouteForm);
    RunEntryForm(*r);
  }
  StoreRoute(fs_, table_, index, *r);
}

void RouteEditor::EditRoutePassword(size_t index) {
  std::optional<RouteRecord> r = ReadRouteEntry(fs_, table_, index);
  if (!r) return;
  {
    SavedScreen saved(screen_, kSlotRouteForm);
    OpenBox(screen_, 10, 6, 70, 16, kBoxAttr);
    screen_.PutText(22, 8, "System " + r->Via, kBoxAttr);
    screen_.PutText(22, 10, "PWD ", kBoxAttr);
    FormSettings beeping;
    beeping.beep = true;
    RunForm(screen_,
            {Field(30, 10, "!!!!!!!!", &r->Password, CheckRoutePassword)},
            beeping);
  }
  // Stored as the form left it: a password not retyped keeps its letters.
  StoreRoute(fs_, table_, index, *r);
}

// Runs the create form and stores its entry: nothing when its Via was left
// empty; for a Via already in the table, the form of the last entry with
// it instead; as the table's first entry when there is no table; else
// before the entry shown (`here`) or at the end, as the sysop answers.
// With no entry shown, "here" is the last entry whose Via is `reference`.
// Returns kInsertHere or kAppend when an entry was added that way.
std::optional<RouteAction> RouteEditor::CreateRoute(
    const std::string& reference, std::optional<size_t> here) {
  RouteRecord r;
  r.Via.clear();
  {
    SavedScreen saved(screen_, kSlotRouteForm);
    RunEntryForm(r);
  }
  if (r.Via.empty()) return std::nullopt;
  NormaliseRouteAddresses(r);
  std::vector<RouteRecord> entries = ReadRouteTable(fs_, table_);
  if (auto same = LastRouteWithVia(entries, r.Via)) {
    EditRoute(*same);
    return std::nullopt;
  }
  if (!fs_.FileExists(table_)) {
    InsertRoute(fs_, table_, 0, r);
    return std::nullopt;
  }
  if (!AskInsertHere()) {
    InsertRoute(fs_, table_, entries.size(), r);
    return RouteAction::kAppend;
  }
  if (!here || *here >= entries.size())
    here = LastRouteWithVia(entries, reference).value_or(entries.size());
  InsertRoute(fs_, table_, *here, r);
  return RouteAction::kInsertHere;
}

// True for "I", false for "A" or Enter; other keys are ignored.
bool RouteEditor::AskInsertHere() {
  SavedScreen saved(screen_, kSlotRouteInsertQuestion);
  OpenBox(screen_, 5, 6, 60, 12, kQuestionBoxAttr);
  screen_.PutText(7, 8, " Insert (HERE) or Append? (i/A)", kBoxAttr);
  for (;;) {
    int key = QuestionKey(screen_);
    if (key == 'I') return true;
    if (key == 'A' || key == kEnter) return false;
  }
}

void RouteEditor::FindRoute() {
  std::string via;
  {
    SavedScreen saved(screen_, kSlotRouteForm);
    OpenBox(screen_, 10, 6, 70, 10, kBoxAttr);
    screen_.PutText(22, 6, " Find ", kBoxAttr);
    screen_.PutText(22, 8, "System ", kBoxAttr);
    RunForm(screen_, {Field(30, 8, std::string(23, '*'), &via, TakeFindVia)});
  }
  EditRoute(FindRouteIndex(ReadRouteTable(fs_, table_), via));
}

}  // namespace

void EditRoutingTable(Screen& screen, FileSystem& fs,
                      const std::string& start_dir) {
  RouteEditor(screen, fs, start_dir).EditRouting();
}

}  // namespace postlark
