// The folders a run needs, checked before the run changes anything: a
// misspelt folder in SETUP.PLD stops the run loudly instead of scanning
// nothing and ending as a good run.
#ifndef POSTLARK_RUN_DIRECTORY_CHECK_H_
#define POSTLARK_RUN_DIRECTORY_CHECK_H_

#include <optional>
#include <string>

#include "config/setup_record.h"
#include "platform/file_system.h"
#include "support/run_context.h"

namespace postlark {

// The text of the stop for the first folder the selected operations need
// that does not exist or is not a directory; nullopt when all are there.
// NetmailDir is always needed; OutboundDir by /PACK, /SCAN, /CHKOLD and
// /RECOVER; NodelistDir by /TRACK, and by /COMPILE unless it is missing
// on a terminal (the compiler then asks whether to create it; without one
// the question's default would create a misspelt folder and compile
// nothing). The text names the field and the folder as configured.
std::optional<std::string> MissingDirectory(FileSystem& fs,
                                            const SetupRecord& setup,
                                            const RunOptions& options,
                                            bool interactive);

// The text of the stop when the bad/sent folder is the netmail folder
// itself (as in a configuration left at its defaults) and an operation is
// selected that puts mail there (/PACK, /SCAN, /TRACK, /MOVESNT, /STRIP):
// a message leaves the netmail folder to be done with, so a packed copy or
// a bounced original put back into it would go out again at every run.
// nullopt when the folders differ or one of them is missing.
std::optional<std::string> BadFolderIsNetmail(FileSystem& fs,
                                              const SetupRecord& setup,
                                              const RunOptions& options);

}  // namespace postlark

#endif  // POSTLARK_RUN_DIRECTORY_CHECK_H_
