// Exactly once: the journal of the batch of messages the run is
// committing (netmail/commit_batch.h). Before a batch writes anything into
// the outbound or a message folder, "postlark.jnl" in StartDir is written
// whole and put on the disk. It names every message of the batch (its
// path and the identity of its file), every range of bytes the message
// puts into its node's packet, flow or request file (with their checksum),
// every message file the commit makes for it (a copy, a bounce, a notice),
// and how the message leaves NetMail. It stays until the next batch's
// journal is written over it; the run removes it at its end.
//
// A run that finds a journal (the last run was killed, or the machine
// went down, in between) settles it before anything else. Taking the
// messages in order, a message is sent when every range it wrote is on
// the disk as the journal says, and no earlier message's range in the
// same file was not; each message that is sent but still in NetMail
// leaves it now. Every other message's ranges are cut out of their files
// (the packet's terminator put back), the message files made for it are
// removed, and it stays, for the scan pass to send once.
#ifndef POSTLARK_NETMAIL_PACK_JOURNAL_H_
#define POSTLARK_NETMAIL_PACK_JOURNAL_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "netmail/netmail_context.h"
#include "platform/file_system.h"

namespace postlark {

constexpr char kJournalFile[] = "postlark.jnl";

// Bytes one message puts into one file of its node.
struct JournalWrite {
  enum class Kind { kPacket, kLines };
  Kind kind = Kind::kPacket;
  std::string path;
  int64_t offset = 0;  // where its bytes begin
  int64_t length = 0;
  uint32_t crc = 0;    // Crc32c of its bytes
  // The file was made by this batch: a packet's header before the first
  // message, a flow or request file that was not there.
  bool made = false;
  // A flow or request file that ended in Ctrl-Z gets its lines before the
  // Ctrl-Z: the bytes from there to the old end, which follow the batch's
  // lines. 0 for an append.
  int64_t tail = 0;
  bool operator==(const JournalWrite&) const = default;
};

// A message file the commit makes for one message.
struct JournalFile {
  std::string path;
  int64_t size = 0;
  uint32_t crc = 0;
  // The bytes of a file made from the message's own bytes (a copy) are
  // the message's; those of any other (a bounce, a notice) are kept here,
  // so that only the file the commit made is ever removed.
  bool copy = false;
  std::string bytes;
  bool operator==(const JournalFile&) const = default;
};

enum class Leaving { kStays, kRemove, kMoveInto };

struct JournalMessage {
  std::string path;  // in NetMail, as on disk
  int64_t size = 0;
  uint64_t inode = 0;
  int64_t mtime_ns = 0;
  std::vector<JournalWrite> writes;
  std::vector<JournalFile> files;
  Leaving leaving = Leaving::kStays;
  // kMoveInto: the folder (ending in a separator) and the number the
  // message takes there; with `mark_sent` its attribute byte is set to
  // 0x0A once it is there.
  std::string into_dir;
  uint32_t into_number = 0;
  bool mark_sent = false;
  bool operator==(const JournalMessage&) const = default;
};

struct JournalBatch {
  std::vector<JournalMessage> messages;
  bool operator==(const JournalBatch&) const = default;
};

// The journal's text: one field a line, the path last on its line, and a
// closing "END" line with the CRC-32C of the lines before it, so that a
// journal cut short by a crash, also one cut short over a longer one
// before it, is known.
std::string JournalText(const JournalBatch& batch);
// The batch of a journal text; nullopt for one cut short or unknown. What
// follows the END line is not read.
std::optional<JournalBatch> ParseJournal(std::string_view text);

// Settles `batch` as described above; `undo_all`: every message is taken
// as not sent (a batch whose writes failed in this very run, whose bytes
// may not be on the disk). Each file changed, and each folder whose
// names changed, is put on the disk before a message leaves. `lines` gets
// what was done, a text for a "!" line each. Throws RunError when a file
// cannot be read, cut or removed, or a message cannot leave.
void SettleBatch(FileSystem& fs, const JournalBatch& batch, bool undo_all,
                 std::vector<std::string>* lines);

// Settles a journal left by an earlier run, with its "!" lines, then
// removes it. False, with a "!" line, when a node's busy flag that it
// needs is held by another program: the journal stays and the caller must
// not send mail this run. True when there was nothing, or it is settled.
// Throws RunError as SettleBatch does, and for a busy flag it took that
// could not be removed.
bool SettleJournal(NetmailContext& ctx);

}  // namespace postlark

#endif  // POSTLARK_NETMAIL_PACK_JOURNAL_H_
