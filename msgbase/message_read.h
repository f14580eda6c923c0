// One message file as the scan pass reads it: opened once under the name
// the folder's listing gave, its entry taken through the open, and its
// bytes read in one go, up to a limit so that memory stays flat whatever
// the size of a message. Every later step for the message (tracking,
// packing, the attach scan, the moves) works from this read; a message
// longer than the limit is read again, in pieces, where its whole text
// is needed.
#ifndef POSTLARK_MSGBASE_MESSAGE_READ_H_
#define POSTLARK_MSGBASE_MESSAGE_READ_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace postlark {

// The most bytes of one message file read at once: a longer text is read
// on in pieces (StoredMessage), so that the memory of a run does not grow
// with the size of a message.
constexpr size_t kMessageReadLimit = size_t{256} << 10;

struct MessageFile {
  std::string dir;   // the message folder, ending in a separator
  std::string name;  // as the folder has it
  DirEntry entry;    // taken through the open
  std::string bytes;  // the whole file, or its first kMessageReadLimit bytes
  bool whole = true;  // `bytes` holds the whole file
  std::string path() const { return dir + name; }
};

enum class ReadOutcome {
  kRead,      // `*file` holds the read
  kGone,      // no file of that name (it went since the listing)
  kLink,      // a symbolic link: another name's file
  kNotPlain,  // a folder, a fifo, a device
  kFailed,    // it could not be opened or read; `*error` says why
};

// Reads the file `name` of `dir` (a folder ending in a separator) as the
// pass does. Nothing else is looked at or changed.
ReadOutcome ReadMessageFile(FileSystem& fs, const std::string& dir,
                            std::string_view name, MessageFile* file,
                            int* error);

}  // namespace postlark

#endif  // POSTLARK_MSGBASE_MESSAGE_READ_H_
