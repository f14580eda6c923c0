/*
 * Builds three forms over one setup record, each run to its end inside a single call. A function
 * opens its box, collects fields that point straight into the caller's record, links them for
 * navigation and hands them to RunForm, so accepted text lands in the record without a copying
 * step afterwards. The open and close calls must name the same slot. Only the paths form has work
 * left after its form: the folder checks and three fixed texts.
 */
#include "setup/config_screens.h"

#include <string>
#include <vector>

#include "config/field_rules.h"
#include "config/setup_file.h"
#include "config/setup_folders.h"
#include "screen/input_form.h"
#include "setup/setup_box.h"
#include "support/text.h"

namespace postlark {
namespace {

constexpr uint8_t kBoxAttr = Attr(kBlue, kBlack);
constexpr uint8_t kTitleAttr = Attr(kYellow, kBlack);
constexpr uint8_t kLabelAttr = Attr(kLightCyan, kBlack);

// Help texts are padded so that each covers the one before it.
std::string Help(std::string_view text) { return PadText(text, ' ', 68); }

using FieldRule = bool (*)(std::string_view, std::string*);

// The picture is one character repeated, so it sets both the width and what each position takes:
// ('!', 8) gives "!!!!!!!!". The value stays a pointer, so the string must outlive the form run.
// Navigation targets are left to LinkInOrder.
FormField Field(int col, int row, char picture, int length, std::string* value,
                FieldRule rule, std::string help = {}) {
  FormField f;
  f.col = col;
  f.row = row;
  f.picture = std::string(length, picture);
  f.value = value;
  f.check = rule;
  f.help = std::move(help);
  return f;
}

}  // namespace

void EditPaths(Screen& screen, FileSystem& fs, Reporter& reporter,
               SetupRecord& record) {
  OpenSetupBox(screen, kSlotSetupForm, 5, 6, 75, 19, kBoxAttr);
  screen.PutText(7, 6, " Paths & Filenames ", kTitleAttr);
  // The order here is the order of navigation. Screen row 14 is skipped to set the two names apart
  // from the paths.
  const struct {
    int row;
    const char* label;
    std::string* value;
    FieldRule rule;
    const char* help;
  } kRows[] = {
      {8, "LOG Filename     :", &record.LogFile, CheckLogFile,
       "LOGFile Path & Name  (Required!)"},
      {9, "OutBound         :", &record.OutboundDir, CheckFolder,
       "OutBound Path        (Required!)"},
      {10, "InBound          :", &record.InboundDir, CheckFolder,
       "InBound Path         (Required!)"},
      {11, "Nodelist         :", &record.NodelistDir, CheckFolder,
       "Nodelist Path        (NOT Required!) Only if you use /TRACK option"},
      {12, "NetMail          :", &record.NetmailDir, CheckFolder,
       "NetMail Path         (Required!)"},
      {13, "Bad NetMail      :", &record.BadNetmailDir, CheckFolder,
       "Bad/Snt NetMail Path (Required!) (I'l put in RCVD/SNT/BAD"},
      {15, "SysOp Name       :", &record.SysopName, CheckName,
       "SyOp Name            (Required!)"},
      {16, "System Name      :", &record.SystemName, CheckName,
       "System Name          (Required!)"},
  };
  std::vector<FormField> fields;
  for (const auto& r : kRows) {
    screen.PutText(7, r.row, r.label, kLabelAttr);
    // Paths keep their letters as typed: on this host a name's case
    // matters, and an upper-cased folder would be another one.
    fields.push_back(Field(28, r.row, '*', 46, r.value, r.rule, Help(r.help)));
  }
  LinkInOrder(fields);
  RunForm(screen, fields);

  // Has to follow the form, to see the final texts. An empty folder passes its field rule, but an
  // empty NodelistDir becomes "/" here.
  CheckSetupFolders(fs, screen, reporter, record);
  // Set on every call, even when Esc was the only key, so other texts in the record are replaced.
  record.BounceNote = "Bounced message follows";
  record.BadMsgHeader = "BADMSG.HDR";
  record.ViaText = kViaText;
  CloseSetupBox(screen, kSlotSetupForm);
}

void EditAddresses(Screen& screen, SetupRecord& record) {
  OpenSetupBox(screen, kSlotSetupForm, 5, 6, 75, 20, kBoxAttr);
  screen.PutText(7, 6, " System Addresses ", kTitleAttr);
  std::vector<FormField> fields;
  for (int i = 0; i < kAddressSlots; ++i) {
    const bool left = i < 10;
    // Slots 0-9 fill the left column and later ones the right, both from row 8: slot 13 goes to
    // column 45, row 11.
    const int row = 8 + i % 10;
    // Both labels of a row are drawn on the left column's pass, so the right column's pass adds
    // only fields.
    if (left) {
      screen.PutText(7, row, "Main :", kLabelAttr);
      screen.PutText(37, row, "Aka  :", kLabelAttr);
    }
    fields.push_back(Field(left ? 15 : 45, row, '!', 17, &record.Addresses[i],
                           CheckOwnAddress));
  }
  LinkInOrder(fields);
  RunForm(screen, fields);
  CloseSetupBox(screen, kSlotSetupForm);
}

void EditSegments(Screen& screen, SetupRecord& record) {
  OpenSetupBox(screen, kSlotSetupForm, 5, 6, 35, 21, kBoxAttr);
  screen.PutText(7, 6, " Nodelist Segments ", kTitleAttr);
  std::vector<FormField> fields;
  for (int i = 0; i < kNodelistSegments; ++i) {
    screen.PutText(7, 8 + i, "Filename :", kLabelAttr);
    // The '!' picture turns letters to upper case and holds eight characters: "zone2" is stored as
    // "ZONE2".
    fields.push_back(Field(18, 8 + i, '!', 8, &record.NodelistSegments[i],
                           CheckSegmentName));
  }
  LinkInOrder(fields);
  RunForm(screen, fields);
  CloseSetupBox(screen, kSlotSetupForm);
}

}  // namespace postlark
