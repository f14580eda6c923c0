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
  return std::nullopt;
}

std::optional<std::string> BadFolderIsNetmail(FileSystem& fs,
                                              const SetupRecord& setup,
                                              const RunOptions& o) {
  if (!(o.Pack || o.Scan || o.Track || o.MoveSent || o.Strip))
    return std::nullopt;
  auto folder = [&fs](const std::string& dir) {
    std::string path = HostPath(dir);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return fs.Stat(path.empty() ? "." : path);
  };
  auto netmail = folder(setup.NetmailDir);
  auto bad = folder(setup.BadNetmailDir);
  if (!netmail || !bad || !bad->IsDirectory()) return std::nullopt;
  if (netmail->device != bad->device || netmail->inode != bad->inode)
    return std::nullopt;
  return "BadNetmailDir " + setup.BadNetmailDir +
         " is the netmail folder: sent and bad mail put there would go out "
         "again at every run; please give it a folder of its own in "
         "SETUP.PLD";
}

}  // namespace postlark
