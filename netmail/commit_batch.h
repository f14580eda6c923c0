// Committing netmail. The scan pass decides, message by message, what the
// message's commit does (MessageCommit): the bytes it puts into its
// node's packet, flow and request file, the message files it makes (a
// /STRIP or bad/sent copy, a bounce and its notice), and how it leaves
// NetMail (removed, or renamed into the bad/sent or REC= folder). Nothing
// of that is written while it is decided. A CommitBatch then carries out
// the commits of a batch of messages at once, in the one order that a
// kill or a power loss at any moment cannot break:
//
//   1. the journal (netmail/pack_journal.h) names every message of the
//      batch and what it writes, and is put on the disk, with the names of
//      the busy flags and folders made for the batch;
//   2. the batch's log lines go out; the packet bytes, flow and request
//      lines and new message files are written, and put on the disk with
//      the folders that got new names;
//   3. the messages leave NetMail, and the folders whose names changed are
//      put on the disk.
//
// A run stopped anywhere leaves the journal for the next run to settle: a
// message is sent once, never lost, and never left only as its bad/sent
// copy. Every failure to write, flush, rename or remove ends the run with
// its error (RunError); a failure in step 2 first takes the batch's writes
// back, so that the mailer finds the node's files as they were, and one in
// step 3 leaves the nodes' busy flags, so that the mailer sends nothing of
// the batch before the next run has settled it. While a batch commits,
// the signals that end the run wait (platform/signal_cleanup.h).
#ifndef POSTLARK_NETMAIL_COMMIT_BATCH_H_
#define POSTLARK_NETMAIL_COMMIT_BATCH_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "netmail/busy_flag_set.h"
#include "netmail/netmail_context.h"
#include "netmail/outbound_names.h"
#include "netmail/pack_journal.h"

namespace postlark {

// One packet target and flavour, as a pass writes to it: its outbound
// files and what the disk holds of them. Made at the node's first message
// in the pass, with its busy flag taken and its packet checked; kept to
// the end of the pass, while the pass holds the flag, so that nobody else
// changes the node's files meanwhile.
struct NodeFiles {
  OutboundPaths paths;
  // The packet as the last commit left it: its size (a sound packet that
  // ends in its terminator), -1 when there is none.
  int64_t packet_size = -1;
  // The 58-byte header of the packet the next commit makes, from the first
  // message for it; empty when it is there or none is to be made.
  std::string new_header;
  // A file lay under the packet's name when the pass came to the node (an
  // empty one, left by a failure, is made anew all the same).
  bool packet_found = false;
  // Whether the packet is there for the next message, as the sysop sees
  // it: "Updating" or "Creating".
  bool PacketThere() const {
    return packet_size >= 0 || !new_header.empty() || packet_found;
  }
  // The same of the flow file: there on the disk when the pass first
  // asked, or given lines by the pass since.
  bool FlowThere(FileSystem& fs) {
    if (!flow_asked) flow_found = fs.Exists(paths.flow);
    flow_asked = true;
    return flow_found;
  }
  void FlowGrows() { flow_asked = flow_found = true; }
  bool flow_asked = false;
  bool flow_found = false;
};

// The bytes one message adds to its node's packet. `head` holds them all
// when the message's text is in memory; for a text too long to hold, the
// text is read again from `text_file` (its bytes from the end of the
// stored header to `text_end`, as PacketTextStream carries them: `carried`
// bytes), between `head` and `tail`, and `crc` is the Crc32c of all of
// them, worked out by the caller as it read the text.
struct PacketBytes {
  std::string head;
  std::string text_file;
  int64_t text_end = 0;
  int64_t carried = 0;
  uint32_t crc = 0;
  std::string tail;
  int64_t size() const {
    return static_cast<int64_t>(head.size() + tail.size()) + carried;
  }
};

// A message file a commit makes, under a number the batch reserved
// (ReserveNumber). Its bytes are `bytes`, or with `copy_of` set those of
// that file (a copy of a message too long to hold; with `mark_sent` its
// attribute byte set to 0x0A), with `size` and `crc` worked out by the
// caller. `copy`: they are the message's own bytes, not a text written
// here.
struct NewMessageFile {
  std::string dir;  // ending in a separator
  uint32_t number = 0;
  std::string bytes;
  std::string copy_of;
  bool mark_sent = false;
  int64_t size = 0;
  uint32_t crc = 0;
  bool copy = false;
  std::string path() const;
};

// What the commits of a pass carried out, in messages.
struct CommitCounts {
  int packed = 0;     // put into a packet
  int bounced = 0;    // bounced (moved into bad/sent, a bounce written)
  int attached = 0;   // their files listed in a flow file
  int requested = 0;  // their files listed in a request file
};

// What one message's commit does, as the scan pass decided it.
struct MessageCommit {
  std::string path;  // in NetMail, as on disk
  DirEntry entry;    // its file as it was read
  std::vector<NewMessageFile> files;
  NodeFiles* node = nullptr;
  std::optional<PacketBytes> packet;
  std::string flow_lines;     // for the node's flow file, each with CR LF
  std::string request_lines;  // for its request file
  Leaving leaving = Leaving::kStays;
  std::string into_dir;  // kMoveInto: ending in a separator
  uint32_t into_number = 0;
  bool mark_sent = false;  // byte 186 set to 0x0A where it lands
  bool bounced = false;    // `files` hold its bounce
  // True iff a step of the pass has made the message leave NetMail: the
  // later steps leave it alone.
  bool Leaves() const { return leaving != Leaving::kStays; }
};

class CommitBatch {
 public:
  explicit CommitBatch(NetmailContext& ctx);
  // Without Finish (a failure unwinds): the flags are given back (but
  // after a failure that left them, above), the journal stays for the next
  // run.
  ~CommitBatch();
  CommitBatch(const CommitBatch&) = delete;
  CommitBatch& operator=(const CommitBatch&) = delete;

