#include "run/directory_check.h"

#include "msgbase/msg_files.h"
#include "platform/file_system.h"
#include "support/file_utils.h"

namespace postlark {

std::optional<std::string> MissingDirectory(FileSystem& fs,
                                            const SetupRecord& setup,
                                            const RunOptions& o,
                                            bool interactive) {
  const struct {
    const char* field;
    const std::string& dir;
    bool needed;
    bool may_be_missing;
  } kNeeds[] = {
      {"NetmailDir", setup.NetmailDir, true, false},
      {"OutboundDir", setup.OutboundDir,
       o.Pack || o.Scan || o.ChkOld || o.Recover, false},
      // On a terminal the compiler offers to create a missing nodelist
      // folder itself.
      {"NodelistDir", setup.NodelistDir, o.Compile || o.Track,
       !o.Track && interactive},
  };
  for (const auto& need : kNeeds) {
    if (!need.needed) continue;
    // "afile/" is missing to the host; the check wants to say what it is.
    auto entry = fs.Stat(PlainFolderPath(need.dir));
    if (!(entry ? entry->IsDirectory() : need.may_be_missing))
      return std::string(need.field) + " " + need.dir +
             (entry ? " is not a directory" : " does not exist") +
             ": please check SETUP.PLD";
  }
  // A netmail folder the run may not list or read looks empty: every run
  // would say "Scanned 0" and send nothing. One whose messages may not
  // leave it would have them packed again by every run.
  {
    const std::string netmail = PlainFolderPath(setup.NetmailDir);
    if (!fs.IsReadableFolder(netmail))
      return "NetmailDir " + setup.NetmailDir +
             " cannot be read by this user: please check its permissions";
    if ((o.Pack || o.Scan || o.Track || o.MoveSent || o.Rec) &&
        !fs.IsWritableFolder(netmail))
      return "NetmailDir " + setup.NetmailDir +
             " cannot be changed by this user: please check its permissions";
  }
  // Mail that packing, /MOVESNT, /STRIP or the tracker puts into the
  // bad/sent folder would, in the netmail folder itself, be found there by
  // the next run as netmail again and be sent (or bounced) once more, run
  // after run.
  if ((o.Pack || o.Scan || o.Track || o.MoveSent || o.Strip) &&
      !NoDirectoryConfigured(setup.BadNetmailDir)) {
    auto netmail = fs.Stat(PlainFolderPath(setup.NetmailDir));
    auto bad = fs.Stat(PlainFolderPath(setup.BadNetmailDir));
    // A missing one is made when the first message goes there; a file in
    // its place would keep every message in NetMail, unsent, run after run.
    if (bad && !bad->IsDirectory())
      return "BadNetmailDir " + setup.BadNetmailDir +
             " is not a directory: please check SETUP.PLD";
    if (netmail && bad &&
        bad->device == netmail->device && bad->inode == netmail->inode)
      return "BadNetmailDir " + setup.BadNetmailDir +
             " is the NetmailDir folder: please check SETUP.PLD";
  }
  // REC= makes its folder when it is missing; a file of that name, or a
  // folder that cannot be made, would fail the run at the first received
  // message, halfway through.
  if (o.Rec && !o.RecDir.empty()) {
    const std::string plain = PlainFolderPath(o.RecDir);
    auto rec = fs.Stat(plain);
    if (rec && !rec->IsDirectory())
      return "REC=" + o.RecDir + " is not a directory: please check the "
                                 "command line";
    if (!rec) {
      const std::string parent = DirectoryPath(DirName(plain));
      auto in = fs.Stat(parent);
      const char* why = !in                  ? " does not exist"
                        : !in->IsDirectory() ? " is not a directory"
                        : !fs.IsWritableFolder(parent)
                            ? " cannot be changed by this user"
                            : nullptr;
      if (why)
        return "REC=" + o.RecDir + " cannot be made, " + parent + why +
               ": please check the command line";
    }
  }
  return std::nullopt;
}

}  // namespace postlark
