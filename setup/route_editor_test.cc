#include "setup/route_editor.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "config/route_edits.h"
#include "config/typed_value_cases.h"
#include "platform/host_file_system.h"
#include "platform/refusing_file_system.h"
#include "platform/run_error.h"
#include "platform/temp_dir.h"
#include "screen/key_script.h"
#include "setup/setup_program.h"
#include "support/text.h"

namespace postlark {
namespace {

class RouteEditorTest : public ::testing::Test {
 protected:
  RouteEditorTest() : screen_(backend_) {
    screen_.Fill(1, 1, 80, 25, 176, Attr(kCyan, kBlack));
    backend_.on_present = [this](const Screen& s) {
      shown_[backend_.next_key] = s.TextAt(19, 8, 21);
    };
  }

  std::string Path() const { return t_ / "pack.pld"; }
  // A table of one entry per Via, each with one pattern of its own.
  void Table(std::initializer_list<const char*> vias) {
    std::vector<RouteRecord> table;
    for (const char* v : vias) {
      RouteRecord r = NewRouteRecord();
      r.Via = v;
      r.Systems[0] = std::string(v).substr(0, 2) + "*/*.*";
      table.push_back(r);
    }
    WriteRouteTable(fs_, Path(), table);
  }
  std::string Vias() {
    std::string out;
    for (const auto& r : ReadRouteTable(fs_, Path()))
      out += (out.empty() ? "" : " ") + r.Via;
    return out;
  }
  // Runs the editor on `script`, which must be read to its end, exactly.
  // The screen must come back as it was.
  void Run(const std::string& script) {
    std::vector<Cell> before = Cells();
    backend_.keys.clear();
    backend_.next_key = 0;
    shown_.clear();
    QueueScript(backend_, script);
    EditRoutingTable(screen_, fs_, t_.path());
    EXPECT_EQ(backend_.next_key, backend_.keys.size()) << "keys left over";
    EXPECT_EQ(backend_.reads_past_end, 0) << "read keys past the script";
    EXPECT_TRUE(Cells() == before) << "the screen was not put back";
  }
  // The Via the list view showed when it read the last key of the script
  // (its Esc).
  std::string ShownAtEnd() {
    std::string via = shown_[backend_.keys.size() - 1];
    return via.substr(0, via.find(' '));
  }
  std::vector<Cell> Cells() const {
    std::vector<Cell> cells;
    for (int row = 1; row <= kScreenHeight; ++row)
      for (int col = 1; col <= kScreenWidth; ++col)
        cells.push_back(screen_.At(col, row));
    return cells;
  }

