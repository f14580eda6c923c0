// What the netmail operations of one run share: the run's parts (file
// system, clock, reporter, screen), the configuration, the operations
// selected on the command line, and the run's caches of what it reads
// again and again (message numbers, the routing table, the nodelist
// index). One lives in the run context (run/run_context.h) for the whole
// run; tests build one on a temp directory and a fixed clock. What a scan
// pass changes as it goes (busy flags, the journal, the batch being
// committed) is not here: it belongs to the pass (netmail/commit_batch.h).
#ifndef POSTLARK_NETMAIL_NETMAIL_CONTEXT_H_
#define POSTLARK_NETMAIL_NETMAIL_CONTEXT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/route_table.h"
#include "config/setup_record.h"
#include "msgbase/msgid_serials.h"
#include "nodelist/lookup.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "screen/screen.h"
#include "support/ftn_address.h"
#include "support/reporter.h"

namespace postlark {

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

struct NetmailContext {
  NetmailContext(FileSystem& fs, Clock& clock, Reporter& reporter,
                 Screen& screen)
      : fs(fs), clock(clock), reporter(reporter), screen(screen) {}
  NetmailContext(const NetmailContext&) = delete;
  NetmailContext& operator=(const NetmailContext&) = delete;

  FileSystem& fs;
  Clock& clock;
  Reporter& reporter;
  Screen& screen;

  SetupRecord setup;
  RunOptions options;
  int16_t MainZone = 0;
  // The working directory at start, ending in "/": SETUP.PLD, pack.pld,
  // postlark.dat and the temporary files lie here.
  std::string StartDir;
  OriginAddress origin;
  // The routing table and the nodelist index as the run read them, looked
  // at again once per batch of the scan pass.
  RouteTableCopy route_table;
  NodeIndex node_index;
  // The MSGID serials of the run, reserved in StartDir's postlark.ids.
  MsgIdSerials msgids{fs, clock, reporter};
  // Set at the start of tracking when the nodelist index is too old to
  // tell (nodelist/index_age.h): no message is bounced as unlisted.
  bool stale_index = false;

  // StartDir joined with a file name of the system's own.
  std::string WorkFile(std::string_view name) const {
    return StartDir + std::string(name);
  }
  // The serial for the MSGID of the next message the system writes.
  // Throws RunError when its reservation cannot be put on the disk.
  uint32_t NextMsgId() { return msgids.Next(WorkFile(kMsgIdFileName)); }
  // The records of the run's routing table (StartDir's "pack.pld").
  const std::vector<RouteRecord>& Routes() {
    return CurrentRoutes(fs, WorkFile(kRouteTableName), route_table);
  }
  // The segment names of the configuration, as the compiler takes them.
  std::vector<std::string> NodelistSegments() const {
    return {setup.NodelistSegments.begin(), setup.NodelistSegments.end()};
  }
};

}  // namespace postlark

#endif  // POSTLARK_NETMAIL_NETMAIL_CONTEXT_H_
