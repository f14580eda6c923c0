#include "setup/setup_program.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/setup_file.h"
#include "platform/host_file_system.h"
#include "platform/run_error.h"
#include "platform/temp_dir.h"
#include "screen/key_script.h"
#include "support/text.h"

namespace postlark {
namespace {

class SetupTest : public ::testing::Test {
 protected:
  int Run(std::string_view keys, bool new_config = true) {
    QueueScript(backend_, keys);
    SetupSession session{screen_, fs_, reporter_, t_.path() + "/", "/bin/zsh",
                         [this](const std::string& program,
                                const std::vector<std::string>& args) {
                           started_.push_back(program);
                           started_args_ = args;
                           shell_screen_ = screen_.RowText(1);
                           suspended_ = backend_.suspends;
                         }};
    int code = RunSetup(session, record_, new_config);
    EXPECT_EQ(backend_.next_key, backend_.keys.size()) << "keys left";
    return code;
  }
  bool Saved() { return fs_.Exists(t_ / "SETUP.PLD"); }
  SetupRecord Loaded() { return LoadSetup(fs_, t_.path()); }
  // The 15 characters of main menu item `i` (1 to 8) and its mark.
  std::string Item(const Screen& s, int i) { return s.TextAt(33, 8 + i, 15); }
  bool Marked(const Screen& s, int i) { return s.At(32, 8 + i).ch == 16; }

