// The Binkley-style outbound's own locking, shared with binkd, crashmail
// and the Husky tools: before a program changes any file of a node
// (packet, flow file, request file) it creates the node's busy flag
// "<base>.bsy" beside those files, exclusively, and deletes it when the
// node's files are written. The system's flags hold one line, its process
// id and its name: "1234 postlark".
//
// A flag is stale, and is logged, removed and taken over, when it names
// postlark and that process no longer runs (or is this process, which
// holds no flag of that node), when it was written before the machine
// last booted (whoever wrote it was ended by the machine's going down,
// and a flag the power loss left empty is one of those), or when its file
// has not changed for more than six hours. A flag that is a folder, or
// empty for more than five minutes, holds the node as any other, and a
// "!" line names it, so that the sysop sees why the node waits.
#ifndef POSTLARK_NETMAIL_BUSY_FLAG_H_
#define POSTLARK_NETMAIL_BUSY_FLAG_H_

#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/file_system.h"
#include "support/reporter.h"

namespace postlark {

constexpr std::time_t kBusyFlagStaleSeconds = 6 * 60 * 60;
// An empty flag older than this is said in a "!" line: every program
// writes its flag's line at once, so its maker has probably stopped.
constexpr std::time_t kEmptyBusyFlagSeconds = 5 * 60;

enum class BusyResult {
  kTaken,  // this program holds the node's flag now
  kBusy,   // another program holds it; nothing was changed
};

// The busy flag path of a flow file, packet or request file: the same
// folder, the name without its extension, ".bsy" (lower case for a new
// flag; an existing flag of any case is found by the file system).
std::string BusyFlagPathFor(std::string_view outbound_file);

// The text of the "!" line a caller logs when it leaves a node's files for
// the next run because `flag_path` is held: "<flag path> busy: <what>
// left for the next run".
std::string BusyNodeText(std::string_view flag_path, std::string_view what);

// One node's flag, held from a successful Take() until Release() or the
// end of the object, also when a RunError unwinds past it. Not copyable.
// REQUIRES: no other BusyFlag of this process holds the same path.
class BusyFlag {
 public:
  BusyFlag(FileSystem& fs, Clock& clock, Reporter& reporter, std::string path);
  ~BusyFlag();
  BusyFlag(const BusyFlag&) = delete;
  BusyFlag& operator=(const BusyFlag&) = delete;

  // Creates the flag, with its line already in it (FileSystem::CreateWhole).
  // A stale flag is logged "!", removed and replaced.
  // kBusy when another program holds a live flag. Throws RunError when the
  // flag cannot be created for any other reason (a missing folder, a
  // refused write). Calling it while held returns kTaken.
  BusyResult Take();
  // Deletes the flag iff this object holds it and it still holds this
  // process's line; never throws. The DOS error of a removal the host
  // refused (the flag stays, naming this process), else 0.
  int Release() noexcept;
  // As Release, but a removal the host refused throws its RunError.
  void GiveBack();
  // Lets the flag go without deleting it: it stays on the disk, naming
  // this process, until a later run finds it stale.
  void Abandon() noexcept { held_ = false; }

  bool held() const { return held_; }
  const std::string& path() const { return path_; }
  // The line the flag holds while this object holds it.
  const std::string& line() const { return line_; }
  // The flag as it is on disk after Take() answered kBusy (an existing
  // flag of another case keeps its name); path() otherwise.
  const std::string& shown_path() const { return shown_path_; }

 private:
  bool TryCreate();
  bool IsStale(const DirEntry& entry);
  void ReportOddFlag(const DirEntry& entry);

  FileSystem& fs_;
  Clock& clock_;
  Reporter& reporter_;
  std::string path_;
  std::string shown_path_;
  std::string line_;
  bool held_ = false;
};

// Removes, each with a "!" line, the busy flags of the outbound tree
// (root, zone folders beside it, their point folders) that a postlark run
// left when it was killed: flags naming postlark and a process that no
// longer runs. Other programs' flags stay; one that cannot be removed
// stays too, named in a "!" line with its error (the run goes on: its
// node waits, and taking its flag tries again).
void RemoveDeadRunFlags(FileSystem& fs, Reporter& reporter,
                        std::string_view outbound_dir);

}  // namespace postlark

#endif  // POSTLARK_NETMAIL_BUSY_FLAG_H_
