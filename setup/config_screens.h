// The three configuration screens of the setup program: Paths & Filenames,
// System Addresses and Nodelist Segments. Each saves the screen, edits its
// fields of the in-memory record in one form until Esc, and puts the screen
// back. Nothing is written to SETUP.PLD here.
#ifndef POSTLARK_SETUP_CONFIG_SCREENS_H_
#define POSTLARK_SETUP_CONFIG_SCREENS_H_

#include "config/setup_record.h"
#include "platform/file_system.h"
#include "screen/screen.h"
#include "support/reporter.h"

namespace postlark {

// The log file, the five directories and the two names. After the form the
// directories are checked, in the order outbound, inbound, nodelist,
// netmail, bad netmail: each is created when missing and made to end in
// "/"; for the outbound, inbound and netmail directories the sysop is asked
// when that creation failed. The log file is not touched. BounceNote,
// BadMsgHeader and ViaText get their fixed texts again.
void EditPaths(Screen& screen, FileSystem& fs, Reporter& reporter,
               SetupRecord& record);

// The twenty own addresses, as typed; they are completed and normalised
// when the record is saved.
void EditAddresses(Screen& screen, SetupRecord& record);

// The ten nodelist segment names, in upper case.
void EditSegments(Screen& screen, SetupRecord& record);

}  // namespace postlark

#endif  // POSTLARK_SETUP_CONFIG_SCREENS_H_
