// /TRACK: netmail between nodes that are not in the nodelist index is
// bounced. An unlisted sender: the message goes to BadNetmailDir and its
// content, wrapped in a notice, to the addressee; a listed sender writing to
// an unlisted destination: the same with a notice to the sender. The
// operator gets a notification either way; local messages are never
// bounced. Tracking is also the entry to packing.
#ifndef POSTLARK_NETMAIL_TRACKING_H_
#define POSTLARK_NETMAIL_TRACKING_H_

#include <cstdint>
#include <string>

#include "support/ftn_address.h"
#include "netmail/pack_journal.h"
#include "support/run_context.h"

namespace postlark {

enum class BounceCase { kSenderUnlisted, kDestinationUnlisted };

// The texts that open and close a bounce, byte for byte (CR is 13, FF
// 255); the tail names `sysop`.
std::string BounceHead(BounceCase c);
std::string BounceTail(const std::string& sysop);

// Copies the message at `path` into BadNetmailDir (on the disk, named in
// the journal, pack_journal.h) and writes the bounce text file TMPNET.PLD
// in StartDir (its quote stops at 8000 bytes; the bad copy holds
// everything). The message stays in NetmailDir until its bounce is
// written: RemoveStrippedMessage. False, with a "!" line, when the copy
// failed: the message then stays and no bounce text is left.
// `journal`, when given, gets the journal entry written (none: an empty
// message), for WriteBounce.
bool StripMessage(RunContext& ctx, const std::string& path, uint32_t number,
                  BounceCase c, JournalEntry* journal = nullptr);
// Deletes the stripped message once its bounce and notification are on
// the disk, and clears the journal. Throws RunError.
void RemoveStrippedMessage(RunContext& ctx, const std::string& path);
// Writes the bounce to `name` at `to` (point from `point_text`) and the
// operator's notification as new netmail, then removes the two text files.
// Throws RunError when either message cannot be saved. Each message saved
// is added to `journal` (StripMessage's entry, when it names a message),
// which is written again: a run stopped before the stripped message has
// left takes them back, and the next run bounces it once.
void WriteBounce(RunContext& ctx, const FtnAddress& to,
                 const std::string& name, const std::string& intl,
                 const std::string& point_text,
                 JournalEntry* journal = nullptr);

// Tracks message `number` of `dir` when /TRACK is set, then packs it when
// /PACK is set (unless tracking took it away, or held it in NetmailDir
// because its bad copy failed). Nothing when the file is gone, the INTL
// text is empty or the sender is ArcMail.
void TrackMessage(RunContext& ctx, uint32_t number, const std::string& dir,
                  const std::string& to, const std::string& from,
                  const std::string& intl, const std::string& fmpt,
                  const std::string& topt, const std::string& pid,
                  bool file_attach, bool local);

}  // namespace postlark

#endif  // POSTLARK_NETMAIL_TRACKING_H_
