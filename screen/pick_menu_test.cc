#include "screen/pick_menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen/key_script.h"

namespace postlark {
namespace {

std::vector<std::string> FourItems() {
  return {" One           ", " Two           ", " Three         ",
          " Four          "};
}

struct MenuFixture {
  ScriptedBackend backend;
  Screen screen{backend};
  PickMenu menu{"Main", FourItems(), 7};

  MenuFixture() { screen.Fill(1, 1, 80, 25, 176, 0x03); }
  int Pick(std::string_view keys) {
    QueueScript(backend, keys);
    return menu.Pick(screen);
  }
};

TEST(PickMenu, DrawsFrameHeadingItemsMarkAndShadow) {
  MenuFixture m;
  m.menu.Show(m.screen);
  // 15-character items: a box of 19 columns centred, rows 7 to 13.
  EXPECT_EQ(m.menu.Left(), 31);
  EXPECT_EQ(m.menu.Right(), 49);
  EXPECT_EQ(m.menu.Bottom(), 13);
  const Screen& s = m.screen;
  EXPECT_EQ(s.TextAt(31, 7, 19), "\xD5" + std::string(17, '\xCD') + "\xB8");
  EXPECT_EQ(s.TextAt(31, 8, 19), "\xB3      Main       \xB3");
  EXPECT_EQ(s.TextAt(31, 9, 19), "\xB3\x10 One            \xB3");
  EXPECT_EQ(s.TextAt(31, 10, 19), "\xB3  Two            \xB3");
  EXPECT_EQ(s.TextAt(31, 13, 19), "\xD4" + std::string(17, '\xCD') + "\xBE");
  EXPECT_EQ(s.At(31, 7).attr, 0x0B);  // frame light cyan on black
  EXPECT_EQ(s.At(39, 8).attr, 0x01);  // heading blue on black
  EXPECT_EQ(s.At(32, 9).attr, 0x7B);  // mark light cyan on light grey
  EXPECT_EQ(s.At(33, 9).attr, 0x71);  // selected blue on light grey
  EXPECT_EQ(s.At(33, 10).attr, 0x07);  // others light grey on black
  // Shadow: two columns left from the second row, and the row under the
  // box up to two columns short of its right edge; the background's
  // characters stay.
  EXPECT_EQ(s.At(29, 7).attr, 0x03);
  EXPECT_EQ(s.At(29, 8), (Cell{176, 0x00}));
  EXPECT_EQ(s.At(30, 14), (Cell{176, 0x00}));
  EXPECT_EQ(s.At(47, 14).attr, 0x00);
  EXPECT_EQ(s.At(48, 14).attr, 0x03);
  EXPECT_EQ(s.At(50, 8).attr, 0x03);  // no shadow on the right
}

TEST(PickMenu, Keys) {
  const struct {
    const char* keys;
    int start;
    int want;
  } kCases[] = {
      {"<Enter>", 1, 1},
      {"<Down><Enter>", 1, 2},
      {"<Right> <Enter>", 1, 3},
      {"<Up><Enter>", 1, 4},  // wraps to the last
      {"<Left><Left><Enter>", 1, 3},
      {"<Down><Enter>", 4, 1},  // wraps to the first
      {"<End><Enter>", 2, 4},
      {"<Home><Enter>", 3, 1},
      {"x7<PgDn><Enter>", 2, 2},  // other keys do nothing
      {"<Esc><Enter>", 1, 4},     // Esc selects the last item
  };
  for (const auto& c : kCases) {
    ScriptedBackend backend;
    Screen screen(backend);
    PickMenu menu("Main", FourItems(), 7, c.start);
    QueueScript(backend, c.keys);
    EXPECT_EQ(menu.Pick(screen), c.want) << c.keys;
  }
}

TEST(PickMenu, EscPicksNothingAndTheMenuStartsOnTheItemPickedLast) {
  MenuFixture m;
  m.menu.Show(m.screen);
  QueueScript(m.backend, "<Esc>");
  bool shown = false;
  // After Esc the last item is marked, and the menu still waits.
  m.backend.on_present = [&](const Screen& s) {
    if (m.backend.next_key == 1) {
      shown = true;
      EXPECT_EQ(s.At(32, 12).ch, 16);
      EXPECT_EQ(s.At(32, 9).ch, ' ');
    }
  };
  QueueScript(m.backend, "<Up><Enter>");
  EXPECT_EQ(m.menu.Pick(m.screen), 3);
  EXPECT_TRUE(shown);
  m.backend.on_present = nullptr;
  EXPECT_EQ(m.Pick("<Enter>"), 3);
}

TEST(PickMenu, NoneSelectedAtFirst) {
  ScriptedBackend backend;
  Screen screen(backend);
  PickMenu menu("Templates", FourItems(), 9, 0);
  menu.Show(screen);
  EXPECT_EQ(screen.At(menu.Left() + 1, 11).ch, ' ');
  // Enter with nothing selected does nothing; Down selects the first.
  QueueScript(backend, "<Enter><Down><Enter>");
  EXPECT_EQ(menu.Pick(screen), 1);
  EXPECT_EQ(backend.next_key, 4u);
}

TEST(PickMenu, Mouse) {
  MenuFixture m;
  m.menu.Show(m.screen);
  // Moving selects, the left button picks the item under it.
  m.backend.QueueMouse(40, 10, MouseAction::kMoved);
  m.backend.QueueKeys("\r");
  EXPECT_EQ(m.menu.Pick(m.screen), 2);
  m.backend.QueueMouse(35, 11, MouseAction::kLeftButton);
  EXPECT_EQ(m.menu.Pick(m.screen), 3);
  // The right button is Esc; a button outside the items does nothing.
  m.backend.QueueMouse(5, 5, MouseAction::kRightButton);
  m.backend.QueueMouse(5, 11, MouseAction::kLeftButton);
  m.backend.QueueMouse(40, 8, MouseAction::kLeftButton);  // the heading
  m.backend.QueueKeys("\r");
  EXPECT_EQ(m.menu.Pick(m.screen), 4);
  EXPECT_FALSE(m.backend.mouse_on);  // off again once picked
}

TEST(PickMenu, MouseIsOnOnlyWhileTheMenuWaits) {
  MenuFixture m;
  bool on_while_waiting = false;
  m.backend.on_present = [&](const Screen&) {
    on_while_waiting = on_while_waiting || m.backend.mouse_on;
  };
  m.Pick("<Enter>");
  EXPECT_TRUE(on_while_waiting);
  EXPECT_FALSE(m.backend.mouse_on);
}

}  // namespace
}  // namespace postlark
