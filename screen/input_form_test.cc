#include "screen/input_form.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "screen/key_script.h"

namespace postlark {
namespace {

// A form of three fields on rows 5 to 7 at column 10: a "!" field of 12, a
// "*" field of 8, a "*" field of 4; linked in order with wrap-around.
struct ThreeFields {
  ScriptedBackend backend;
  Screen screen{backend};
  std::array<std::string, 3> values;
  std::vector<FormField> fields;
  FormSettings settings;

  explicit ThreeFields(std::array<std::string, 3> initial = {})
      : values(initial) {
    const char* pictures[] = {"!!!!!!!!!!!!", "********", "****"};
    for (int i = 0; i < 3; ++i) {
      FormField f;
      f.col = 10;
      f.row = 5 + i;
      f.picture = pictures[i];
      f.value = &values[i];
      f.help = "help " + std::to_string(i + 1);
      fields.push_back(f);
    }
    LinkInOrder(fields);
  }
  void Run(std::string_view keys, int first = 0) {
    QueueScript(backend, keys);
    RunForm(screen, fields, settings, first);
  }
};

TEST(InputForm, PicturesAndStoringOnLeavingAField) {
  const struct {
    const char* keys;
    std::array<std::string, 3> want;
  } kCases[] = {
      // "!" turns letters into upper case, "*" keeps them; other bytes as
      // typed; trailing blanks are not stored.
      {"c:\\fido\\out<Enter>My Box<Enter><Esc>", {"C:\\FIDO\\OUT", "My Box", ""}},
      {"abc  <Tab>ab  <Tab><Esc>", {"ABC", "ab", ""}},
      // Esc on a changed field stores nothing of it.
      {"abc<Esc>", {"", "", ""}},
      {"abc<Enter>def<Esc>", {"ABC", "", ""}},
      // The change is kept when the field is left by any navigation key.
      {"x<Up>y<Down>z<BTab>w<Esc>", {"Z", "", "y"}},
  };
  for (const auto& c : kCases) {
    ThreeFields form;
    form.Run(c.keys);
    EXPECT_EQ(form.values, c.want) << c.keys;
  }
}

TEST(InputForm, EscKeepsTheOldTextAndShowsIt) {
  ThreeFields form({"OLD", "old name", ""});
  form.Run("<Down>new name<Esc>");
  EXPECT_EQ(form.values[1], "old name");
  EXPECT_EQ(form.screen.TextAt(10, 6, 8), "old name");
}

TEST(InputForm, NavigationWrapsAroundBothWays) {
  // Each case types one letter in the field it reaches and leaves it.
  const struct {
    const char* keys;
    int first;
    std::array<std::string, 3> want;
  } kCases[] = {
      {"<Up>a", 0, {"", "", "a"}},    // first field, Up: the last
      {"<BTab>a", 0, {"", "", "a"}},  // previous of the first
      {"<Down>a", 2, {"A", "", ""}},  // last field, Down: the first
      {"<Enter>a", 2, {"A", "", ""}},
      {"<Tab>a", 2, {"A", "", ""}},
      {"<Down><Down><Down>a", 0, {"A", "", ""}},
  };
  for (const auto& c : kCases) {
    ThreeFields form;
    form.Run(std::string(c.keys) + "<Tab><Esc>", c.first);
    EXPECT_EQ(form.values, c.want) << c.keys;
  }
}

TEST(InputForm, TargetsNeedNotBeNeighbours) {
  // Up from the first field to the second, as a form whose first field
  // sits above two columns goes to the bottom of the left one.
  ThreeFields form;
  form.fields[0].up = 1;
  form.Run("<Up>q<Tab><Esc>");
  EXPECT_EQ(form.values[1], "q");
}

TEST(InputForm, EditingKeys) {
  const struct {
    const char* initial;
    const char* keys;  // typed in the second field ("*", 8 long)
    const char* want;
  } kCases[] = {
      {"abcdef", "X", "X"},  // the first character replaces the text
      {"abcdef", "<End>gh", "abcdefgh"},
      {"abcdef", "<Home>X", "Xabcdef"},  // insert is on at first
      {"abcdef", "<Home><Ins>XY", "XYcdef"},
      {"abcdef", "<Right><Right>X", "abXcdef"},
      {"abcdef", "<End><Left><Left>X", "abcdXef"},
      {"abcdef", "<Home><Del><Del>", "cdef"},
      {"abcdef", "<End><BS><BS>", "abcd"},
      {"abcdef", "<Right><BS>", "bcdef"},
      {"abcdef", "<Home><BS>", "abcdef"},
      {"abcdef", "<End><Del>", "abcdef"},
      {"ab", "<End><Right><Right>X", "ab  X"},  // past the text: blanks
      {"", "123456789", "12345678"},           // past the end: refused
      {"abcdefgh", "<Home>X", "abcdefgh"},     // insert into a full field
      {"abcdefgh", "<Home><Ins>X", "Xbcdefgh"},
      {"abcdefgh", "<End>X", "abcdefgh"},
      {"abcdefgh", "<Ins><End><Left>X", "abcdefgX"},
  };
  for (const auto& c : kCases) {
    ThreeFields form({"", c.initial, ""});
    form.Run(std::string("<Down>") + c.keys + "<Enter><Esc>");
    EXPECT_EQ(form.values[1], c.want) << c.initial << " + " << c.keys;
  }
}

TEST(InputForm, AValueLongerThanTheFieldIsKeptUnlessEdited) {
  ThreeFields form({"", "", "longer than four"});
  form.Run("<Up><Enter><Esc>");
  EXPECT_EQ(form.values[2], "longer than four");
  EXPECT_EQ(form.screen.TextAt(10, 7, 4), "long");
  form.Run("<Up><End><BS><Enter><Esc>");
  EXPECT_EQ(form.values[2], "lon");
}

TEST(InputForm, BeepsOnRejectedKeysOnlyWhenAsked) {
  for (bool beep : {false, true}) {
    ThreeFields form;
    form.settings.beep = beep;
    form.Run("<Up>abcde<F1><Esc>");  // the fifth character and F1 refused
    EXPECT_EQ(form.backend.beeps, beep ? 2 : 0);
  }
}

TEST(InputForm, ColoursHelpLineAndCursor) {
  ThreeFields form({"AB", "cd", "ef"});
  form.screen.HideCursor();
  bool checked = false;
  // The picture while the second field is active.
  form.backend.on_present = [&](const Screen& s) {
    if (form.backend.next_key != 2) return;  // after <Down>
    checked = true;
    EXPECT_TRUE(s.CursorVisible());
    EXPECT_EQ(s.CursorCol(), 10);
    EXPECT_EQ(s.CursorRow(), 6);
    EXPECT_EQ(s.TextAt(10, 6, 8), "cd      ");
    for (int c = 10; c < 18; ++c) {
      EXPECT_EQ(s.At(c, 6).attr, 0x21) << c;  // blue on green
      EXPECT_EQ(s.At(c, 5).attr, 0x07) << c;  // light grey on black
    }
    EXPECT_EQ(s.TextAt(1, 25, 6), "help 2");
    EXPECT_EQ(s.At(1, 25).attr, 0x0A);  // light green on black
  };
  form.Run("<Down><Esc>");
  EXPECT_TRUE(checked);
  EXPECT_FALSE(form.screen.CursorVisible());
  EXPECT_EQ(form.screen.At(10, 6).attr, 0x07);
}

// The second field takes digits only, and notes a 0.
bool DigitsOnly(std::string_view text, std::string* message) {
  if (text.find_first_not_of("0123456789") != std::string_view::npos) {
    *message = "digits only";
    return false;
  }
  if (text == "0") *message = "a zero";
  return true;
}

TEST(InputForm, ARefusedTextStaysInItsFieldWithTheReason) {
  ThreeFields form({"", "12", ""});
  form.fields[1].check = DigitsOnly;
  form.screen.PutText(1, 25, std::string(80, '\xB0'), 0x03);
  std::string row25, field;
  uint8_t attr = 0;
  int col = 0, row = 0;
  // The picture when the key after the refused Enter is read.
  form.backend.on_read = [&](const Screen& s) {
    if (form.backend.next_key != 6) return;
    row25 = s.RowText(25);
    attr = s.At(1, 25).attr;
    field = s.TextAt(10, 6, 8);
    col = s.CursorCol();
    row = s.CursorRow();
  };
  // <Down> 1 2 a <Enter> (refused), then <BS> <Enter> (taken).
  form.Run("<Down>12a<Enter><BS><Enter><Esc>");
  EXPECT_EQ(row25, "digits only" + std::string(69, ' '));
  EXPECT_EQ(attr, 0x0C);  // light red on black
  EXPECT_EQ(field, "12a     ");
  EXPECT_EQ(col, 13);
  EXPECT_EQ(row, 6);
  EXPECT_EQ(form.values[1], "12");
  // Row 25 is back as it was once the field is left: the help of the
  // third field over what lay there.
  EXPECT_EQ(form.screen.RowText(25), "help 3" + std::string(74, '\xB0'));
}

TEST(InputForm, EscAfterARefusalStoresNothingAndClearsTheReason) {
  ThreeFields form({"", "12", ""});
  form.fields[1].check = DigitsOnly;
  form.screen.PutText(1, 25, std::string(80, '\xB0'), 0x03);
  form.Run("<Down>x<Enter><Tab><Up><Esc>");  // refused three times
  EXPECT_EQ(form.values[1], "12");
  EXPECT_EQ(form.screen.RowText(25), "help 2" + std::string(74, '\xB0'));
  EXPECT_EQ(form.screen.TextAt(10, 6, 8), "12      ");
}

TEST(InputForm, ANoteGoesWithATakenText) {
  ThreeFields form;
  for (auto& f : form.fields) f.help.clear();
  form.fields[1].check = DigitsOnly;
  std::string row25;
  form.backend.on_read = [&](const Screen& s) {
    if (form.backend.next_key == 4) row25 = s.RowText(25);
  };
  form.Run("<Down>0<Enter>x<Enter><Esc>");
  EXPECT_EQ(form.values[1], "0");
  EXPECT_EQ(row25, "a zero" + std::string(74, ' '));
  EXPECT_EQ(form.screen.At(1, 25).attr, 0x07);  // gone with the next field
  EXPECT_EQ(form.values[2], "x");
}

TEST(InputForm, AFieldLeftUnchangedIsNotChecked) {
  // A text the check would refuse, stored before: passing through keeps it.
  ThreeFields form({"", "abc", ""});
  int asked = 0;
  form.fields[1].check = [&](std::string_view, std::string*) {
    ++asked;
    return false;
  };
  form.Run("<Down><Down><Up><Up><Esc>");
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(form.values[1], "abc");
}

}  // namespace
}  // namespace postlark
