/*
 * Shows the main menu over a title and a shaded background and sends each pick to the screen it
 * names, looping until the quit dialog yields an exit code. The paths, addresses and nodelist
 * screens change one record in memory, which reaches the disk only through that dialog. The
 * routing editor gets no record, because it works on its own file in the start directory. Each box
 * opened here saves the screen in a slot and puts it back before the menu reads again.
 */
#include "setup/setup_program.h"

#include "config/setup_file.h"
#include "screen/title_box.h"
#include "screen/pick_menu.h"
#include "setup/config_screens.h"
#include "setup/route_editor.h"
#include "setup/setup_box.h"
#include "setup/templates.h"
#include "support/text.h"

namespace postlark {
namespace {

constexpr int kEnter = 13, kEsc = 27;
constexpr uint8_t kDialogAttr = Attr(kLightCyan, kBlack);
constexpr uint8_t kQuestionAttr = Attr(kYellow, kBlack);

// The leading blank and the padding give every item the same 15 columns: " Nodelists" is 10
// characters and gets 5 blanks.
std::string MenuItem(std::string_view words) {
  return PadText(" " + std::string(words), ' ', 15);
}

// The values count from 1 in the order of the items given to main_menu_, since Run switches on
// what Pick returns. A new item must go in the same place in both lists.
enum MainItem {
  kGeneralData = 1, kAddresses, kNodelists, kPackRouting, kTemplates,
  kInformations, kDosShell, kQuit,
};

class SetupProgram {
 public:
  SetupProgram(SetupSession& session, SetupRecord& record)
      : s_(session),
        record_(record),
        main_menu_("Main",
                   {MenuItem("General Data"), MenuItem("Addresses"),
                    MenuItem("Nodelists"), MenuItem("Pack Routing"),
                    MenuItem("Templates"), MenuItem("Informations"),
                    MenuItem("Dos Shell"), MenuItem("Quit to Dos")},
                   7),
        templates_menu_(TemplatesMenu()) {}

  int Run(bool new_config) {
    Screen& screen = s_.screen;
    // A terminal that hangs up ends the program without saving; Enter,
    // which the screen would read from then on, answers "save".
    screen.SetEndOnLostInput(true);
    screen.Clear();
    record_ = new_config ? DefaultSetup(s_.start_dir)
                         : LoadSetup(s_.fs, s_.start_dir);
    screen.HideCursor();
    DrawFrame();
    if (new_config)
      for (int i = 0; i < 3; ++i) screen.Beep();
    screen.Fill(1, 24, 80, 24, 196, Attr(kBlue, kBlack));
    main_menu_.Show(screen);
    for (;;) {
      int code = -1;
      switch (main_menu_.Pick(screen)) {
        case kGeneralData:
          EditPaths(screen, s_.fs, s_.reporter, record_);
          break;
        case kAddresses:
          EditAddresses(screen, record_);
          break;
        case kNodelists:
          EditSegments(screen, record_);
          break;
        case kPackRouting:
          EditRoutingTable(screen, s_.fs, s_.start_dir);
          break;
        case kTemplates:
          EditTemplates(screen, templates_menu_);
          break;
        case kInformations:
          ShowInformation();
          break;
        case kDosShell:
          DosShell();
          break;
        case kQuit:
          code = QuitDialog();
          break;
      }
      // Only QuitDialog sets a code of 0 or more; after any other item it is still -1 and the menu
      // is read again.
      if (code >= 0) return code;
    }
  }

 private:
  void DrawFrame() {
    DrawTitle(s_.screen);
    s_.screen.Fill(1, 5, 80, 24, 176, Attr(kCyan, kBlack));
    s_.screen.Present();
  }

  void ShowInformation() {
    Screen& screen = s_.screen;
    OpenSetupBox(screen, kSlotSetupForm, 5, 6, 75, 20, Attr(kBlue, kBlack));
    screen.PutText(7, 6, " Informations ", kDialogAttr);
    // Each run is 6 blocks wide, but red starts at column 16 and covers the last 3 white ones.
    // Green shows in columns 7 to 12, white in 13 to 15 and red in 16 to 21, so red must be drawn
    // after white.
    const std::string blocks(6, static_cast<char>(219));
    for (int row = 7; row <= 9; ++row) {
      screen.PutText(7, row, blocks, Attr(kGreen, kBlack));
      screen.PutText(13, row, blocks, Attr(kWhite, kBlack));
      screen.PutText(16, row, blocks, Attr(kRed, kBlack));
    }
    screen.PutText(25, 8, "Postlark 1.05 was written by wren taskel",
                   kDialogAttr);
    screen.PutText(20, 12, "with a C++ compiler, CMake and ncurses,",
                   kDialogAttr);
    screen.PutText(20, 13, "for sysops who keep their nodes running.",
                   kDialogAttr);
    screen.PutText(20, 14, "Dedicated to every point and node of FidoNet.",
                   kDialogAttr);
    while (screen.ReadKey() != kEnter) {
    }
    CloseSetupBox(screen, kSlotSetupForm);
  }

  // The command interpreter on a cleared screen; the setup screen comes
  // back when it ends. A Unix shell is started with no arguments (one
  // blank argument would name a script to it).
  void DosShell() {
    Screen& screen = s_.screen;
    // Saved before the clear, which would otherwise wipe the picture that CloseSetupBox brings
    // back.
    screen.Save(kSlotSetupShell);
    screen.Clear(Attr(kYellow, kBlack));
    screen.PutText(1, 1, " Type EXIT to return to Setup",
                   Attr(kYellow, kBlack));
    screen.GotoXY(1, 3);
    screen.NormalCursor();
    // The hint has to be on the terminal before Suspend hands it over to the shell.
    screen.Present();
    screen.Suspend();
    s_.run_program(s_.shell, {});
    screen.Resume();
    screen.HideCursor();
    CloseSetupBox(screen, kSlotSetupShell);
  }

  // -1 when Esc returns to the menu; else the exit code.
  int QuitDialog() {
    Screen& screen = s_.screen;
    OpenSetupBox(screen, kSlotSetupForm, 25, 7, 55, 13, kDialogAttr);
    screen.PutText(27, 7, " Exit ", kDialogAttr);
    screen.PutText(28, 9, "Save this informations", kQuestionAttr);
    screen.PutText(28, 11, "       (Y/n) ?", kQuestionAttr);
    int key = screen.ReadKey();
    // The key itself stays 0, so an arrow key matches neither Esc nor a yes and ends the program
    // without saving.
    if (key == 0) screen.ReadKey();  // the scan code of an extended key
    if (key == kEsc) {
      CloseSetupBox(screen, kSlotSetupForm);
      return -1;
    }
    if (key == 'y' || key == 'Y' || key == kEnter)
      SaveSetup(s_.fs, s_.start_dir, record_);
    // The dialog's slot is not restored on this path, as the whole screen is replaced.
    screen.Clear();
    screen.NormalCursor();  // the shell's cursor
    DrawTitle(screen);
    screen.GotoXY(1, 10);
    screen.Present();
    return 0;
  }

  SetupSession& s_;
  // A reference to the caller's record, so edits are already there if Run ends by an exception.
  SetupRecord& record_;
  // Kept as a member so that the menu reopens on the item picked last.
  PickMenu main_menu_;
  PickMenu templates_menu_;
};

}  // namespace

int RunSetup(SetupSession& session, SetupRecord& record, bool new_config) {
  SetupProgram program(session, record);
  return program.Run(new_config);
}

}  // namespace postlark
