// The folders SETUP.PLD names, as the setup program checks them after its
// Paths & Filenames form and plkmake setup after it has taken its options:
// made when missing, and the setting completed with its trailing "/".
#ifndef POSTLARK_CONFIG_SETUP_FOLDERS_H_
#define POSTLARK_CONFIG_SETUP_FOLDERS_H_

#include <array>
#include <string>

#include "config/setup_record.h"
#include "platform/file_system.h"
#include "screen/screen.h"
#include "support/reporter.h"

namespace postlark {

struct SetupFolder {
  std::string SetupRecord::*field;
  // The sysop is asked (AskCreateDirectory) when the folder could not be
  // made without a word.
  bool ask;
};

// The five folder settings in the order they are checked: outbound,
// inbound, nodelist, netmail, bad/sent. The log file is not a folder and
// is not touched.
extern const std::array<SetupFolder, 5> kSetupFolders;

// Makes the folder of `folder` in `record` when it is missing (one level; a
// failure is not reported) and makes the setting end in "/" (an empty one
// becomes "/": no folder), cut to 50 characters; then, for a folder that
// asks, AskCreateDirectory (headless it tries once more and logs so).
void CheckSetupFolder(FileSystem& fs, Screen& screen, Reporter& reporter,
                      SetupRecord& record, const SetupFolder& folder);

// CheckSetupFolder on each of kSetupFolders, in that order.
void CheckSetupFolders(FileSystem& fs, Screen& screen, Reporter& reporter,
                       SetupRecord& record);

}  // namespace postlark

#endif  // POSTLARK_CONFIG_SETUP_FOLDERS_H_
