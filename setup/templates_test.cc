/*
 * Plays scripted keys into the menu and the form and looks at the screen through the backend's
 * on_read hook, which runs when a key is about to be read. Since the form keeps nothing after it
 * closes, what it showed has to be caught in that hook. The fixture collects a title and a subject
 * per opened form; the last test calls EditTemplate directly and checks the cells itself.
 */
#include "setup/templates.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen/key_script.h"
#include "support/text.h"

namespace postlark {
namespace {

struct TemplatesFixture {
  // The backend comes before the screen because members are built in this order and the screen is
  // constructed on it.
  ScriptedBackend backend;
  Screen screen{backend};
  PickMenu menu = TemplatesMenu();
  // Title and subject of each template form when its first key is read.
  std::vector<std::string> titles, subjects;

  TemplatesFixture() {
    // The captured in_form lasts from one read to the next, which is why the lambda is mutable.
    backend.on_read = [this, in_form = false](const Screen& s) mutable {
      // A form opened since the last read: its first field is active.
      const bool was = in_form;
      in_form = s.At(2, 6).ch == 214 && s.At(11, 8).attr == 0x21;
      // Records only on the change from outside to inside, so further reads on the first field add
      // nothing.
      if (!in_form || was) return;
      // The longest title takes 25 of the 26 cells; what follows a title is the frame line,
      // stripped here.
      titles.push_back(StripRight(s.TextAt(7, 6, 26), '\xC4'));
      subjects.push_back(StripRight(s.TextAt(11, 10, 67), ' '));
    };
  }
  void Run(std::string_view keys) {
    QueueScript(backend, keys);
    EditTemplates(screen, menu);
    // Every queued key must have been read: a menu that ended early would leave some over.
    EXPECT_EQ(backend.next_key, backend.keys.size()) << keys;
  }
};

TEST(Templates, MenuOpensWithNothingSelectedThenOnTheLastPick) {
  TemplatesFixture f;
  bool seen = false;
  f.backend.on_read = [&](const Screen& s) {
    if (seen) return;
    seen = true;
    EXPECT_EQ(s.TextAt(f.menu.Left() + 1, 10, 17), "    Templates    ");
    EXPECT_EQ(s.TextAt(f.menu.Left() + 1, 11, 16), "  Bounced FROM  ");
    EXPECT_EQ(s.TextAt(f.menu.Left() + 1, 15, 16), "  Main Menu     ");
    for (int row = 11; row <= 15; ++row)
      EXPECT_EQ(s.At(f.menu.Left() + 1, row).ch, ' ') << row;
  };
  // Enter with nothing selected does nothing; Down selects the first.
  f.Run("<Enter><Up><Enter>");
  EXPECT_TRUE(seen);
  // Up with nothing selected lands on the last item, so the Enter after it left the menu.
  EXPECT_EQ(f.menu.selected(), 5);
  f.backend.on_read = nullptr;
  f.Run("<Enter>");  // again on "Main Menu"
}

TEST(Templates, EveryTemplateOpensOnTheDefaultsWithItsTitle) {
  TemplatesFixture f;
  // Each form: change the subject, leave the field, then Esc.
  const std::string edit = "<Down><Down>Changed<Enter><Esc>";
  // The Enter right after the first form opens item 1 again, hence its title twice below; the last
  // Down reaches "Main Menu".
  f.Run("<Down><Enter>" + edit + "<Enter>" + edit + "<Down><Enter>" + edit +
        "<Down><Enter>" + edit + "<Down><Enter>" + edit + "<Down><Enter>");
  EXPECT_EQ(f.titles, (std::vector<std::string>{
                          " NetMails Bounced \"From\" ",
                          " NetMails Bounced \"From\" ",
                          " NetMails Bounced \"To\" ", " TOO few Polls ",
                          " Statistics "}));
  for (const auto& subject : f.subjects)
    EXPECT_EQ(subject, "Bounce msg on %SYSNAME%");
}

TEST(Templates, FormFieldsLabelsAndHelp) {
  ScriptedBackend backend;
  Screen screen(backend);
  bool seen = false;
  // A subject of 70 characters takes 67; a footer 46.
  const std::string seventy(70, 's');
  std::string typed_subject, typed_footer;
  QueueScript(backend, "<Down><Down>" + seventy + "<Enter><Down><Down><Down>" +
                           seventy + "<Enter>");
  backend.on_read = [&, first = true](const Screen& s) mutable {
    if (first) {
      first = false;
      EXPECT_EQ(s.TextAt(3, 8, 8), "From   :");
      EXPECT_EQ(s.TextAt(1, 25, 68),
                PadText("\"From\" field in the NetMail", ' ', 68));
      EXPECT_EQ(s.TextAt(11, 11, 18), "Hi %RECEIVER_NAME%");
      EXPECT_EQ(s.TextAt(11, 17, 12), "%SYSOP_NAME%");
      seen = true;
    }
    // Overwritten at each read, so the values left are those on screen when Esc is read.
    typed_subject = s.TextAt(11, 10, 68);
    typed_footer = s.TextAt(11, 15, 47);
  };
  QueueScript(backend, "<Esc>");
  EditTemplate(screen, "stats.tpl", "Statistics");
  EXPECT_TRUE(seen);
  // One cell beyond each field is compared too: the frame after the subject and a blank after the
  // footer show that nothing ran over.
  EXPECT_EQ(typed_subject, std::string(67, 's') + "\xBA");
  EXPECT_EQ(typed_footer, std::string(46, 's') + " ");
}

}  // namespace
}  // namespace postlark
