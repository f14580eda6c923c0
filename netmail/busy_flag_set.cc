/*
 * Takes a busy flag once and keeps it in held_, with a clean-up entry for a signal, until
 * ReleaseAll gives everything back. The kept paths and packets are caches that rest on those
 * flags: they are stored only while the flag is held and dropped with it, so a caller must take
 * the flag before keeping anything. open_packets_ counts the entries of packets_ that own a file,
 * so whatever adds or removes such a handle must adjust it.
 */
#include "netmail/busy_flag_set.h"

#include <sys/resource.h>

#include <algorithm>

#include "platform/signal_cleanup.h"

namespace postlark {

BusyFlagSet::BusyFlagSet(FileSystem& fs, Clock& clock, Reporter& reporter)
    : fs_(fs), clock_(clock), reporter_(reporter) {}

BusyFlagSet::~BusyFlagSet() { ReleaseAll(); }

BusyResult BusyFlagSet::Take(const std::string& path,
                             std::string* shown_path) {
  if (held_.count(path)) return BusyResult::kTaken;
  auto flag = std::make_unique<BusyFlag>(fs_, clock_, reporter_, path);
  // A refused flag is not put in held_, so the object ends here and the next call starts afresh.
  if (flag->Take() != BusyResult::kTaken) {
    if (shown_path) *shown_path = flag->shown_path();
    return BusyResult::kBusy;
  }
  // The flag as created on disk (its folders found without case), with
  // the line it holds, for a signal that ends the run before the set does.
  std::string on_disk = fs_.Resolve(path).value_or(HostPath(path));
  // The key is the caller's text, not the name on disk; KeepPaths and KeepPacket find the flag
  // only by that same text.
  Held& h = held_[path];
  h.cleanup = RegisterCleanupFile(on_disk, flag->line());
  h.flag = std::move(flag);
  return BusyResult::kTaken;
}

void BusyFlagSet::ReleaseAll() noexcept {
  paths_.clear();
  packets_.clear();
  open_packets_ = 0;
  for (auto& [path, h] : held_) {
    // The entry goes before the flag, so that no signal in between finds an entry for a flag
    // already given back.
    UnregisterCleanupFile(h.cleanup);
    h.flag->Release();
  }
  held_.clear();
}

void BusyFlagSet::HoldOnSignalWhile(const std::string& path,
                                    const std::string& message) {
  auto it = held_.find(path);
  if (it == held_.end()) return EndCleanupHold();
  HoldCleanupWhileExists(it->second.cleanup, message);
}

const OutboundPaths* BusyFlagSet::KeptPaths(const std::string& key) const {
  auto it = paths_.find(key);
  return it == paths_.end() ? nullptr : &it->second;
}

void BusyFlagSet::KeepPaths(const std::string& key,
                            const OutboundPaths& paths) {
  if (held_.count(paths.busy_flag)) paths_[key] = paths;
}

namespace {
// Packet handles kept open at once: half the process's limit of open
// files, however many nodes a pass writes to.
size_t MaxOpenPackets() {
  static const size_t kMax = [] {
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 ||
        limit.rlim_cur == RLIM_INFINITY)
      return size_t{64};
    // A limit of 1024 gives 512; a limit of 20 gives 16, since half of it is below the floor.
    return std::max<size_t>(16, static_cast<size_t>(limit.rlim_cur / 2));
  }();
  return kMax;
}
}  // namespace

const BusyFlagSet::KeptPacket* BusyFlagSet::FindKeptPacket(
    const std::string& path) const {
  auto it = packets_.find(path);
  return it == packets_.end() ? nullptr : &it->second;
}

std::unique_ptr<FileHandle> BusyFlagSet::TakePacketFile(
    const std::string& path) {
  auto it = packets_.find(path);
  if (it == packets_.end() || !it->second.file) return nullptr;
  // The entry stays with its size and identity; only the handle leaves, so it no longer counts as
  // open.
  --open_packets_;
  return std::move(it->second.file);
}

void BusyFlagSet::KeepPacket(const std::string& path,
                             const std::string& busy_flag, int64_t size,
                             std::unique_ptr<FileHandle> file,
                             const DirEntry* before) {
  if (!held_.count(busy_flag) || !file) {
    ForgetPacket(path);
    return;
  }
  std::optional<DirEntry> entry;
  if (before)
    entry = *before;
  else
    entry = file->StatAtOpen();
  if (!entry) {
    ForgetPacket(path);
    return;
  }
  KeptPacket& kept = packets_[path];
  if (kept.file) {
    kept.file.reset();
    --open_packets_;
  }
  kept.size = size;
  kept.inode = entry->inode;
  kept.device = entry->device;
  // At the limit the size and identity are still kept, and `file` is closed when the parameter
  // ends.
  if (open_packets_ < MaxOpenPackets()) {
    kept.file = std::move(file);
    ++open_packets_;
  }
}

void BusyFlagSet::ForgetPacket(const std::string& path) {
  auto it = packets_.find(path);
  if (it == packets_.end()) return;
  if (it->second.file) --open_packets_;
  packets_.erase(it);
}

}  // namespace postlark
