// /PACK: one unsent netmail packed into the outbound packet of the node it
// must go to (its destination, or the Via node of a route), then deleted
// (kill/sent) or moved to BadNetmailDir. The attach scan packs the same way
// and shares the pieces declared here.
#ifndef POSTLARK_NETMAIL_PACKING_H_
#define POSTLARK_NETMAIL_PACKING_H_

#include <cstdint>
#include <functional>
#include <string>

#include "msgbase/msg_flags.h"
#include "msgbase/stored_message.h"
#include "netmail/outbound_names.h"
#include "netmail/packet_writer.h"
#include "support/ftn_address.h"
#include "support/run_context.h"

namespace postlark {

// The addresses of one message: destination and origin from the INTL text
// with the points of TOPT and FMPT, and the packet target.
struct PackAddresses {
  FtnAddress destination;
  FtnAddress origin;
  FtnAddress target;
};

// Sets IMM, KFS, TFS and DIR from the FLAGS text, with their status and log
// lines.
void ReadFlagWords(RunContext& ctx, const std::string& flags_text,
                   MsgFlags& flags);
// The destination, origin and packet target of a message: crash and direct
// mail to a foreign node goes to the node (point 0); other mail not for
// the system's own points is routed along the routing table, which may set
// PacketPassword (reset to eight blanks first).
PackAddresses ChoosePacketTarget(RunContext& ctx, const std::string& intl,
                                 const std::string& fmpt,
                                 const std::string& topt,
                                 const MsgFlags& flags);
// The " To   : " and " Via  : " status and log lines.
void ReportTarget(RunContext& ctx, const PackAddresses& a);

// The "!" line of the message at `msg_path` that stays in NetMail because
// it cannot go into BadNetmailDir.
void LogCannotCopy(RunContext& ctx, const std::string& msg_path);
// Before a packed message leaves NetmailDir: when it is not kill/sent, the
// path its copy into BadNetmailDir is to take (`*copy_path`, else left
// empty). False (with a "!" line) when none is configured (the setting is
// just a separator) or the directory cannot be made; the message must then
// stay where it is. With `move_later`, a message that can go by a rename
// (MoveByRename) gets no copy: `*move_later` is set, and the message is
// moved once its packet is complete.
bool PlanBadNetmailCopy(RunContext& ctx, const std::string& msg_path,
                        const MsgFlags& flags, std::string* copy_path,
                        bool* move_later = nullptr);
// Makes the planned copy of the message file at `msg_path`, complete when
// it returns true; false with a "!" line when it failed (the message then
// stays). Catches the RunError of that one copy.
bool MakeBadNetmailCopy(RunContext& ctx, const std::string& msg_path,
                        const std::string& copy_path);
// A packet that fails CheckPacket is set aside with a "!" line, so that the
// mail goes into a fresh packet under the usual name.
void SetDamagedPacketAside(RunContext& ctx, const std::string& packet);

// Writes the node's outbound files while its busy flag is held;
// `packet_there` says whether the packet is there before the message.
using NodeWriter = std::function<void(const OutboundPaths& paths,
                                      PacketMessage& packed, bool packet_there)>;
// The second stage that /PACK and /SCAN share, on the message `msg` as
// loaded (its file is not read again): packet target, outbound
// names; then, with the node's busy flag taken and the copy into
// BadNetmailDir made, `before`, the packed message (whose subject
// `before` may change) and `after`; then the message leaves NetmailDir,
// all while the flag is held and the journal (pack_journal.h) names the
// message. A busy node or a failed copy leaves everything as it was, with
// a "!" line. The journal names the files the message may grow: the
// packet, the request file for a file request, and with `grows_flow` the
// flow file. `report`, when given, says what is about to be written (log
// and status lines only, nothing of the disk) before `before`: ahead of
// the journal's entry when nothing but the packet's own write can fail
// after it, so that its lines go out with the entry (WriteJournal).
void PackToNode(RunContext& ctx, StoredMessage& msg, const std::string& intl,
                const std::string& fmpt, const std::string& topt,
                const MsgFlags& flags, const NodeWriter& before,
                const NodeWriter& after, bool grows_flow = false,
                const NodeWriter& report = nullptr);

// Packs message `number` of `dir` (nothing when the file is gone, or when it
// is sent or received). A node whose busy flag another program holds is
// left for the next run with a "!" line.
void PackMessage(RunContext& ctx, uint32_t number, const std::string& dir,
                 const std::string& intl, const std::string& fmpt,
                 const std::string& topt);

}  // namespace postlark

#endif  // POSTLARK_NETMAIL_PACKING_H_
