// Whether nodes are listed: the tracker's question, answered from the
// compiled index NODELIST.PLD (nodelist/node_record_format.h). The index is
// read once into memory and read again only when the file changes, so a
// run over N messages with an index of M nodes costs about N + M, and every
// answer is the one a fresh read of the file would give.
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
#include "support/run_context.h"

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
  // The answers for `first` and `second` from the index file at `path`,
  // read again first when it is not the file last read (its path, size,
  // change time in nanoseconds or identity differ); while the file
  // system's watch of the name tells of no change since the last look,
  // it is not looked at. nullopt when no ordinary file is at `path`. A
  // trailing piece shorter than a record is ignored. Throws RunError when
  // the file cannot be read.
  std::optional<NodeLookup> Lookup(FileSystem& fs, const std::string& path,
                                   const FtnAddress& first,
                                   const FtnAddress& second);

  // Of the copy in memory, as last read.
  bool Contains(const FtnAddress& a) const;
  // Distinct addresses in the copy in memory.
  size_t size() const { return keys_.size(); }
  // How often the file has been read, for callers that watch the cost.
  int loads() const { return loads_; }

 private:
  void Load(FileSystem& fs, const std::string& path, const DirEntry& entry);

  bool loaded_ = false;
  std::string path_;
  int64_t size_ = 0;
  int64_t mtime_ns_ = 0;
  uint64_t inode_ = 0;
  uint64_t device_ = 0;
  std::vector<uint64_t> keys_;
  int loads_ = 0;
  // Made before the last look at the file; null when none.
  std::unique_ptr<FileSystem::ChangeWatch> watch_;
};

// Looks the origin (`first`) and destination (`second`) node of a message
// up in NodelistDir + "NODELIST.PLD", through the index copy kept in
// ctx.node_index (made on first use). When the file is missing, or
// tracking is already off: logs "!" "Nodelist file missing... Please
// compile! Aborting /TRACK!", shows the same as a status line, switches
// ctx.options.Track off and reports both as listed, so that the message in
// hand is not bounced. Throws RunError when the index cannot be read.
NodeLookup FindNode(RunContext& ctx, const FtnAddress& first,
                    const FtnAddress& second);

}  // namespace postlark

#endif  // POSTLARK_NODELIST_LOOKUP_H_
