/*
 * Checks the free functions that translate between curses and the PC: CP437 bytes to Unicode and
 * back, PC colours to curses colours, curses keys to DOS key codes, and mouse state bits to menu
 * actions. No test constructs a TerminalBackend, so none of them starts curses or needs a
 * terminal. The cases are mostly rows of an input and its expected result, and a failing row
 * prints its input.
 */
#include "screen/terminal_backend.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

// Has to stand before curses.h, which reads it to decide whether to declare its wide-character
// interface.
#define NCURSES_WIDECHAR 1
#include <curses.h>

namespace postlark {
namespace {

TEST(Cp437, GlyphsOfTheControlCodesAndTheDrawingCharacters) {
  const struct {
    int ch;
    char32_t want;
  } kCases[] = {
      {0, U' '},   {1, U'☺'},   {7, U'•'},   {13, U'♪'},       {16, U'►'},
      {17, U'◄'},  {27, U'←'},  {31, U'▼'},  {32, U' '},       {65, U'A'},
      {126, U'~'}, {127, U'⌂'}, {128, U'Ç'}, {130, U'é'},      {158, U'₧'},
      {176, U'░'}, {177, U'▒'}, {178, U'▓'}, {179, U'│'},      {183, U'╖'},
      {186, U'║'}, {189, U'╜'}, {196, U'─'}, {205, U'═'},      {211, U'╙'},
      {213, U'╒'}, {214, U'╓'}, {219, U'█'}, {224, U'α'},      {225, U'ß'},
      {240, U'≡'}, {248, U'°'}, {254, U'■'}, {255, U'\u00A0'},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(Cp437ToUnicode(static_cast<uint8_t>(c.ch)), c.want) << c.ch;
}

// Byte 0 is left out because it shows as a blank, the same character as byte 32, so one of the two
// could not read back as itself. For the other 255 bytes the set shows that no two share a
// character.
TEST(Cp437, EveryByteButZeroHasItsOwnCharacterAndReadsBack) {
  std::set<char32_t> seen;
  for (int i = 1; i < 256; ++i) {
    char32_t u = Cp437ToUnicode(static_cast<uint8_t>(i));
    EXPECT_TRUE(seen.insert(u).second) << "byte " << i << " repeats";
    EXPECT_EQ(UnicodeToCp437(u), i) << i;
  }
  EXPECT_EQ(UnicodeToCp437(U'€'), std::nullopt);
}

// A bright colour expects the same answer as its dark partner, because only the low three bits
// count: kYellow is 14, and 14 & 7 is 6, brown, hence COLOR_YELLOW.
TEST(TerminalColours, PcColoursMapOntoCursesColours) {
  const struct {
    uint8_t pc;
    int want;
  } kCases[] = {
      {kBlack, COLOR_BLACK},    {kBlue, COLOR_BLUE},
      {kGreen, COLOR_GREEN},    {kCyan, COLOR_CYAN},
      {kRed, COLOR_RED},        {kMagenta, COLOR_MAGENTA},
      {kBrown, COLOR_YELLOW},   {kLightGrey, COLOR_WHITE},
      {kLightBlue, COLOR_BLUE}, {kLightRed, COLOR_RED},
      {kYellow, COLOR_YELLOW},  {kWhite, COLOR_WHITE},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(CursesColourOf(c.pc), c.want) << int{c.pc};
}

// Scan codes are written as the letter of the same value: 'H' is 0x48, the code of Up. The
// function keys run on from 0x3B, so F5 is 0x3B + 4 = 0x3F. A typed character goes through CP437,
// which gives 130 for é and nothing for €.
TEST(TerminalKeys, CursesKeysBecomeDosKeyCodes) {
  const struct {
    bool is_key_code;
    uint32_t key;
    std::vector<int> want;
  } kCases[] = {
      {true, KEY_UP, {0, 'H'}},
      {true, KEY_DOWN, {0, 'P'}},
      {true, KEY_LEFT, {0, 'K'}},
      {true, KEY_RIGHT, {0, 'M'}},
      {true, KEY_HOME, {0, 'G'}},
      {true, KEY_END, {0, 'O'}},
      {true, KEY_IC, {0, 'R'}},
      {true, KEY_DC, {0, 'S'}},
      {true, KEY_PPAGE, {0, 'I'}},
      {true, KEY_NPAGE, {0, 'Q'}},
      {true, KEY_F(1), {0, 0x3B}},
      {true, KEY_F(5), {0, 0x3F}},
      {true, KEY_F(10), {0, 0x44}},
      {true, KEY_BTAB, {0, 0x0F}},
      {true, KEY_ENTER, {13}},
      {true, KEY_BACKSPACE, {8}},
      {true, KEY_RESIZE, {}},
      {true, KEY_MOUSE, {}},
      {false, '\r', {13}},
      {false, '\n', {13}},
      {false, 127, {8}},
      {false, 8, {8}},
      {false, 9, {9}},
      {false, 27, {27}},
      {false, 'y', {'y'}},
      {false, 'N', {'N'}},
      {false, U'é', {130}},
      {false, U'€', {}},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(DosKeyCodes(c.is_key_code, c.key), c.want)
        << c.is_key_code << " " << c.key;
}

// Releases expect no action, so a press followed by its release acts on a menu once, not twice.
TEST(TerminalBackend, MouseReportsAsMenuActions) {
  const struct {
    mmask_t bstate;
    std::optional<MouseAction> want;
  } kCases[] = {
      {BUTTON1_PRESSED, MouseAction::kLeftButton},
      {BUTTON1_CLICKED, MouseAction::kLeftButton},
      {BUTTON3_PRESSED, MouseAction::kRightButton},
      {REPORT_MOUSE_POSITION, MouseAction::kMoved},
      // A press while moving is the press.
      {BUTTON1_PRESSED | REPORT_MOUSE_POSITION, MouseAction::kLeftButton},
      {BUTTON1_RELEASED, std::nullopt},
      {BUTTON3_RELEASED, std::nullopt},
      {BUTTON2_PRESSED, std::nullopt},
      {BUTTON4_PRESSED, std::nullopt},  // the wheel
  };
  for (const auto& c : kCases)
    EXPECT_EQ(MouseActionOf(c.bstate), c.want) << std::hex << c.bstate;
}

}  // namespace
}  // namespace postlark
