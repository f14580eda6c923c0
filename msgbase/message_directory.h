// Message directories as a whole: counting their messages, the number for
// a message to be added, renumbering at the end of a run, and the small
// file tests and file operations that go with them. Every operation
// handles any number of files. DirectoryExists, MakeDirectoryIfMissing
// (support/file_utils.h) and StripTrailingBackslash (support/text.h) are
// the remaining directory tests.
#ifndef POSTLARK_MSGBASE_MESSAGE_DIRECTORY_H_
#define POSTLARK_MSGBASE_MESSAGE_DIRECTORY_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "screen/screen.h"

namespace postlark {

// The number of message files ("*.msg" in any case, ordinary and
// read-only files) in `dir`; 0 for a missing directory.
size_t MessageCount(FileSystem& fs, std::string_view dir);

// The number for a message to be added to `dir` (with or without a
// trailing separator), in decimal: the highest number of its message
// files plus 1, so "1" when there is none or none reads as a number. A
// missing directory is created first; throws RunError(3) when it cannot be.
std::string NextMsgNumber(FileSystem& fs, std::string_view dir);
// Renumbers the message files of `dir` 1, 2, 3 and so on, in the order of
// their numbers; each renamed file gets the name "<n>.msg" in lower case.
// Only the files that reading by number reaches take part: a name that is
// not just the number and ".msg" (ABC.MSG, 007.MSG), or a second spelling
// of one (7.MSG beside 7.msg), keeps its name. A number that any entry
// spells (7.msg, 7.MSG, 007.msg) is taken: each file gets the lowest free
// number after the one before it, so no two files ever share a number. A
// rename that the host refuses leaves the file as it was and is counted
// in the outcome, for the caller to report. A directory
// without message files only shows "Nothing to renumber" in the status
// window at its cursor and ends the line, as every status line ends.
struct RenumberOutcome {
  size_t failed = 0;  // renames the host refused
  int error = 0;      // the DOS error of the first
  std::string first;  // the name it would have renamed
};
RenumberOutcome RenumberMessages(FileSystem& fs, Screen& screen,
                                 std::string_view dir);

// True iff an ordinary or read-only file matches `path`; its last part may
// be a DOS wildcard ("*.msg"). Folders, hidden and system entries do not
// count.
bool FileExists(FileSystem& fs, std::string_view path);

// Appends the lines of the text file `source` to `target`, each ended by
// CR LF (a source line may end in CR LF, LF or CR; a Ctrl-Z ends the
// source). `target` is created when missing, even when `source` is.
// Throws RunError when a file cannot be read or written.
void AppendTextFile(FileSystem& fs, std::string_view source,
                    std::string_view target);

// The packed DOS date and time (date in the high 16 bits) of the existing
// file `path`. Throws RunError(2) when there is none.
uint32_t FileStamp(FileSystem& fs, std::string_view path);

}  // namespace postlark

#endif  // POSTLARK_MSGBASE_MESSAGE_DIRECTORY_H_
