// The folders a run needs, checked before the run changes anything: a
// misspelt folder in SETUP.PLD stops the run loudly instead of scanning
// nothing and ending as a good run.
#ifndef POSTLARK_RUN_DIRECTORY_CHECK_H_
#define POSTLARK_RUN_DIRECTORY_CHECK_H_

#include <optional>
#include <string>

#include "config/setup_record.h"
#include "platform/file_system.h"
#include "run/run_context.h"

namespace postlark {

// The text of the stop for the first folder the selected operations need
// that does not exist or is not a directory; nullopt when all are there.
// NetmailDir is always needed; OutboundDir by /PACK, /SCAN, /CHKOLD and
// /RECOVER; NodelistDir by /TRACK, and by /COMPILE unless it is missing
// on a terminal (the compiler then asks whether to create it; without one
// the question's default would create a misspelt folder and compile
// nothing). The text names the field and the folder as configured. An
// operation that moves mail into BadNetmailDir (/TRACK, /PACK, /SCAN,
// /MOVESNT, /STRIP) is refused as well when that is a file or the
// NetmailDir folder itself: the mail would stay unsent, or what it put
// there would be sent again by every later run (a missing one is made
// when needed). So is a REC= folder that is a file or that is missing and
// cannot be made (its parent missing, not a folder, or one this user may
// not change), a NetmailDir this user may not read (it would look empty),
// and one whose messages may not leave it when an operation moves them.
std::optional<std::string> MissingDirectory(FileSystem& fs,
                                            const SetupRecord& setup,
                                            const RunOptions& options,
                                            bool interactive);

}  // namespace postlark

#endif  // POSTLARK_RUN_DIRECTORY_CHECK_H_