  // The node's files for `paths`, its busy flag taken at its first message
  // of the pass and its packet checked (a damaged or linked packet is set
  // aside with a "!" line, an empty one replaced). Null, with a "!" line
  // saying that `what` ("netmail 12.msg") is left for the next run, when
  // the node must wait: another program holds its flag, or its flow or
  // request file is a link (set aside).
  NodeFiles* Node(const OutboundPaths& paths, const std::string& what);
  // A free number of the message folder `dir`, reserved for a file a
  // commit of this pass makes there: the highest number there (at least
  // `floor` - 1) plus 1 at the first ask, counting up from there after.
  uint32_t ReserveNumber(const std::string& dir, uint32_t floor = 1);
  // Makes the folder `dir` when it is missing (not reported when it cannot
  // be); its name is put on the disk with the next commit.
  void MakeFolder(const std::string& dir);
  // The folder `dir` may have been made by the caller: its name is put on
  // the disk with the next commit.
  void NoteFolderMade(const std::string& dir);
  // The outbound names of `target` for a message with the crash attribute
  // and the FLAGS words IMM and DIR (OutboundNames), looked up once in the
  // pass for a node the pass holds.
  const OutboundPaths& Names(const FtnAddress& target, bool crash, bool imm,
                             bool dir);
  // True iff a message of the folder `from` can go into the folder `into`
  // by a rename: both exist on one file system, and `into` takes new
  // names. Asked once per pass for each pair.
  bool MovesByRename(const std::string& from, const std::string& into);

  // Takes one message's commit, to be carried out with the batch.
  void Add(MessageCommit commit);
  // True when the batch holds as many messages or bytes as one commit
  // takes: the caller commits it before the next message.
  bool Full() const;
  // Carries out every commit taken since the last: steps 1 to 3 above.
  // Throws RunError.
  void Commit();
  // The last Commit, then the journal removed and the flags given back.
  // Throws RunError, also for a flag that could not be removed.
  void Finish();
  // What the commits carried out so far; a batch taken back counts for
  // nothing.
  const CommitCounts& counts() const { return counts_; }

 private:
  // A flow or request file as the commit found it before writing: where
  // the batch's lines go (its end, or its first Ctrl-Z), what follows that
  // point, the line end its last line lacks, and the batch's lines.
  struct LinesFile {
    bool existed = false;
    int64_t at = 0;
    int64_t tail = 0;
    std::string data;  // the whole file, when its lines go before a Ctrl-Z
    std::string prefix;
    std::string lines;  // prefix and the batch's lines, as written
  };
  void PlanWrites(JournalBatch* journal);
  void WriteJournal(const JournalBatch& journal);
  void WriteFiles(const JournalBatch& journal);
  void Leave();
  void TakeBack(const JournalBatch& journal) noexcept;

  NetmailContext& ctx_;
  BusyFlagSet flags_;
  std::map<std::string, std::unique_ptr<NodeFiles>> nodes_;
  std::map<std::string, uint32_t> next_numbers_;
  std::map<std::string, OutboundPaths> names_;
  std::map<std::pair<std::string, std::string>, bool> by_rename_;
  std::vector<MessageCommit> messages_;
  int64_t bytes_ = 0;
  // Folders made since the last commit, and files and folders the current
  // commit must put on the disk.
  std::set<std::string> made_folders_;
  std::map<std::string, LinesFile> lines_;
  std::unique_ptr<FileHandle> journal_;
  CommitCounts counts_;
};

}  // namespace postlark

#endif  // POSTLARK_NETMAIL_COMMIT_BATCH_H_
