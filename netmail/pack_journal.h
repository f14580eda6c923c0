// Exactly once: the journal of the one message the run is sending on.
// Before a message's outbound files grow, "postlark.jnl" in StartDir is
// written whole, holding the message (its name and the
// identity of its file), the bad/sent copy about to be made, and the size
// of every outbound file of the node before the message (packet, flow and
// request file). An entry whose message has left NetmailDir stays until
// the next entry is written over it, or it is emptied (at the end of a
// pass, or when the message stays); the journal is removed at the end of
// the run, after the run has put what it wrote on the disk.
//
// A run that finds the journal (the last run was killed, or the machine
// went down, in between) settles it before anything else: when the
// message has left, its packet was complete and nothing is done; when it
// is still there, the node's files are cut back to their sizes (the
// packet's terminator restored) and the copy, when it was made, is
// removed, so that the scan pass handles the message again, once.
#ifndef POSTLARK_NETMAIL_PACK_JOURNAL_H_
#define POSTLARK_NETMAIL_PACK_JOURNAL_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "support/run_context.h"

namespace postlark {

constexpr char kJournalFile[] = "postlark.jnl";

struct JournalEntry {
  // The message file in NetmailDir and what identifies it: a file of the
  // same name but another identity is another message.
  std::string message;
  int64_t message_size = 0;
  uint64_t message_inode = 0;
  int64_t message_mtime_ns = 0;
  // The copy into BadNetmailDir to be made; empty when none (kill/sent).
  std::string copy;
  // The /STRIP copy made of the message before; empty when none. It goes
  // with the other copy: the next run strips the message again.
  std::string strip_copy;
  // Netmail written on the message's account (its bounce and the
  // operator's notice): removed too, the next run writes them again.
  std::vector<std::string> written;
  // An outbound file of the node and its size before the message; -1
  // when it did not exist. The packet's terminator is put back on cutting.
  struct Grown {
    std::string path;
    int64_t size = -1;
    bool packet = false;
    bool operator==(const Grown&) const = default;
  };
  std::vector<Grown> files;
  bool operator==(const JournalEntry&) const = default;
};

// The journal's text: one field a line, the path last on its line, and a
// closing "END" line with the CRC-32 of the lines before it, so that an
// entry cut short by a crash, also one cut short over a longer entry
// before it, is known.
std::string JournalText(const JournalEntry& entry);
// The entry of a journal text; nullopt for one cut short or unknown. What
// follows the END line is not read. The older form, without the CRC,
// whose END line ends the file, is read too.
std::optional<JournalEntry> ParseJournal(std::string_view text);

// An entry for the message file `message` as it is now, with the sizes of
// the node's files `files` (packet first) as they are now. `packet_size`,
// when given, is the packet's size as the caller has just statted it (-1
// for none), and the packet is not statted again.
JournalEntry JournalFor(FileSystem& fs, const DirEntry& message_entry,
                        const std::string& message,
                        const std::vector<std::string>& files,
                        std::optional<int64_t> packet_size = std::nullopt);
// Writes the entry whole, in one write at the journal's start (on the
// host, a copy into the journal's start mapped to memory), over the
// entry before (through the run's handle of it, ctx.journal, opened on
// the first entry and kept to the run's end). Throws RunError.
void WriteJournal(RunContext& ctx, const JournalEntry& entry);
// Empties the journal: needed when the message it names stays in
// NetmailDir (it was never touched, or what it added was undone), and at
// the end of a pass; an entry whose message has left may stay. A journal
// that cannot be emptied fails the run (RunError): the next run would
// cut back a packet that has been sent on.
void ClearJournal(RunContext& ctx);
// Empties the journal, closes the run's handle of it and removes it, at
// the end of the run; failures are passed over.
void RemoveJournal(RunContext& ctx);

// Undoes what the message of `entry` added to its node's files and its
// copy, as settling does; the text says what was done (", <path> cut back
// to N bytes", ...), empty when nothing was. Throws RunError.
std::string UndoJournalEntry(FileSystem& fs, const JournalEntry& entry);

// Settles a journal left by an earlier run, as above, with a "!" line
// saying what was done. False, with a "!" line, when the node's busy flag
// is held by another program: the journal stays and the caller must not
// send mail this run. True when there was nothing, or it is settled.
bool SettleJournal(RunContext& ctx);

}  // namespace postlark

#endif  // POSTLARK_NETMAIL_PACK_JOURNAL_H_
