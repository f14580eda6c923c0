#include "netmail/busy_flag_set.h"

#include "platform/signal_cleanup.h"

namespace postlark {

BusyFlagSet::BusyFlagSet(FileSystem& fs, Clock& clock, Reporter& reporter)
    : fs_(fs), clock_(clock), reporter_(reporter) {}

BusyFlagSet::~BusyFlagSet() { ReleaseAll(); }

BusyResult BusyFlagSet::Take(const std::string& path,
                             std::string* shown_path) {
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
  return BusyResult::kTaken;
}

void BusyFlagSet::ReleaseAll() noexcept {
  paths_.clear();
  packet_sizes_.clear();
  for (auto& [path, h] : held_) {
    UnregisterCleanupFile(h.cleanup);
    h.flag->Release();
  }
  held_.clear();
}

const OutboundPaths* BusyFlagSet::KeptPaths(const std::string& key) const {
  auto it = paths_.find(key);
  return it == paths_.end() ? nullptr : &it->second;
}

void BusyFlagSet::KeepPaths(const std::string& key,
                            const OutboundPaths& paths) {
  if (held_.count(paths.busy_flag)) paths_[key] = paths;
}

int64_t BusyFlagSet::KeptPacketSize(const std::string& path) const {
  auto it = packet_sizes_.find(path);
  return it == packet_sizes_.end() ? -1 : it->second;
}

void BusyFlagSet::KeepPacketSize(const std::string& path,
                                 const std::string& busy_flag, int64_t size) {
  if (held_.count(busy_flag)) packet_sizes_[path] = size;
}

void BusyFlagSet::ForgetPacket(const std::string& path) {
  packet_sizes_.erase(path);
}

}  // namespace postlark
