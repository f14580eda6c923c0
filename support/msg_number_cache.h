// The highest message number of each message directory the run has listed,
// so that a run which keeps adding messages to one directory does not list
// it again for every message. An entry holds only while the directory keeps
// the identity and change time it had when the entry was made; the message
// base (msgbase/msg_files.h) fills it and keeps it current when the system
// itself adds a message. One cache lives in the run context for the run.
#ifndef POSTLARK_SUPPORT_MSG_NUMBER_CACHE_H_
#define POSTLARK_SUPPORT_MSG_NUMBER_CACHE_H_

#include <cstdint>
#include <map>
#include <optional>
#include <utility>

#include "platform/file_system.h"

namespace postlark {

class MsgNumberCache {
 public:
  // The highest number recorded for the directory `dir` (its entry from
  // FileSystem::Stat), iff it was recorded at the same change time.
  std::optional<uint32_t> Highest(const DirEntry& dir) const {
    auto it = entries_.find(Key(dir));
    if (it == entries_.end() || it->second.mtime_ns != dir.mtime_ns)
      return std::nullopt;
    return it->second.highest;
  }
  // Records `highest` (0: no numbered message) for the directory as `dir`,
  // taken before it was listed, shows it.
  void Record(const DirEntry& dir, uint32_t highest) {
    entries_[Key(dir)] = {dir.mtime_ns, highest};
  }
  // After the system added message `number` to a directory whose entry was
  // still current: takes the directory's new change time and the larger
  // number. A directory without an entry stays without one.
  void RecordAdded(const DirEntry& dir_now, uint32_t number) {
    auto it = entries_.find(Key(dir_now));
    if (it == entries_.end()) return;
    it->second.mtime_ns = dir_now.mtime_ns;
    if (number > it->second.highest) it->second.highest = number;
  }
  void Forget(const DirEntry& dir) { entries_.erase(Key(dir)); }

 private:
  struct Entry {
    int64_t mtime_ns;
    uint32_t highest;
  };
  static std::pair<uint64_t, uint64_t> Key(const DirEntry& dir) {
    return {dir.device, dir.inode};
  }
  std::map<std::pair<uint64_t, uint64_t>, Entry> entries_;
};

}  // namespace postlark

#endif  // POSTLARK_SUPPORT_MSG_NUMBER_CACHE_H_
