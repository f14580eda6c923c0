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
#include "msgbase/control_lines.h"
#include "msgbase/stored_message.h"
#include "netmail/commit_batch.h"
#include "netmail/netmail_context.h"
#include "nodelist/lookup.h"

namespace postlark {

enum class BounceCase { kSenderUnlisted, kDestinationUnlisted };

// The texts that open and close a bounce, byte for byte (CR is 13, FF
// 255); the tail names `sysop`.
std::string BounceHead(BounceCase c);
std::string BounceTail(const std::string& sysop);

// The text of the bounce of the message `msg` for the case `c`: the head,
// the nodelists checked, the message's names, its body quoted (zero bytes
// left out, control-A shown as ".", stopping at 8000 bytes) and the tail.
std::string BounceText(const NetmailContext& ctx, const StoredMessage& msg,
                       BounceCase c);

// Looks the two nodes up as the tracker does (nodelist/lookup.h): while
// tracking is on, through the run's index copy; a missing index turns it
// off for the run, with a "!" line.
NodeLookup FindNode(NetmailContext& ctx, const FtnAddress& first,
                    const FtnAddress& second);

// Tracks the message `msg`, as the pass loaded it, when /TRACK is set:
// an unlisted sender or destination bounces it (its bounce and the
// operator's notice written as new netmail, the message moved into
// BadNetmailDir, all by its commit). A local message is never bounced: it
// is logged ":" as skipped, and "!" when its destination is unlisted.
// Then packs it when /PACK is set (unless tracking took it away, or held
// it in NetmailDir because no BadNetmailDir is configured). Nothing when
// the INTL text is empty or the sender is ArcMail.
void TrackMessage(NetmailContext& ctx, CommitBatch& batch, StoredMessage& msg,
                  MessageCommit& commit, const MsgInfo& info);

}  // namespace postlark

#endif  // POSTLARK_NETMAIL_TRACKING_H_
