#include "run/directory_check.h"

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
    std::string path = HostPath(need.dir);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    auto entry = fs.Stat(path.empty() ? "." : path);
    if (entry ? entry->IsDirectory() : need.may_be_missing) continue;
    return std::string(need.field) + " " + need.dir +
           (entry ? " is not a directory" : " does not exist") +
           ": please check SETUP.PLD";
  }
  // Mail moved into the bad/sent folder would stay in NetmailDir: every
  // later run would pack it, or bounce it, again.
  if (o.Track || o.Pack || o.Scan || o.MoveSent || o.Strip) {
    auto netmail = fs.Stat(HostPath(setup.NetmailDir));
    auto bad = fs.Stat(HostPath(setup.BadNetmailDir));
    if (netmail && bad && bad->IsDirectory() &&
        netmail->device == bad->device && netmail->inode == bad->inode)
      return "BadNetmailDir " + setup.BadNetmailDir +
             " is the NetmailDir folder: please check SETUP.PLD";
  }
  return std::nullopt;
}

}  // namespace postlark
