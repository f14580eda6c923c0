/*
 * Walks a table of pointers to members of the setup record, so that one routine can make each
 * folder and rewrite its setting in the caller's own record.
 */
#include "config/setup_folders.h"

#include "support/file_utils.h"

namespace postlark {

const std::array<SetupFolder, 5> kSetupFolders = {{
    {&SetupRecord::OutboundDir, true},
    {&SetupRecord::InboundDir, true},
    {&SetupRecord::NodelistDir, false},
    {&SetupRecord::NetmailDir, true},
    {&SetupRecord::BadNetmailDir, false},
}};

void CheckSetupFolder(FileSystem& fs, Screen& screen, Reporter& reporter,
                      SetupRecord& record, const SetupFolder& folder) {
  // A reference, not a copy: the path as EnsureDirectory completes it is what the question below
  // works on.
  std::string& setting = record.*folder.field;
  EnsureDirectory(fs, setting);
  if (folder.ask) AskCreateDirectory(fs, screen, reporter, setting);
}

void CheckSetupFolders(FileSystem& fs, Screen& screen, Reporter& reporter,
                       SetupRecord& record) {
  for (const SetupFolder& folder : kSetupFolders)
    CheckSetupFolder(fs, screen, reporter, record, folder);
}

}  // namespace postlark