  TempDir t_;
  HostFileSystem fs_;
  ScriptedBackend backend_;
  Screen screen_;
  std::map<size_t, std::string> shown_;  // the list view's Via, by key read
};

TEST_F(RouteEditorTest, FirstEntryOfANewTable) {
  // The create question, then the form; Enter leaves the Via field, Esc
  // ends the form. No insert question: the table is new.
  Run("Y2:250/101<Enter><Esc>");
  std::vector<RouteRecord> table = ReadRouteTable(fs_, Path());
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table[0], [] {
    RouteRecord r = NewRouteRecord();
    r.Via = "2:250/101.0";
    return r;
  }());
}

TEST_F(RouteEditorTest, NothingStoredWithoutAVia) {
  const char* kScripts[] = {
      "Y2:250/101<Esc>",        // the Via field was never left
      "<Enter><Esc>",           // nothing typed
      "n",                      // the question answered no
      "<Right>",                // an extended key is no answer either
      "<Enter><Down>2:250/*<Enter><Esc>",  // a pattern but no Via
  };
  for (const char* script : kScripts) {
    Run(script);
    EXPECT_FALSE(fs_.Exists(Path())) << script;
  }
}

TEST_F(RouteEditorTest, CreateFormNormalisesSlots) {
  Run("y2:250/101<Enter>2:250/*<Down>1:*/*<Up><Up><Up>3:3/3<Enter><Esc>");
  RouteRecord r = *ReadRouteEntry(fs_, Path(), 0);
  EXPECT_EQ(r.Via, "2:250/101.0");
  EXPECT_EQ(r.Systems[0], "2:250/*.*");
  EXPECT_EQ(r.Systems[1], "1:*/*.*");
  // Up from the Via goes to the bottom of the left column.
  EXPECT_EQ(r.Systems[11], "3:3/3.*");
  for (size_t k : {2u, 12u, 23u}) EXPECT_EQ(r.Systems[k], "0:0/0.*") << k;
}

TEST_F(RouteEditorTest, InsertHereOrAppend) {
  const struct {
    const char* answer;
    const char* want;
    const char* shown;
  } kCases[] = {
      {"I", "1:1/1.0 9:9/9.0 2:2/2.0 3:3/3.0", "9:9/9.0"},
      {"i", "1:1/1.0 9:9/9.0 2:2/2.0 3:3/3.0", "9:9/9.0"},
      {"A", "1:1/1.0 2:2/2.0 3:3/3.0 9:9/9.0", "2:2/2.0"},
      {"<Enter>", "1:1/1.0 2:2/2.0 3:3/3.0 9:9/9.0", "2:2/2.0"},
      // Other keys are not an answer.
      {"x<Down>I", "1:1/1.0 9:9/9.0 2:2/2.0 3:3/3.0", "9:9/9.0"},
  };
  for (const auto& c : kCases) {
    Table({"1:1/1.0", "2:2/2.0", "3:3/3.0"});
    Run(std::string(" <Right><Ins>9:9/9<Enter><Esc>") + c.answer + "<Esc>");
    EXPECT_EQ(Vias(), c.want) << c.answer;
    EXPECT_EQ(ShownAtEnd(), c.shown) << c.answer;
  }
}

TEST_F(RouteEditorTest, InsertHereGoesBeforeTheEntryShown) {
  // W X Y X with the first X shown: the new entry goes there, not before
  // the last entry with X's Via.
  Table({"1:1/1.0", "2:2/2.0", "3:3/3.0", "2:2/2.0"});
  Run(" mR9:9/9<Enter><Esc>I<Esc>");
  EXPECT_EQ(Vias(), "1:1/1.0 9:9/9.0 2:2/2.0 3:3/3.0 2:2/2.0");
  EXPECT_EQ(ShownAtEnd(), "9:9/9.0");
}

TEST_F(RouteEditorTest, CreatingAnExistingViaEditsItsLastEntry) {
  Table({"1:1/1.0", "2:2/2.0", "3:3/3.0", "2:2/2.0"});
  // The new Via normalises to 2:2/2.0: the form of entry 4 opens, with its
  // pattern in field 2, and nothing is added.
  Run(" <Ins>02:002/2.0<Enter><Esc><Down>7:7/7<Enter><Esc><Esc>");
  std::vector<RouteRecord> table = ReadRouteTable(fs_, Path());
  ASSERT_EQ(table.size(), 4u);
  EXPECT_EQ(table[3].Systems[0], "7:7/7.*");
  EXPECT_EQ(table[1].Systems[0], "2:*/*.*");
  EXPECT_EQ(ShownAtEnd(), "1:1/1.0");
}

TEST_F(RouteEditorTest, EditDoesNotCompareTheVia) {
  Table({"1:1/1.0", "2:2/2.0"});
  Run(" <End><Enter>1:1/1<Enter><Esc><Esc>");
  EXPECT_EQ(Vias(), "1:1/1.0 1:1/1.0");
  EXPECT_EQ(ShownAtEnd(), "1:1/1.0");
}

TEST_F(RouteEditorTest, DeleteWithoutAsking) {
  const struct {
    const char* keys;
    const char* want;
    const char* shown;
  } kCases[] = {
      {"<Right><Del>", "1:1/1.0 3:3/3.0", "1:1/1.0"},
      {"<Del>", "2:2/2.0 3:3/3.0", "2:2/2.0"},
      {"<End>s", "1:1/1.0 2:2/2.0", "2:2/2.0"},
  };
  for (const auto& c : kCases) {
    Table({"1:1/1.0", "2:2/2.0", "3:3/3.0"});
    Run(std::string(" ") + c.keys + "<Esc>");
    EXPECT_EQ(Vias(), c.want) << c.keys;
    EXPECT_EQ(ShownAtEnd(), c.shown) << c.keys;
  }
}

TEST_F(RouteEditorTest, DeletingTheLastEntryOffersToCreateOne) {
  Table({"1:1/1.0"});
  Run(" <Del>n");
  EXPECT_TRUE(fs_.FileExists(Path()));
  EXPECT_FALSE(RouteTableHasEntries(fs_, Path()));
  // Opened again, the empty table asks as well; an entry made then is the
  // table's only one, and the list view shows it.
  Run(" Y4:4/4<Enter><Esc><Enter><Esc>");
  EXPECT_EQ(Vias(), "4:4/4.0");
  EXPECT_EQ(ShownAtEnd(), "4:4/4.0");
}

TEST_F(RouteEditorTest, MovingThroughTheList) {
  Table({"1:1/1.0", "2:2/2.0", "3:3/3.0"});
  const struct {
    const char* keys;
    const char* shown;
  } kCases[] = {
      {"<Left>", "1:1/1.0"},          {"<Right><Right><Right>", "3:3/3.0"},
      {"<End><Left>", "2:2/2.0"},     {"<End><Home>", "1:1/1.0"},
      {"m", "2:2/2.0"},               {"o", "3:3/3.0"},
      {"Ok", "2:2/2.0"},              {"ogM", "2:2/2.0"},
      {"<Up><Down>xq", "1:1/1.0"},
  };
  for (const auto& c : kCases) {
    Run(std::string(" ") + c.keys + "<Esc>");
    EXPECT_EQ(ShownAtEnd(), c.shown) << c.keys;
  }
  EXPECT_EQ(Vias(), "1:1/1.0 2:2/2.0 3:3/3.0");
}

TEST_F(RouteEditorTest, ListViewPicture) {
  Table({"2:250/0.0"});
  SetRoutePassword(fs_, Path(), 0, "secret");
  RouteRecord r = *ReadRouteEntry(fs_, Path(), 0);
  r.Systems[12] = "1:*/*.*";
  StoreRoute(fs_, Path(), 0, r);
  std::map<int, std::string> rows;
  uint8_t via_attr = 0, pwd_attr = 0, key_line_attr = 0;
  backend_.on_present = [&](const Screen& s) {
    if (backend_.next_key != 1) return;
    for (int row : {6, 8, 10, 11, 23, 25}) rows[row] = s.RowText(row);
    via_attr = s.At(15, 8).attr;
    pwd_attr = s.At(40, 8).attr;
    key_line_attr = s.At(1, 25).attr;
  };
  Run(" <Esc>");
  const std::string bg(9, '\xB0');
  EXPECT_EQ(rows[6], bg + "\xD6\xC4 Via Route " + std::string(54, '\xC4') +
                         "\xB7\xB0\xB0\xB0");
  EXPECT_EQ(rows[8], bg + "\xBA    Via 2:250/0.0" + std::string(12, ' ') +
                         "PWD ********" + std::string(25, ' ') +
                         "\xBA\xB0\xB0\xB0");
  EXPECT_EQ(rows[10], bg + "\xBA    2:*/*.*" + std::string(23, ' ') +
                          "1:*/*.*" + std::string(25, ' ') +
                          "\xBA\xB0\xB0\xB0");
  EXPECT_EQ(rows[11], bg + "\xBA" + std::string(66, ' ') + "\xBA\xB0\xB0\xB0");
  EXPECT_EQ(rows[23], bg + "\xD3" + std::string(66, '\xC4') +
                          "\xBD\xB0\xB0\xB0");
  EXPECT_EQ(rows[25],
            " \x1A\x1B/End/Home - Enter:Edit - INS:Create - DEL:Delete - "
            "F:Find - E:Edit PWD " + std::string(6, '\xB0'));
  EXPECT_EQ(via_attr, Attr(kYellow, kBlack));
  EXPECT_EQ(pwd_attr, Attr(kLightCyan, kBlack));
  EXPECT_EQ(key_line_attr, Attr(kYellow, kBlack));
}

TEST_F(RouteEditorTest, OrderNoticeComesFirst) {
  Table({"1:1/1.0"});
  std::string notice;
  backend_.on_present = [&](const Screen& s) {
    if (backend_.next_key == 0) notice = s.TextAt(22, 12, 48);
  };
  // An extended key answers the notice whole: its scan code (here "S",
  // Del) does not reach the list view.
  Run("<Del><Esc>");
  EXPECT_EQ(notice, "The ORDER of NODES is VERY IMPORTANT for routing");
  EXPECT_EQ(Vias(), "1:1/1.0");
}

TEST_F(RouteEditorTest, PasswordForm) {
  Table({"1:1/1.0", "2:2/2.0"});
  Run(" <Right>Esecret<Enter><Esc><Esc>");
  EXPECT_EQ(ReadRouteEntry(fs_, Path(), 1)->Password, "SECRET");
  EXPECT_EQ(ReadRouteEntry(fs_, Path(), 0)->Password, "");
  EXPECT_EQ(ShownAtEnd(), "2:2/2.0");
  EXPECT_EQ(backend_.beeps, 0);
  // Esc without Enter keeps the old password; a ninth character beeps.
  Run(" <Right>eabcdefghi<Esc><Esc>");
  EXPECT_EQ(ReadRouteEntry(fs_, Path(), 1)->Password, "SECRET");
  EXPECT_EQ(backend_.beeps, 1);
  // The entry form does not beep past its end.
  Run(" <Enter>" + std::string(30, '1') + "<Esc><Esc>");
  EXPECT_EQ(backend_.beeps, 1);
}

TEST_F(RouteEditorTest, PasswordNotRetypedKeepsItsLetters) {
  RouteRecord r = NewRouteRecord();
  r.Via = "1:1/1.0";
  r.Password = "lower";
  WriteRouteTable(fs_, Path(), {r});
  Run(" e<Enter><Esc><Esc>");
  EXPECT_EQ(ReadRouteEntry(fs_, Path(), 0)->Password, "lower");
}

TEST_F(RouteEditorTest, FindOpensTheLastEqualViaAndReturnsToTheShownEntry) {
  Table({"1:1/1.0", "2:2/2.0", "3:3/3.0", "2:2/2.0"});
  Run(" <Right><Right>F2:2/2<Enter><Esc><Down>7:7/7<Enter><Esc><Esc>");
  std::vector<RouteRecord> table = ReadRouteTable(fs_, Path());
  EXPECT_EQ(table[3].Systems[0], "7:7/7.*");
  EXPECT_EQ(table[1].Systems[0], "2:*/*.*");
  EXPECT_EQ(ShownAtEnd(), "3:3/3.0");
  // An address no entry has opens the first entry.
  Run(" <End>f5:5/5<Enter><Esc><Down>8:8/8<Enter><Esc><Esc>");
  EXPECT_EQ(ReadRouteEntry(fs_, Path(), 0)->Systems[0], "8:8/8.*");
  EXPECT_EQ(ShownAtEnd(), "2:2/2.0");
}

TEST_F(RouteEditorTest, FindTakesAnAddressOrNothing) {
  Table({"1:1/1.0", "2:2/2.0"});
  std::string row25;
  backend_.on_read = [&](const Screen& s) {
    if (backend_.next_key == 8) row25 = s.RowText(25);  // at the Esc
  };
  // "2:2" refused; Esc leaves the find with nothing, which opens the
  // first entry.
  Run(" <End>f2:2<Enter><Esc><Down>8:8/8<Enter><Esc><Esc>");
  EXPECT_EQ(row25.substr(0, 19), "the node is missing");
  EXPECT_EQ(ReadRouteEntry(fs_, Path(), 0)->Systems[0], "8:8/8.*");
  EXPECT_EQ(ReadRouteEntry(fs_, Path(), 1)->Systems[0], "2:*/*.*");
}

TEST_F(RouteEditorTest, EditKeepsThePositionAndEmptiesNothingElse) {
  Table({"1:1/1.0", "2:2/2.0", "3:3/3.0"});
  // Slot 1 cleared with Del presses; the Via is kept.
  Run(" <Right><Enter><Down><Del><Del><Del><Del><Del><Del><Del><Down><Esc>"
      "<Esc>");
  RouteRecord r = *ReadRouteEntry(fs_, Path(), 1);
  EXPECT_EQ(r.Via, "2:2/2.0");
  EXPECT_EQ(r.Systems[0], "0:0/0.*");
  EXPECT_EQ(ShownAtEnd(), "2:2/2.0");
  EXPECT_EQ(ReadRouteEntry(fs_, Path(), 0)->Systems[0], "1:*/*.*");
}

TEST_F(RouteEditorTest, AFileErrorIsARunError) {
  Table({"1:1/1.0"});
  RefusingFileSystem full;
  full.refuse = {{t_.path(), kDiskWriteError}};
  QueueScript(backend_, " <Del>");
  EXPECT_THROW(EditRoutingTable(screen_, full, t_.path()), RunError);
  EXPECT_EQ(Vias(), "1:1/1.0");
}

// The route form turned "2:5020" into 2:5020/0.* and dropped "garbage",
// where plkmake route refused both: the Via and the patterns of the table
// of typed values get the verdicts plkmake gives them, a refusal shown on
// row 25 with the text and the cursor left in the field.
TEST_F(RouteEditorTest, TheTableOfTypedValues) {
  const struct {
    const char* kind;
    std::string to_field;  // keys from the list view into the field
    int col, row;
    std::function<std::string(const RouteRecord&)> stored;
  } kKinds[] = {
      {"via", " <Enter>", 30, 8, [](const RouteRecord& r) { return r.Via; }},
      {"pattern", " <Enter><Down>", 15, 10,
       [](const RouteRecord& r) { return r.Systems[0]; }},
  };
  for (const auto& kind : kKinds) {
    std::vector<TypedValueCase> cases = TypedValueCases(kind.kind);
    ASSERT_FALSE(cases.empty()) << kind.kind;
    for (const TypedValueCase& c : cases) {
      Table({"1:1/1.0"});
      std::string keys = kind.to_field + "<Home>";
      for (int i = 0; i < 30; ++i) keys += "<Del>";
      keys += c.value + "<Enter>";
      std::string row25, field;
      uint8_t attr = 0;
      int col = 0, row = 0;
      size_t at = 0;  // the key read after the Enter
      backend_.on_read = [&](const Screen& s) {
        if (backend_.next_key != at) return;
        row25 = s.RowText(25);
        attr = s.At(1, 25).attr;
        field = s.TextAt(kind.col, kind.row, 23);
        col = s.CursorCol();
        row = s.CursorRow();
      };
      // The form ends with Esc, then the list view with another.
      ScriptedBackend probe;
      QueueScript(probe, keys);
      at = probe.keys.size();
      Run(keys + "<Esc><Esc>");
      RouteRecord r = *ReadRouteEntry(fs_, Path(), 0);
      if (c.refused()) {
        EXPECT_EQ(row25, PadText(c.message, ' ', 80)) << CaseText(c);
        EXPECT_EQ(attr, Attr(kLightRed, kBlack)) << CaseText(c);
        EXPECT_EQ(field, PadText(c.value, ' ', 23)) << CaseText(c);
        EXPECT_EQ(col, kind.col + static_cast<int>(c.value.size()))
            << CaseText(c);
        EXPECT_EQ(row, kind.row) << CaseText(c);
        EXPECT_EQ(r.Via, "1:1/1.0") << CaseText(c);
        EXPECT_EQ(r.Systems[0], "1:*/*.*") << CaseText(c);
      } else {
        EXPECT_EQ(kind.stored(r), c.verdict) << CaseText(c);
        EXPECT_NE(row, kind.row) << CaseText(c);  // on to the next field
        if (!c.message.empty()) {
          EXPECT_EQ(row25, PadText(c.message, ' ', 80)) << CaseText(c);
          EXPECT_EQ(attr, Attr(kYellow, kBlack)) << CaseText(c);
        }
      }
    }
  }
}

TEST(RouteEditorInSetup, PackRoutingOpensTheEditor) {
  TempDir t;
  HostFileSystem fs;
  RecordingReporter reporter;
  ScriptedBackend backend;
  Screen screen(backend);
  SetupRecord record;
  // Item 4 of the main menu; a table created there is written at once,
  // even when the quit dialog then does not save SETUP.PLD.
  QueueScript(backend, "<Down><Down><Down><Enter>Y2:250/1<Enter><Esc><Esc><Enter>n");
  SetupSession session{screen, fs, reporter, t.path() + "/", "/bin/sh",
                       [](const std::string&, const std::vector<std::string>&) {}};
  EXPECT_EQ(RunSetup(session, record, true), 0);
  EXPECT_EQ(backend.next_key, backend.keys.size());
  EXPECT_EQ(ReadRouteTable(fs, t / "pack.pld").at(0).Via, "2:250/1.0");
  EXPECT_FALSE(fs.Exists(t / "SETUP.PLD"));
}

}  // namespace
}  // namespace postlark
