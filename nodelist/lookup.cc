#include "nodelist/lookup.h"

#include <algorithm>
#include <memory>

#include "nodelist/node_record_format.h"

namespace postlark {
namespace {

// A whole number of records (6 * 8192 = 49152 bytes), so a full read cuts no record.
constexpr size_t kReadBlock = kNodeRecordSize * 8192;

// Zone takes bits 32 to 47, net 16 to 31 and node 0 to 15, so keys sort by zone, then net, then
// node. 2:241/7 becomes 0x200F10007.
uint64_t KeyOf(uint16_t zone, uint16_t net, uint16_t node) {
  return uint64_t{zone} << 32 | uint64_t{net} << 16 | node;
}

uint64_t KeyOf(const FtnAddress& a) { return KeyOf(a.zone, a.net, a.node); }

// Stored fields are signed; taken as unsigned, -1 equals an address part of 65535 and no sign bits
// spill into the fields above.
uint64_t KeyOf(const NodeRecord& r) {
  return KeyOf(static_cast<uint16_t>(r.zone), static_cast<uint16_t>(r.net),
               static_cast<uint16_t>(r.node));
}

}  // namespace

void NodeIndex::Load(FileSystem& fs, const std::string& path,
                     const DirEntry& entry) {
  // Forget the old copy first, so that a failed read is read again.
  loaded_ = false;
  keys_.clear();
  auto file = fs.Open(path, OpenMode::kRead);
  std::string block(kReadBlock, '\0');
  std::string carry;  // the bytes of a record cut by the block end
  while (size_t n = file->Read(block.data(), block.size())) {
    carry.append(block, 0, n);
    // With 10 bytes in hand, whole is 10 - 4 = 6: one record is decoded and 4 bytes wait for the
    // next read.
    size_t whole = carry.size() - carry.size() % kNodeRecordSize;
    for (size_t at = 0; at < whole; at += kNodeRecordSize)
      keys_.push_back(KeyOf(GetNodeRecord(carry, at)));
    carry.erase(0, whole);
  }
  file->Close();
  std::sort(keys_.begin(), keys_.end());
  // unique drops only equal neighbours, so it depends on the sort before it.
  keys_.erase(std::unique(keys_.begin(), keys_.end()), keys_.end());
  keys_.shrink_to_fit();
  path_ = path;
  size_ = entry.size;
  mtime_ns_ = entry.mtime_ns;
  inode_ = entry.inode;
  device_ = entry.device;
  loaded_ = true;
  ++loads_;
}

std::optional<NodeLookup> NodeIndex::Lookup(FileSystem& fs,
                                            const std::string& path,
                                            const FtnAddress& first,
                                            const FtnAddress& second) {
  if (!checked_ || path != path_) {
    std::optional<DirEntry> entry = fs.Stat(path);
    present_ = entry && !(entry->attr & (kAttrDirectory | kAttrSystem));
    if (present_ && (!loaded_ || path != path_ || entry->size != size_ ||
                     entry->mtime_ns != mtime_ns_ || entry->inode != inode_ ||
                     entry->device != device_))
      Load(fs, path, *entry);
    path_ = path;
    checked_ = true;
  }
  if (!present_) return std::nullopt;
  return NodeLookup{Contains(first), Contains(second)};
}

bool NodeIndex::Contains(const FtnAddress& a) const {
  return std::binary_search(keys_.begin(), keys_.end(), KeyOf(a));
}

NodeLookup FindNode(FileSystem& fs, Reporter& reporter, NodeIndex& index,
                    const std::string& nodelist_dir, bool* track,
                    const FtnAddress& first, const FtnAddress& second) {
  if (*track) {
    std::optional<NodeLookup> found =
        index.Lookup(fs, NodelistIndexPath(nodelist_dir), first, second);
    if (found) return *found;
  }
  constexpr std::string_view kMissing =
      "Nodelist file missing... Please compile! Aborting /TRACK!";
  reporter.LogLine('!', kMissing);
  reporter.StatusLine(" " + std::string(kMissing));
  *track = false;
  return {true, true};
}

}  // namespace postlark
