/*
 * Holds the busy flags of many nodes at once, keyed by path. Take adds a flag and registers it for
 * removal by a signal; ReleaseAll, GiveBack and KeepAll each empty the set, and the destructor
 * releases what is left.
 */
#include "netmail/busy_flag_set.h"

#include <algorithm>
#include <utility>

#include "platform/signal_cleanup.h"

namespace postlark {

BusyFlagSet::BusyFlagSet(FileSystem& fs, Clock& clock, Reporter& reporter)
    : fs_(fs), clock_(clock), reporter_(reporter) {}

BusyFlagSet::~BusyFlagSet() { ReleaseAll(); }

BusyResult BusyFlagSet::Take(const std::string& path,
                             std::string* shown_path) {
  // A second BusyFlag on a held path would take this process's own line for a leftover and remove
  // the live flag.
  if (held_.count(path)) return BusyResult::kTaken;
  auto flag = std::make_unique<BusyFlag>(fs_, clock_, reporter_, path);
  if (flag->Take() != BusyResult::kTaken) {
    if (shown_path) *shown_path = flag->shown_path();
    return BusyResult::kBusy;
  }
  // The flag as created on disk (its folders found without case), with
  // the line it holds, for a signal that ends the run before the set does.
  std::string on_disk = fs_.Resolve(path).value_or(HostPath(path));
  Held& h = held_[path];
  h.cleanup = RegisterCleanupFile(on_disk, flag->line());
  h.flag = std::move(flag);
  std::string folder = DirName(on_disk);
  if (std::find(new_folders_.begin(), new_folders_.end(), folder) ==
      new_folders_.end())
    new_folders_.push_back(folder);
  return BusyResult::kTaken;
}

std::vector<std::string> BusyFlagSet::TakeNewFolders() {
  // Empties the list, so a folder is handed out again only after a later Take there.
  return std::exchange(new_folders_, {});
}

void BusyFlagSet::ReleaseEach(std::optional<RunError>* failed) noexcept {
  for (auto& [path, h] : held_) {
    UnregisterCleanupFile(h.cleanup);
    int error = h.flag->Release();
    // Only the first refusal is kept; the loop still releases the remaining flags.
    if (error != 0 && failed && !*failed) {
      try {
        failed->emplace(error, h.flag->path());
      } catch (...) {
      }
    }
  }
  held_.clear();
  new_folders_.clear();
}

void BusyFlagSet::ReleaseAll() noexcept { ReleaseEach(nullptr); }

void BusyFlagSet::GiveBack() {
  std::optional<RunError> failed;
  ReleaseEach(&failed);
  if (failed) throw *failed;
}

void BusyFlagSet::KeepAll() noexcept {
  for (auto& [path, h] : held_) {
    // Without this, a later signal could delete a flag meant to stay on disk.
    UnregisterCleanupFile(h.cleanup);
    h.flag->Abandon();
  }
  held_.clear();
  new_folders_.clear();
}

}  // namespace postlark
