// The two maintenance sweeps over the flow files of the whole outbound
// tree: /CHKOLD deletes mail files that have waited longer than a number of
// days and takes their lines out of the flow files; /RECOVER re-attaches
// orphan mail files (files named like a flow file but listed in no line of
// it) with the delete-after-sending prefix "^". Each node's busy flag is
// taken before its flow file is read and changed, as packing does; a node
// another program holds is left for the next run. The process's current
// directory is never changed: every path is formed in full.
#ifndef POSTLARK_NETMAIL_OUTBOUND_SWEEP_H_
#define POSTLARK_NETMAIL_OUTBOUND_SWEEP_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/file_system.h"
#include "support/reporter.h"
#include "netmail/netmail_context.h"

namespace postlark {

enum class OutboundSweepMode { kChkOld = 1, kRecover = 2 };

// The day value of a packed DOS date and time: (year - 1980) * 384 + month
// * 32 + day, plus one when the time is 16:00 or later. The date word itself
// counts 512 a year, which would make mail of late December look four
// months old in January; a year here is its twelve months of 32 days.
uint32_t DayValue(uint32_t packed);
// The age in days between two packed stamps as the clean-up counts it:
// 32 days a month, 12 months a year.
uint32_t AgeInDays(uint32_t now_packed, uint32_t file_packed);
// A text read as hexadecimal digits, any other character counting as the
// digit 0 (names in the outbound are hexadecimal by construction).
uint32_t HexValue(std::string_view text);

// One folder of the outbound tree: the root or a zone folder beside it,
// or a point folder ("<node base>.pnt") in one of those.
struct OutboundFolder {
  std::string path;
  // The folder's zone: the hex after the first "." of a zone folder's
  // name, the main zone for the root.
  uint32_t zone = 0;
  bool point_folder = false;
  uint16_t net = 0, node = 0;  // a point folder's node, from its name
  // A zone or point folder that is a symbolic link: it could lead
  // anywhere, and nothing in it is to be read or changed.
  bool link = false;
};
// The folders of the outbound tree in the order the sweep visits them: in
// the parent of `outbound_dir`, every folder whose name is the root's own
// name with or without an extension ("out", "out.002", "out.01a"), in
// directory order, each followed by its "*.pnt" point folders. A linked
// zone folder is listed without its point folders. A relative
// `outbound_dir` is taken from the working directory. Changes nothing.
std::vector<OutboundFolder> OutboundFolders(FileSystem& fs,
                                            std::string_view outbound_dir,
                                            int16_t main_zone);

// True iff the flow file `path` is a symbolic link or has a name
// elsewhere (a hard link): what it lists, deletes or is appended to could
// be anything, so the sweep neither reads nor changes it.
bool IsLinkedFlowFile(FileSystem& fs, const std::string& path);

// The file an examined flow-file line lists, as /CHKOLD reads the line:
// the line without its first character (a prefix such as "^", "#" or the
// mailer's "~") when that names an ordinary file, else the whole line when
// it does. Relative lines are taken from the flow file's `folder`.
struct ListedFile {
  std::string path;
  DirEntry entry;
  bool prefixed = false;
};
// nullopt when the line names no ordinary file (a missing file, a folder).
std::optional<ListedFile> FindListedFile(FileSystem& fs,
                                         std::string_view folder,
                                         std::string_view line);

// Whether /RECOVER re-attaches the file `name` found beside a node's flow
// files when no line names it: a packet ".pkt" or an ArcMail bundle
// (".mo?", ".tu?", ".we?", ".th?", ".fr?", ".sa?", ".su?", the "?" a digit
// or letter; any case). Only such files are re-attached: the mailer deletes
// what a "^" line lists once it is sent.
bool IsOrphanMailName(std::string_view name);
// Whether some line of `lines` (a node's flow files) names `name`: the
// exact, case-sensitive substring /RECOVER looks for.
bool NamedInFlowLines(const std::vector<std::string>& lines,
                      std::string_view name);

// Visits the outbound tree (OutboundFolders): in each folder every
// "*.?lo" flow file, in directory order. Each flow file is shown and
// logged ":" as "<name> =\x10 zone:net/node.point" and then checked
// (kChkOld, with `chk_old_days`) or recovered (kRecover). A zone or point
// folder that is a symbolic link is passed over with a "!" line. A flow
// file that is a symbolic link, or has a name elsewhere, is neither read
// nor changed: it is set aside ("<name>.bad") with a "!" line, and the
// sweep goes on with the next. Every flow-file path, and every line
// /RECOVER forms from one, is a full path. Throws RunError on a failure
// to delete or write.
void SweepOutbound(FileSystem& fs, Clock& clock, Reporter& reporter,
                   std::string_view outbound_dir, int chk_old_days,
                   OutboundSweepMode mode, int16_t main_zone);
// The same with the run's outbound, ChkOldDays and MainZone.
void SweepOutbound(NetmailContext& ctx, OutboundSweepMode mode);

// /CHKOLD on one flow file. Each examined line (longer than three
// characters) that names an existing file older than `chk_old_days` is
// reported "?" and kept; else, when the line without its first character
// (a prefix such as "^", "#" or the mailer's "~") names an existing file
// that is old, the file is deleted and its line removed; a line naming
// neither (a missing file, a folder) is reported "!" and kept. Relative
// lines are taken from the flow file's folder. A flow file that cannot be
// read is skipped silently; it is rewritten only when a line goes.
void CheckOldFlowFile(FileSystem& fs, Clock& clock, Reporter& reporter,
                      std::string_view flow_path, int chk_old_days);

// /RECOVER on one flow file: every mail file in its folder named like it
// ("<base>.*"), a packet ".pkt" or an ArcMail bundle (".mo?", ".tu?",
// ".we?", ".th?", ".fr?", ".sa?", ".su?", the "?" a digit or letter; any
// case), is appended as "^<folder>/<name>" unless its name occurs in a
// line of the flow file or of another flow file of the node beside it
// ("<base>.?lo", case-sensitive). Any other such file that no line names
// is left alone with a "!" line, said by the node's first flow file only;
// the flow files themselves, packets to send (".?ut"), ".z" and the
// mailers' control files (.bsy, .csy, .try, .hld, .req) are passed over
// without a word.
void RecoverFlowFile(FileSystem& fs, Clock& clock, Reporter& reporter,
                     std::string_view flow_path);

}  // namespace postlark

#endif  // POSTLARK_NETMAIL_OUTBOUND_SWEEP_H_