  TempDir t_;
  HostFileSystem fs_;
  RecordingReporter reporter_;
  ScriptedBackend backend_;
  Screen screen_{backend_};
  SetupRecord record_;
  std::vector<std::string> started_;
  std::vector<std::string> started_args_{"not started"};
  std::string shell_screen_;
  int suspended_ = 0;
};

TEST_F(SetupTest, FirstStartShowsTheFrameAndTheMainMenu) {
  bool seen = false;
  backend_.on_read = [&](const Screen& s) {
    if (seen) return;
    seen = true;
    EXPECT_EQ(backend_.beeps, 3);
    EXPECT_EQ(s.TextAt(2, 2, 39), " Postlark 1.05  (c) 1996 by wren taskel");
    EXPECT_EQ(s.At(2, 2).attr, 0x70);
    EXPECT_EQ(s.TextAt(2, 3, 35), " The Netmail Scanner/Packer/Tracker");
    EXPECT_EQ(s.At(2, 3).attr, 0x7C);
    EXPECT_EQ(s.At(1, 1).attr, 0x71);
    EXPECT_EQ(s.At(1, 5), (Cell{176, 0x03}));
    EXPECT_EQ(s.At(80, 23), (Cell{176, 0x03}));
    EXPECT_EQ(s.At(1, 24), (Cell{196, 0x01}));
    EXPECT_EQ(s.At(80, 24), (Cell{196, 0x01}));
    EXPECT_EQ(s.TextAt(38, 8, 4), "Main");
    const char* kItems[] = {"General Data", "Addresses", "Nodelists",
                            "Pack Routing", "Templates", "Informations",
                            "Dos Shell", "Quit to Dos"};
    for (int i = 1; i <= 8; ++i)
      EXPECT_EQ(Item(s, i), PadText(std::string(" ") + kItems[i - 1], ' ', 15));
    EXPECT_TRUE(Marked(s, 1));
    EXPECT_FALSE(s.CursorVisible());
  };
  EXPECT_EQ(Run("<Esc><Enter>n"), 0);
  EXPECT_TRUE(seen);
  EXPECT_FALSE(Saved());
}

TEST_F(SetupTest, QuitDialog) {
  // Esc in the menu selects "Quit to Dos"; Enter opens the dialog.
  bool seen = false;
  backend_.on_read = [&](const Screen& s) {
    if (backend_.next_key != 2 || seen) return;
    seen = true;
    EXPECT_TRUE(Marked(s, 8));
    EXPECT_EQ(s.TextAt(27, 7, 6), " Exit ");
    EXPECT_EQ(s.TextAt(28, 9, 22), "Save this informations");
    EXPECT_EQ(s.TextAt(28, 11, 14), "       (Y/n) ?");
    EXPECT_EQ(s.At(28, 11).attr, 0x0E);
    EXPECT_EQ(s.At(25, 7).attr, 0x0B);
  };
  EXPECT_EQ(Run("<Esc><Enter>y"), 0);
  EXPECT_TRUE(seen);
  EXPECT_TRUE(Saved());
  // The screen it ends on: cleared, the title, the cursor at (1,10).
  EXPECT_EQ(screen_.TextAt(2, 2, 14), " Postlark 1.05");
  EXPECT_EQ(screen_.RowText(5), std::string(80, ' '));
  EXPECT_EQ(screen_.CursorCol(), 1);
  EXPECT_EQ(screen_.CursorRow(), 10);
  EXPECT_TRUE(screen_.CursorVisible());
}

TEST_F(SetupTest, QuitAnswers) {
  const struct {
    const char* keys;
    bool saved;
  } kCases[] = {
      {"<Esc><Enter>Y", true},
      {"<Esc><Enter><Enter>", true},
      {"<Esc><Enter>n", false},
      {"<Esc><Enter>q", false},
      {"<Esc><Enter><Left>", false},  // any key but Esc, an extended one too
      // Esc goes back to the menu, on "Quit to Dos"; Enter opens it again.
      {"<Esc><Enter><Esc><Enter>n", false},
      {"<Esc><Enter><Esc><Enter>y", true},
  };
  for (const auto& c : kCases) {
    fs_.TryRemove(t_ / "SETUP.PLD");
    backend_.keys.clear();
    backend_.next_key = 0;
    EXPECT_EQ(Run(c.keys), 0) << c.keys;
    EXPECT_EQ(Saved(), c.saved) << c.keys;
  }
}

TEST_F(SetupTest, AFirstConfigurationTypedAndSaved) {
  t_.MakeDir("Fido");
  const std::string out = t_ / "Fido/Out", net = t_ / "Fido/NetMail";
  std::string keys = "<Enter>";  // General Data
  keys += "<Down>" + out + "<Down><Down><Down>" + net + "<Enter>";
  keys += "<Enter>Jo Sysop<Enter>Lark BBS<Enter><Esc>";
  keys += "<Down><Enter>2:250/101<Enter><Esc>";          // Addresses
  keys += "<Down><Enter><Down>zone2<Enter><Esc>";        // Nodelists
  keys += "<End><Enter>y";
  EXPECT_EQ(Run(keys), 0);
  SetupRecord r = Loaded();
  EXPECT_EQ(r.OutboundDir, out + "/");
  EXPECT_EQ(r.NetmailDir, net + "/");
  EXPECT_EQ(r.InboundDir, t_.path() + "/");
  EXPECT_EQ(r.LogFile, t_ / "PLK.LOG");
  EXPECT_EQ(r.SysopName, "Jo Sysop");
  EXPECT_EQ(r.SystemName, "Lark BBS");
  EXPECT_EQ(r.Addresses[0], "2:250/101.0");  // completed on save
  EXPECT_EQ(r.Addresses[1], "0:0/0.0");
  EXPECT_EQ(r.NodelistSegments[1], "ZONE2");
  EXPECT_EQ(r.ViaText, "Via Postlark 1.05");
  EXPECT_TRUE(fs_.IsDirectory(out));
  EXPECT_TRUE(fs_.IsDirectory(net));
}

TEST_F(SetupTest, StartsOnTheSavedConfigurationWithoutBeeps) {
  SetupRecord r = DefaultSetup(t_.path());
  r.SysopName = "Saved Sysop";
  SaveSetup(fs_, t_.path(), r);
  std::string shown;
  backend_.on_read = [&](const Screen& s) {
    if (backend_.next_key == 1) shown = s.TextAt(28, 15, 11);
  };
  EXPECT_EQ(Run("<Enter><Esc><Esc><Enter>n", false), 0);
  EXPECT_EQ(shown, "Saved Sysop");
  EXPECT_EQ(backend_.beeps, 0);
}

// A hung-up terminal reads as Enter for ever: it once answered the quit
// dialog with "save", and kept a form going round its fields.
TEST_F(SetupTest, AHungUpTerminalEndsItWithoutSaving) {
  backend_.hang_up_when_empty = true;
  for (const char* keys : {"<Esc><Enter>", "<Enter>abc", ""}) {
    QueueScript(backend_, keys);
    SetupSession session{screen_, fs_, reporter_, t_.path() + "/", "/bin/sh",
                         [](const std::string&, const std::vector<std::string>&) {}};
    EXPECT_THROW(RunSetup(session, record_, true), InputLost) << keys;
    EXPECT_FALSE(Saved()) << keys;
    EXPECT_TRUE(fs_.Find(t_ / "*", kAttrAny).empty());
  }
}

TEST_F(SetupTest, AMissingOrShortSetupIsAFileError) {
  EXPECT_THROW(Run("", false), RunError);
  t_.Write("SETUP.PLD", "short");
  EXPECT_THROW(Run("", false), RunError);
}

TEST_F(SetupTest, TheMenuStartsOnTheItemPickedLast) {
  int marked = 0;
  // Keys: Down, Down (two codes each), Enter (4) opens Nodelists, Esc (5)
  // leaves it; key 6 is read by the menu again.
  backend_.on_read = [&](const Screen& s) {
    if (backend_.next_key != 6) return;
    for (int i = 1; i <= 8; ++i)
      if (Marked(s, i)) marked = i;
  };
  Run("<Down><Down><Enter><Esc><Esc><Enter>n");
  EXPECT_EQ(marked, 3);
}

TEST_F(SetupTest, TemplatesWriteNothing) {
  // Templates: "Bounced FROM" with a changed subject, then "Main Menu".
  Run("<Down><Down><Down><Down><Enter><Down><Enter><Down><Down>x<Enter><Esc>"
      "<End><Enter><Esc><Enter>n");
  EXPECT_TRUE(fs_.Find(t_ / "*", kAttrAny).empty());
}

TEST_F(SetupTest, InformationWaitsForEnter) {
  int shown = 0;
  backend_.on_read = [&](const Screen& s) {
    if (s.TextAt(7, 6, 14) != " Informations ") return;
    ++shown;
    EXPECT_EQ(s.At(7, 7), (Cell{219, 0x02}));
    EXPECT_EQ(s.At(12, 8), (Cell{219, 0x02}));
    EXPECT_EQ(s.At(13, 8), (Cell{219, 0x0F}));
    EXPECT_EQ(s.At(15, 9), (Cell{219, 0x0F}));
    EXPECT_EQ(s.At(16, 9), (Cell{219, 0x04}));
    EXPECT_EQ(s.At(21, 7), (Cell{219, 0x04}));
    EXPECT_EQ(s.At(25, 8).attr, 0x0B);
  };
  Run("<Up><Up><Up>" "<Enter>" "x<Esc><Down>" "<Enter>" "<Esc><Enter>n");
  EXPECT_EQ(shown, 5);  // x, Esc, the two codes of Down: ignored; Enter
}

TEST_F(SetupTest, ShellIsStartedWithNoArgumentsAndTheScreenComesBack) {
  std::vector<std::string> before, after;
  backend_.on_read = [&](const Screen& s) {
    // Key 4 is the Enter that starts the shell (after two Ups of two codes
    // each); key 5 is read by the menu once it is back.
    if (backend_.next_key != 4 && backend_.next_key != 5) return;
    auto& rows = backend_.next_key == 4 ? before : after;
    for (int r = 1; r <= 25; ++r) rows.push_back(s.RowText(r));
  };
  Run("<Up><Up><Enter><Esc><Enter>n");
  ASSERT_EQ(started_, std::vector<std::string>{"/bin/zsh"});
  EXPECT_TRUE(started_args_.empty());
  EXPECT_EQ(suspended_, 1);  // the terminal was handed over first
  EXPECT_EQ(shell_screen_, PadText(" Type EXIT to return to Setup", ' ', 80));
  ASSERT_EQ(before.size(), 25u);
  EXPECT_EQ(after, before);
}

}  // namespace
}  // namespace postlark
