// Whether nodes are listed: the tracker's question, answered from the
// compiled index NODELIST.PLD (nodelist/node_record_format.h). The index is
// read once into memory and read again only when the file changes, so a
// run over N messages with an index of M nodes costs about N + M. The file
// is looked at once per batch of a pass (NodeIndex::CheckAgain), so that a
// compile during a run is seen from the next batch on.
#ifndef POSTLARK_NODELIST_LOOKUP_H_
#define POSTLARK_NODELIST_LOOKUP_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "support/ftn_address.h"
#include "support/reporter.h"

namespace postlark {

// The answer for the two addresses of one message.
struct NodeLookup {
  bool first_listed = false;
  bool second_listed = false;
  bool operator==(const NodeLookup&) const = default;
};

// The index in memory: the zone, net and node of every record, sorted.
// Listed means that some record holds the same three 16-bit values; the
// point of an address plays no part, nor do duplicates or record order.
class NodeIndex {
 public:
  // The answers for `first` and `second` from the index file at `path`.
  // The file is looked at (a stat) on the first lookup and on the first
  // after CheckAgain, and read again when it is not the file last read
  // (its path, size, change time in nanoseconds or identity differ);
  // between those looks the copy in memory answers. nullopt when no
  // ordinary file is at `path`. A trailing piece shorter than a record is
  // ignored. Throws RunError when the file cannot be read.
  std::optional<NodeLookup> Lookup(FileSystem& fs, const std::string& path,
                                   const FtnAddress& first,
                                   const FtnAddress& second);
  // The next lookup looks at the file again: a caller that works in
  // batches calls it at the start of each, so that a compile while it
  // runs is seen from the next batch on.
  void CheckAgain() { checked_ = false; }

  // Of the copy in memory, as last read.
  bool Contains(const FtnAddress& a) const;
  // Distinct addresses in the copy in memory.
  size_t size() const { return keys_.size(); }
  // How often the file has been read, for callers that watch the cost.
  int loads() const { return loads_; }

 private:
  void Load(FileSystem& fs, const std::string& path, const DirEntry& entry);

  bool loaded_ = false;
  bool checked_ = false;  // looked at since the last CheckAgain
  bool present_ = false;  // an ordinary file was there at that look
  std::string path_;
  int64_t size_ = 0;
  int64_t mtime_ns_ = 0;
  uint64_t inode_ = 0;
  uint64_t device_ = 0;
  std::vector<uint64_t> keys_;
  int loads_ = 0;
};

// Looks the origin (`first`) and destination (`second`) node of a message
// up in `nodelist_dir` + "NODELIST.PLD" through `index`, while `*track` is
// set. When the file is missing, or `*track` is already off: logs "!"
// "Nodelist file missing... Please compile! Aborting /TRACK!", shows the
// same as a status line, clears `*track` and reports both as listed, so
// that the message in hand is not bounced. Throws RunError when the index
// cannot be read.
NodeLookup FindNode(FileSystem& fs, Reporter& reporter, NodeIndex& index,
                    const std::string& nodelist_dir, bool* track,
                    const FtnAddress& first, const FtnAddress& second);

}  // namespace postlark

#endif  // POSTLARK_NODELIST_LOOKUP_H_
