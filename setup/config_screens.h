// The three configuration screens of the setup program: Paths & Filenames,
// System Addresses and Nodelist Segments. Each saves the screen, edits its
// fields of the in-memory record in one form until Esc, and puts the screen
// back. Nothing is written to SETUP.PLD here. Every field takes what its
// rule in config/field_rules.h takes: a text it refuses is not stored, its
// reason shows on row 25, and the cursor stays in the field.
#ifndef POSTLARK_SETUP_CONFIG_SCREENS_H_
#define POSTLARK_SETUP_CONFIG_SCREENS_H_

#include "config/setup_record.h"
#include "platform/file_system.h"
#include "screen/screen.h"
#include "support/reporter.h"

namespace postlark {

// The log file, the five directories and the two names. After the form the
// directories are checked as config/setup_folders.h says (created when
// missing, made to end in "/", the sysop asked for the outbound, inbound
// and netmail directories when that failed). The log file is not touched.
// BounceNote, BadMsgHeader and ViaText get their fixed texts again.
void EditPaths(Screen& screen, FileSystem& fs, Reporter& reporter,
               SetupRecord& record);

// The twenty own addresses, as typed (each an address, or empty or
// 0:0/0.0 for a slot not in use); they are completed and normalised when
// the record is saved.
void EditAddresses(Screen& screen, SetupRecord& record);

// The ten nodelist segment names, in upper case.
void EditSegments(Screen& screen, SetupRecord& record);

}  // namespace postlark

#endif  // POSTLARK_SETUP_CONFIG_SCREENS_H_
