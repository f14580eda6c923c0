// The busy flags of one pass over the netmail: a node's flag is taken at
// the node's first message in the pass and held to the end of the pass,
// so that the mailer does not call the node while the pass may still add
// to its packet, and a node with many messages costs one flag, not one per
// message. Every flag held is given back when the set ends: at the end of
// the pass, when a run-time failure unwinds past it, and (through
// platform/signal_cleanup.h) when a signal ends the process.
#ifndef POSTLARK_NETMAIL_BUSY_FLAG_SET_H_
#define POSTLARK_NETMAIL_BUSY_FLAG_SET_H_

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "netmail/busy_flag.h"
#include "platform/run_error.h"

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
  // The folders of the flags taken since the last call: their names must
  // be on the disk before the nodes' files change.
  std::vector<std::string> TakeNewFolders();
  // Gives every flag back (never throws); the set may be used again.
  void ReleaseAll() noexcept;
  // As ReleaseAll, then throws the RunError of the first flag that could
  // not be removed: it stays, naming this process, so the node waits until
  // the next run removes it, and the sysop must be told.
  void GiveBack();
  // Lets every flag go without removing it (never throws): after a failure
  // that left a node's files not as they should be, the flags keep the
  // mailer away until the next run has set them right.
  void KeepAll() noexcept;

 private:
  // Gives every flag back; the first that could not be removed, with its
  // DOS error, into `*failed` (when given).
  void ReleaseEach(std::optional<RunError>* failed) noexcept;

  struct Held {
    std::unique_ptr<BusyFlag> flag;
    CleanupEntry* cleanup = nullptr;
  };

  FileSystem& fs_;
  Clock& clock_;
  Reporter& reporter_;
  std::unordered_map<std::string, Held> held_;
  std::vector<std::string> new_folders_;
};

}  // namespace postlark

#endif  // POSTLARK_NETMAIL_BUSY_FLAG_SET_H_
