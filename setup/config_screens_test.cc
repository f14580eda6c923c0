/*
 * Drives the setup forms with scripted keys and checks both the screen while a form runs and the
 * record afterwards. The keys are queued before the form is called, because the form reads them
 * all within that call. Checks on the live screen therefore sit in the backend's on_read callback,
 * which runs as a key is asked for and looks at next_key to pick its moment. What it sees is
 * tested there or copied to locals for later. The address table goes further, through a save and a
 * load.
 */
#include "setup/config_screens.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "config/setup_file.h"
#include "config/typed_value_cases.h"
#include "platform/host_file_system.h"
#include "platform/temp_dir.h"
#include "screen/key_script.h"
#include "support/text.h"

namespace postlark {
namespace {

// Members are built in the order declared: the screen needs the backend and the default record
// needs the folder's path, so both must stand before them.
struct ScreenFixture {
  TempDir t;
  HostFileSystem fs;
  RecordingReporter reporter;
  ScriptedBackend backend;
  Screen screen{backend};
  SetupRecord record = DefaultSetup(t.path());

  // A pattern no form draws over the whole screen: cells that a form covers and fails to put back
  // would differ from it.
  ScreenFixture() { screen.Fill(1, 1, 80, 25, 176, 0x03); }
  void Paths(std::string_view keys) {
    QueueScript(backend, keys);
    EditPaths(screen, fs, reporter, record);
  }
};

TEST(PathsScreen, ShowsTheDefaultsWithLabelsAndHelp) {
  ScreenFixture f;
  bool seen = false;
  f.backend.on_read = [&](const Screen& s) {
    // Looks once, before the first key is taken, while the form is as it opened.
    if (seen || f.backend.next_key != 0) return;
    seen = true;
    EXPECT_EQ(s.TextAt(7, 6, 19), " Paths & Filenames ");
    EXPECT_EQ(s.At(7, 6).attr, 0x0E);
    // CP437 214 is the top-left corner of a frame with double sides and a single top.
    EXPECT_EQ(s.At(5, 6).ch, 214);
    EXPECT_EQ(s.At(5, 6).attr, 0x01);
    EXPECT_EQ(s.TextAt(7, 8, 18), "LOG Filename     :");
    EXPECT_EQ(s.At(7, 8).attr, 0x0B);
    EXPECT_EQ(s.TextAt(7, 13, 18), "Bad NetMail      :");
    EXPECT_EQ(s.TextAt(7, 16, 18), "System Name      :");
    EXPECT_EQ(s.TextAt(28, 8, 46), PadText(f.t / "PLK.LOG", ' ', 46));
    EXPECT_EQ(s.At(28, 8).attr, 0x21);  // the first field is active
    EXPECT_EQ(s.TextAt(28, 15, 46), PadText("SysOp Name", ' ', 46));
    EXPECT_EQ(s.At(28, 15).attr, 0x07);
    EXPECT_EQ(s.TextAt(1, 25, 68),
              PadText("LOGFile Path & Name  (Required!)", ' ', 68));
    EXPECT_EQ(s.CursorCol(), 28);
    EXPECT_EQ(s.CursorRow(), 8);
  };
  f.Paths("<Esc>");
  EXPECT_TRUE(seen);
  // The screen beneath is back.
  EXPECT_EQ(f.screen.At(7, 8), (Cell{176, 0x03}));
  EXPECT_EQ(f.screen.At(1, 25), (Cell{176, 0x03}));
}

TEST(PathsScreen, PathsKeepTheirCaseAndGetTheirFolders) {
  ScreenFixture f;
  // The parent must exist: the folder check creates Out, but under a missing parent that would
  // fail and a question would follow.
  f.t.MakeDir("Fido");
  const std::string out = f.t / "Fido/Out";
  // Down to the outbound, type it, Enter; the help of the next field.
  f.Paths("<Down>" + out + "<Enter><Esc>");
  EXPECT_EQ(f.record.OutboundDir, out + "/");
  // The folder as typed, no upper-cased one beside it.
  auto names = [&](const std::string& dir) {
    std::string all;
    for (const DirEntry& e : f.fs.Find(dir + "/*", kAttrAny)) all += e.name + " ";
    return all;
  };
  EXPECT_EQ(names(f.t.path()), "Fido ");
  EXPECT_EQ(names(f.t / "Fido"), "Out ");
  EXPECT_EQ(f.record.LogFile, f.t / "PLK.LOG");  // not touched
  EXPECT_TRUE(f.reporter.log.empty());  // nothing asked
}

TEST(PathsScreen, FixedTextsAndAnEmptyNodelistFolder) {
  ScreenFixture f;
  // Values unlike the fixed texts, so the checks below cannot pass on what the record held before.
  f.record.BounceNote = "x";
  f.record.BadMsgHeader = "y";
  f.record.ViaText = "z";
  f.record.NodelistDir = "";
  f.Paths("<Esc>");
  EXPECT_EQ(f.record.BounceNote, "Bounced message follows");
  EXPECT_EQ(f.record.BadMsgHeader, "BADMSG.HDR");
  EXPECT_EQ(f.record.ViaText, "Via Postlark 1.05");
  EXPECT_EQ(f.record.NodelistDir, "/");
}

TEST(PathsScreen, EscOnAChangedNameKeepsTheOldOne) {
  ScreenFixture f;
  f.record.SystemName = "Old Name BBS";
  // Up from the first field wraps to the last, the system name. Esc then ends the form without
  // storing the text being typed.
  f.Paths("<Up>New Name<Esc>");
  EXPECT_EQ(f.record.SystemName, "Old Name BBS");
}

TEST(PathsScreen, AsksOnlyForAFolderThatCouldNotBeMade) {
  const struct {
    int down;  // field from the top: 1 outbound ... 5 bad netmail
    bool asked;
  } kCases[] = {{1, true}, {2, true}, {3, false}, {4, true}, {5, false}};
  for (const auto& c : kCases) {
    ScreenFixture f;
    // Under a missing folder: the silent creation fails.
    const std::string dir = f.t / "none/deeper";
    std::string keys;
    for (int i = 0; i < c.down; ++i) keys += "<Down>";
    std::string question;
    f.backend.on_read = [&](const Screen& s) {
      // The question is recognised by its box title on row 7; its text is on row 9.
      if (s.TextAt(27, 7, 6) == " Exit ") question = s.TextAt(28, 9, 40);
    };
    // Enter stores the path before Esc ends the form; the "n" is there to decline the question
    // where one comes.
    f.Paths(keys + dir + "<Enter><Esc>n");
    EXPECT_EQ(!question.empty(), c.asked) << c.down;
    if (c.asked) {
      // Only 40 columns are read from the screen, so the expected text is cut to match: a long
      // temporary path may push the end of the question out.
      EXPECT_EQ(question, (dir + "/ Not Exist! Create?").substr(0, 40));
    }
    // Holds for the silent attempt and for the declined question alike: neither may create the
    // missing parent.
    EXPECT_FALSE(f.fs.Exists(f.t / "none"));
  }
}

// Each form's first field goes up to its last, the last down to the first.
TEST(ConfigForms, NavigationWrapsAround) {
  const struct {
    const char* name;
    std::function<void(ScreenFixture&)> run;
    std::function<std::string(const SetupRecord&)> last, first;
    std::string last_text, first_text;  // texts the fields take
  } kForms[] = {
      {"paths",
       [](ScreenFixture& f) {
         EditPaths(f.screen, f.fs, f.reporter, f.record);
       },
       [](const SetupRecord& r) { return r.SystemName; },
       [](const SetupRecord& r) { return r.LogFile; }, "LAST", "FIRST"},
      {"addresses", [](ScreenFixture& f) { EditAddresses(f.screen, f.record); },
       [](const SetupRecord& r) { return r.Addresses[19]; },
       [](const SetupRecord& r) { return r.Addresses[0]; }, "9:9/9", "1:1/1"},
      {"segments", [](ScreenFixture& f) { EditSegments(f.screen, f.record); },
       [](const SetupRecord& r) { return r.NodelistSegments[9]; },
       [](const SetupRecord& r) { return r.NodelistSegments[0]; }, "LAST",
       "FIRST"},
  };
  for (const auto& form : kForms) {
    ScreenFixture f;
    // Leaving a field stores its text. Down does this for the last field and wraps to the first;
    // the Tab does it for the first, whose text Esc alone would drop.
    QueueScript(f.backend, "<Up>" + form.last_text + "<Down>" +
                               form.first_text + "<Tab><Esc>");
    form.run(f);
    EXPECT_EQ(form.last(f.record), form.last_text) << form.name;
    EXPECT_EQ(form.first(f.record), form.first_text) << form.name;
  }
}

TEST(AddressesScreen, TwoColumnsOfTenAsTyped) {
  ScreenFixture f;
  bool seen = false;
  f.backend.on_read = [&](const Screen& s) {
    // Later reads are skipped, since the typed addresses would no longer match the defaults
    // expected here.
    if (seen) return;
    seen = true;
    EXPECT_EQ(s.TextAt(7, 6, 18), " System Addresses ");
    EXPECT_EQ(s.TextAt(7, 8, 6), "Main :");
    EXPECT_EQ(s.TextAt(37, 17, 6), "Aka  :");
    EXPECT_EQ(s.TextAt(15, 8, 17), PadText("0:0/0.0", ' ', 17));
    EXPECT_EQ(s.TextAt(45, 17, 17), PadText("0:0/0.0", ' ', 17));
    // CP437 189 is the frame's bottom-right corner, which fixes the size of the box.
    EXPECT_EQ(s.At(75, 20).ch, 189);
  };
  // The tenth field (bottom left) goes on to the eleventh (top right).
  std::string keys = "2:250/101<Enter>";
  // Enter has already moved on from field 0 to field 1, so nine tabs end at field 10, the top of
  // the right column.
  for (int i = 0; i < 9; ++i) keys += "<Tab>";
  keys += "2:250/102.1<Enter><Esc>";
  QueueScript(f.backend, keys);
  EditAddresses(f.screen, f.record);
  EXPECT_EQ(f.record.Addresses[0], "2:250/101");  // completed on save only
  EXPECT_EQ(f.record.Addresses[10], "2:250/102.1");
  EXPECT_EQ(f.record.Addresses[9], "0:0/0.0");
}

TEST(SegmentsScreen, NamesInUpperCase) {
  ScreenFixture f;
  bool seen = false;
  f.backend.on_read = [&](const Screen& s) {
    if (seen) return;
    seen = true;
    EXPECT_EQ(s.TextAt(7, 6, 19), " Nodelist Segments ");
    EXPECT_EQ(s.TextAt(7, 17, 10), "Filename :");
    // The second default segment, seven letters padded to the field's eight columns.
    EXPECT_EQ(s.TextAt(18, 9, 8), "FIDONET ");
    EXPECT_EQ(s.At(35, 21).ch, 189);
  };
  // Three steps down from field 0 reach field 3, on row 11.
  QueueScript(f.backend, "<Down><Down><Down>zone2<Enter><Esc>");
  EditSegments(f.screen, f.record);
  EXPECT_EQ(f.record.NodelistSegments[3], "ZONE2");
  EXPECT_EQ(f.record.NodelistSegments[0], "NODELIST");
}

// Keys that make a form field hold `text`: the field is emptied first, so
// that an empty text is typed too.
std::string TypeInto(const std::string& text) {
  std::string keys = "<Home>";
  // Fifty is more than the widest field, 46 characters; deletes left over on an empty field change
  // nothing.
  for (int i = 0; i < 50; ++i) keys += "<Del>";
  // A script uses "<" to open a key name, so a literal one is doubled.
  for (char c : text) keys += c == '<' ? std::string("<<") : std::string(1, c);
  return keys;
}

// "2:5020" was stored as 2:5020/0.0, "HELLO WORLD" dropped on save: each
// typed address is taken as the save stores it, or refused on the form
// with its reason, the text and the cursor left in the field.
TEST(AddressesScreen, TheTableOfTypedValues) {
  std::vector<TypedValueCase> cases = TypedValueCases("address");
  // With no cases the loop below would pass without testing anything.
  ASSERT_FALSE(cases.empty());
  for (const TypedValueCase& c : cases) {
    ScreenFixture f;
    // A valid address unlike the default, so a refused text can be seen to leave the old value
    // alone.
    f.record.Addresses[0] = "1:1/1.0";
    std::string row25, field;
    int col = 0, row = 0;
    const std::string keys = TypeInto(c.value) + "<Enter>";
    f.backend.on_read = [&](const Screen& s) {
      // The last key is the Esc. When it is asked for, Enter has been dealt with: either the
      // reason is on row 25 or the cursor has moved on.
      if (f.backend.next_key != f.backend.keys.size() - 1) return;
      row25 = s.RowText(25);
      field = s.TextAt(15, 8, 17);
      col = s.CursorCol();
      row = s.CursorRow();
    };
    QueueScript(f.backend, keys + "<Esc>");
    EditAddresses(f.screen, f.record);
    if (c.refused()) {
      EXPECT_EQ(row25, PadText(c.message, ' ', 80)) << CaseText(c);
      EXPECT_EQ(f.screen.At(1, 25).attr, 0x03) << CaseText(c);  // put back
      // The refused text is still in the field, in upper case because of the field's '!' picture.
      EXPECT_EQ(field, PadText(UpperText(c.value), ' ', 17)) << CaseText(c);
      // The cursor stands just after the typed text: six characters from column 15 leave it at
      // column 21.
      EXPECT_EQ(col, 15 + static_cast<int>(c.value.size())) << CaseText(c);
      EXPECT_EQ(row, 8) << CaseText(c);
      EXPECT_EQ(f.record.Addresses[0], "1:1/1.0") << CaseText(c);
    } else {
      EXPECT_EQ(row, 9) << CaseText(c);  // on to the next field
      // The form keeps an address as typed and the save completes it, so the verdict is compared
      // with what a load returns.
      SaveSetup(f.fs, f.t.path(), f.record);
      EXPECT_EQ(LoadSetup(f.fs, f.t.path()).Addresses[0], c.verdict)
          << CaseText(c);
    }
  }
}

TEST(PathsScreen, FieldsTakeWhatTheirRulesTake) {
  const struct {
    int down;  // field from the top: 0 log file ... 7 system name
    std::string typed;
    const char* message;  // nullptr: taken
  } kCases[] = {
      {0, "/fido/", "names a folder: the log file needs a file name"},
      {0, "", "no log file named"},
      {0, "/fido/plk.log", nullptr},
      {1, "", nullptr},  // no outbound folder configured
      {7, "Lark BBS", nullptr},
  };
  for (const auto& c : kCases) {
    ScreenFixture f;
    std::string keys;
    for (int i = 0; i < c.down; ++i) keys += "<Down>";
    keys += TypeInto(c.typed) + "<Enter>";
    std::string row25;
    int row = 0;
    f.backend.on_read = [&](const Screen& s) {
      if (f.backend.next_key != f.backend.keys.size() - 1) return;
      row25 = s.RowText(25);
      row = s.CursorRow();
    };
    QueueScript(f.backend, keys + "<Esc>");
    EditPaths(f.screen, f.fs, f.reporter, f.record);
    // Row 14 has no field: fields 0 to 5 are on rows 8 to 13, while field 7 is on row 9 + 7 = 16.
    const int field_row = c.down < 6 ? 8 + c.down : 9 + c.down;
    if (c.message) {
      EXPECT_EQ(row25, PadText(c.message, ' ', 80)) << c.typed;
      EXPECT_EQ(row, field_row) << c.typed;
    } else {
      // A taken text lets Enter move on; which row comes next is not checked, as the last field
      // has none below it.
      EXPECT_NE(row, field_row) << c.typed;
    }
  }
}

TEST(SegmentsScreen, ABaseNameOnly) {
  ScreenFixture f;
  std::string row25;
  f.backend.on_read = [&](const Screen& s) {
    // Key 9 is the Esc: the eight characters of "node.lst" are keys 0 to 7 and Enter is key 8.
    if (f.backend.next_key == 9) row25 = s.RowText(25);
  };
  // "NODE.LST" refused; Esc keeps the old name.
  QueueScript(f.backend, "node.lst<Enter><Esc>");
  EditSegments(f.screen, f.record);
  // Compares only the first 40 columns of the message, hence the word cut short.
  EXPECT_EQ(row25.substr(0, 40), "a segment is a base name without extensi");
  EXPECT_EQ(f.record.NodelistSegments[0], "NODELIST");
}

}  // namespace
}  // namespace postlark
