// The run context: every process-wide value of one run, made by main and
// passed by reference to the operations that need them. Nothing else is
// global. Tests build one on a temp directory and a fixed clock.
#ifndef POSTLARK_SUPPORT_RUN_CONTEXT_H_
#define POSTLARK_SUPPORT_RUN_CONTEXT_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "config/setup_record.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "screen/screen.h"
#include "support/ftn_address.h"
#include "support/message_read.h"
#include "support/msg_number_cache.h"
#include "support/reporter.h"

namespace postlark {

class NodeIndex;    // nodelist/lookup.h
class BusyFlagSet;  // netmail/busy_flag_set.h
struct RouteTableCopy;  // config/route_table.h

// The operations selected on the command line.
struct RunOptions {
  bool Scan = false;
  bool Pack = false;
  bool Track = false;
  bool Compile = false;
  bool MoveSent = false;
  bool Strip = false;
  bool ChkOld = false;
  bool Recover = false;
  bool Rec = false;
  int16_t ChkOldDays = 30;
  std::string RecDir;
};

struct RunContext {
  RunContext(FileSystem& fs, Clock& clock, Reporter& reporter, Screen& screen)
      : fs(fs), clock(clock), reporter(reporter), screen(screen) {}

  FileSystem& fs;
  Clock& clock;
  Reporter& reporter;
  Screen& screen;

  SetupRecord setup;
  RunOptions options;
  int16_t MainZone = 0;
  // The highest message number of each message directory the run adds
  // messages to (msgbase/msg_files.h).
  MsgNumberCache msg_numbers;
  // The working directory at start, ending in "/": SETUP.PLD, pack.pld,
  // postlark.dat and the temporary files lie here.
  std::string StartDir;
  OriginAddress origin;
  // Password for the header of a new packet; eight blanks means none.
  std::string PacketPassword = "        ";
  int ScannedCount = 0;
  // FindNode's copy of NODELIST.PLD in memory, made on first use and read
  // again when the file changes.
  std::shared_ptr<NodeIndex> node_index;
  // The routing table as the run read it, read again when it changes.
  std::shared_ptr<RouteTableCopy> route_table;
  // The scan pass's read of the message it is working on, for the later
  // steps of that message (support/message_read.h); none between messages.
  std::optional<MessageRead> message_read;
  // The busy flags that the scan pass holds until its end; none outside
  // it (packing then takes and gives back a node's flag per message).
  BusyFlagSet* busy_flags = nullptr;
  // Within the scan pass: whether packed messages go into BadNetmailDir
  // by a rename (MoveByRename), asked once for the pass. Should the
  // answer go stale, the rename fails and the message is copied instead.
  std::optional<bool> pass_moves_by_rename;
  // The packing journal (netmail/pack_journal.h), open from its first
  // entry to the end of the run, and whether it is empty on the file now.
  std::unique_ptr<FileHandle> journal;
  bool journal_empty = true;
  // The /STRIP copy the scan pass made of the message it is working on
  // (empty when none): the journal entries of that message name it too.
  std::string strip_copy;
  // Within the scan pass: the end of the last packed message's move into
  // BadNetmailDir, while its rename may still be under way (taking the
  // message back, and its mail out of the node's files, should it have
  // to stay). FinishPendingRetire runs it before the next message's node
  // files are looked at, before the next journal entry and the next change
  // of the disk, and at the pass's end.
  std::function<void()> pending_retire;
  // When pending_retire is a removal after a packet's write under way,
  // and nothing else: that packet. The next message's other node files
  // may be looked at before it is finished.
  std::string pending_retire_packet;
  void FinishPendingRetire() {
    pending_retire_packet.clear();
    if (!pending_retire) return;
    std::function<void()> finish = std::move(pending_retire);
    pending_retire = nullptr;
    finish();
  }

  // StartDir joined with a file name of the system's own.
  std::string WorkFile(std::string_view name) const {
    return StartDir + std::string(name);
  }
};

}  // namespace postlark

#endif  // POSTLARK_SUPPORT_RUN_CONTEXT_H_
