// /PACK: one unsent netmail packed into the outbound packet of the node it
// must go to (its destination, or the Via node of a route), then deleted
// (kill/sent) or moved to BadNetmailDir. What is written, and how the
// message leaves, goes into the message's commit (netmail/commit_batch.h):
// nothing is written here. The attach scan packs the same way and shares
// the pieces declared here.
#ifndef POSTLARK_NETMAIL_PACKING_H_
#define POSTLARK_NETMAIL_PACKING_H_

#include <cstdint>
#include <functional>
#include <string>

#include "msgbase/msg_flags.h"
#include "msgbase/stored_message.h"
#include "netmail/commit_batch.h"
#include "netmail/netmail_context.h"
#include "netmail/outbound_names.h"
#include "netmail/packet_writer.h"
#include "support/ftn_address.h"

namespace postlark {

// The addresses of one message: destination and origin from the INTL text
// with the points of TOPT and FMPT, the packet target, and the password a
// new packet to the target carries (eight blanks for none).
struct PackAddresses {
  FtnAddress destination;
  FtnAddress origin;
  FtnAddress target;
  std::string password = "        ";
};

// Sets IMM, KFS, TFS and DIR from the FLAGS text, with their status and log
// lines.
void ReadFlagWords(NetmailContext& ctx, const std::string& flags_text,
                   MsgFlags& flags);
// The destination, origin and packet target of a message: crash and direct
// mail to a foreign node goes to the node (point 0); other mail not for
// the system's own points is routed along the routing table, whose entry
// gives the password.
PackAddresses ChoosePacketTarget(NetmailContext& ctx, const std::string& intl,
                                 const std::string& fmpt,
                                 const std::string& topt,
                                 const MsgFlags& flags);
// The " To   : " and " Via  : " status and log lines.
void ReportTarget(NetmailContext& ctx, const PackAddresses& a);

// The "!" line of the message at `msg_path` that stays in NetMail because
// it cannot go into BadNetmailDir.
void LogCannotCopy(NetmailContext& ctx, const std::string& msg_path);

// How the message `msg` (its file `path`, as read: `entry`) leaves NetMail
// into the message folder `dir` when its commit is done: renamed there
// under a number the batch reserves, where the two folders are on one file
// system and `dir` takes new names; else copied there and removed. With
// `mark_sent` it lands with its attribute byte set to 0x0A (/MOVESNT).
// REQUIRES: `dir` exists, ends in a separator.
void LeaveInto(NetmailContext& ctx, CommitBatch& batch,
               const StoredMessage& msg, const std::string& dir,
               bool mark_sent, MessageCommit& commit);
// A copy of the message `msg` (its file `path`) as a new file of `dir`,
// under a number the batch reserves; with `mark_sent` its attribute byte
// is 0x0A.
NewMessageFile CopyOfMessage(NetmailContext& ctx, CommitBatch& batch,
                             const StoredMessage& msg, const std::string& path,
                             const std::string& dir, bool mark_sent = false);

// Writes the node's lines and may change what the packed message says (an
// attach's subject), once the node and its names are known:
// `packet_there` says whether the packet is there before the message.
using NodeWriter = std::function<void(NodeFiles& node, PacketMessage& packed,
                                      MessageCommit& commit)>;
// The second stage that /PACK and /SCAN share, on the message `msg` as the
// pass loaded it: packet target, outbound names and the node's busy flag
// (a busy node, or one whose files cannot be used, leaves the message
// where it is, with a "!" line); then how the message leaves (removed when
// kill/sent, else moved into BadNetmailDir: a "!" line, and the message
// stays, when none is configured); then `writer`; then the packed message
// and the "Moving Sent" lines, all into `commit`.
void PackToNode(NetmailContext& ctx, CommitBatch& batch, StoredMessage& msg,
                MessageCommit& commit, const std::string& intl,
                const std::string& fmpt, const std::string& topt,
                const MsgFlags& flags, const NodeWriter& writer);

// Packs the message `msg` (nothing when it is sent or received) into
// `commit`. A node whose busy flag another program holds is left for the
// next run with a "!" line.
void PackMessage(NetmailContext& ctx, CommitBatch& batch, StoredMessage& msg,
                 MessageCommit& commit, const std::string& intl,
                 const std::string& fmpt, const std::string& topt);

}  // namespace postlark

#endif  // POSTLARK_NETMAIL_PACKING_H_
