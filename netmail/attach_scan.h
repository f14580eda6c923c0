// /SCAN: a netmail with the file-attach or file-request attribute becomes
// flow-file lines (attach) or request-file lines (request) for the node it
// goes to, and the message itself is packed as /PACK packs it.
#ifndef POSTLARK_NETMAIL_ATTACH_SCAN_H_
#define POSTLARK_NETMAIL_ATTACH_SCAN_H_

#include <cstdint>
#include <string>

#include "msgbase/stored_message.h"
#include "netmail/commit_batch.h"
#include "netmail/netmail_context.h"

namespace postlark {

// The path a flow-file line gives for an attach word: absolute, since the
// mailer would take a relative one from its own directory. A relative word
// is taken from StartDir, "\" counts as a separator, and a file that
// exists is named as it is on disk (the mailer compares names with case).
std::string FlowFilePathOf(NetmailContext& ctx, const std::string& word);

// The flow-file lines of an attach, each with CR LF: one per subject word,
// "^" path with KFS, else "#" path with TFS, else the path alone, each path
// FlowFilePathOf of the word cut at 255 characters; the path itself is
// never cut. No report lines.
std::string AttachLines(NetmailContext& ctx, const std::string& subject,
                        bool kfs, bool tfs);
// The request-file lines of a request, each with CR LF: one per subject
// word (cut at 144 characters), each with its " F'req(ing) : " status line
// and "*" log line. A word beginning with "!" is the password of the name
// before it and goes on that name's line ("NODELIST !secret"), as mailers
// read a request file; the status and log lines show it as "!********".
std::string RequestLines(NetmailContext& ctx, const std::string& subject);
// The request lines of the message file `name` (as on disk), whose
// subject is `subject`: a
// file request written here (`local`) gets them as RequestLines gives
// them. One that came from elsewhere and passes through requests nothing:
// its subject is outside input, and what our mailer requests lands in our
// inbound. It is logged with "!" and travels on as netmail only.
std::string RequestLinesOf(NetmailContext& ctx, const std::string& name,
                           bool local, const std::string& subject);
// The subject the packed attach carries: the bare file names of the words
// (as they are on disk when the file exists), joined by single blanks.
std::string RewrittenSubject(FileSystem& fs, const std::string& subject);

// Scans the message `msg` as the pass loaded it into `commit`. Sent or
// received messages are reported and left alone. An attach without the
// local attribute (in transit) lists only the files of its subject that
// lie in InboundDir, where a bare name is looked up; the others are logged
// with "!" and left out. An attach written here lists every word; one that
// names no ordinary file is logged with "!". A file request in transit
// requests nothing (RequestFilesOf).
void ScanMessage(NetmailContext& ctx, CommitBatch& batch, StoredMessage& msg,
                 MessageCommit& commit, const std::string& intl,
                 const std::string& fmpt, const std::string& topt);

}  // namespace postlark

#endif  // POSTLARK_NETMAIL_ATTACH_SCAN_H_
