// The busy flags of one pass over the netmail: a node's flag is taken at
// the first change of its outbound files in the pass and held to the end
// of the pass, so that the mailer does not call the node while the pass
// may still add to its packet, and a node with many messages costs one
// flag, not one per message. Every flag held is given back when the set
// ends: at the end of the pass, when a run-time failure unwinds past it,
// and (through platform/signal_cleanup.h) when a signal ends the process.
#ifndef POSTLARK_NETMAIL_BUSY_FLAG_SET_H_
#define POSTLARK_NETMAIL_BUSY_FLAG_SET_H_

#include <cstdint>
#include <unordered_map>
#include <memory>
#include <string>

#include "netmail/busy_flag.h"
#include "netmail/outbound_names.h"

namespace postlark {

struct CleanupEntry;

class BusyFlagSet {
 public:
  BusyFlagSet(FileSystem& fs, Clock& clock, Reporter& reporter);
  ~BusyFlagSet();
  BusyFlagSet(const BusyFlagSet&) = delete;
  BusyFlagSet& operator=(const BusyFlagSet&) = delete;

  // kTaken when this set holds the flag `path` (taken now, or earlier in
  // the pass). kBusy when another program holds it; `shown_path` then gets
  // the flag as it is on disk, and the next call tries again. Throws
  // RunError as BusyFlag::Take does.
  BusyResult Take(const std::string& path, std::string* shown_path = nullptr);
  // Gives every flag back (never throws); the set may be used again.
  void ReleaseAll() noexcept;
  // A signal that ends the run leaves the held flag `path` in place while
  // the message file `message` (its host path, as on disk) is still there
  // (platform/signal_cleanup.h).
  void HoldOnSignalWhile(const std::string& path, const std::string& message);

  // The outbound names of a node and flavour (`key`) as found at its first
  // message of the pass, kept while this set holds the node's flag: no
  // other program changes that node's files meanwhile, so they need no
  // lookup again. Null when none are kept.
  const OutboundPaths* KeptPaths(const std::string& key) const;
  // Keeps `paths` under `key`; only while their busy flag is held here.
  void KeepPaths(const std::string& key, const OutboundPaths& paths);

  // What this pass's last append left the packet `path` as, kept while
  // the set holds its node's flag `busy_flag`: nobody else changes the
  // packet meanwhile, so one found with exactly that size and identity is
  // still the sound packet the append left and needs no check. The
  // append's handle of it may be kept too (`file`), for the next append.
  struct KeptPacket {
    int64_t size = -1;
    uint64_t inode = 0, device = 0;
    std::unique_ptr<FileHandle> file;
  };
  // Null when none is kept.
  const KeptPacket* FindKeptPacket(const std::string& path) const;
  // The kept handle of the packet `path`, handed over (null when none).
  std::unique_ptr<FileHandle> TakePacketFile(const std::string& path);
  // Keeps the packet `path` as its append left it: `size` bytes, the file
  // `file` (closed when the set keeps too many open), whose identity is
  // that of `before` (its entry before the append) or else is asked of
  // `file`. Nothing is kept when the flag is not held here.
  void KeepPacket(const std::string& path, const std::string& busy_flag,
                  int64_t size, std::unique_ptr<FileHandle> file,
                  const DirEntry* before);
  // Forgets the packet `path` (after a failure, or when it was set aside).
  void ForgetPacket(const std::string& path);

 private:
  struct Held {
    std::unique_ptr<BusyFlag> flag;
    CleanupEntry* cleanup = nullptr;
  };

  FileSystem& fs_;
  Clock& clock_;
  Reporter& reporter_;
  std::unordered_map<std::string, Held> held_;
  std::unordered_map<std::string, OutboundPaths> paths_;
  std::unordered_map<std::string, KeptPacket> packets_;
  size_t open_packets_ = 0;
};

}  // namespace postlark

#endif  // POSTLARK_NETMAIL_BUSY_FLAG_SET_H_
