// One message file as the scan pass read it: the entry the file had when
// it was statted just before the read, and the bytes read. The later steps
// for the same message (packing, the attach scan) take these bytes instead
// of reading the file again, but only while a fresh stat of the file still
// gives that entry (name, identity, size and change time); a file that
// another program changed, or replaced, in between is read again.
#ifndef POSTLARK_SUPPORT_MESSAGE_READ_H_
#define POSTLARK_SUPPORT_MESSAGE_READ_H_

#include <optional>
#include <string>

#include "platform/file_system.h"

namespace postlark {

struct MessageRead {
  std::string dir;  // the message directory, as the reader named it
  DirEntry entry;   // statted before the read
  std::string bytes;
  // The value of the first FLAGS line of these bytes, once the scan has
  // parsed them (MsgInfo::Flags), so that the later steps need not again.
  std::optional<std::string> flags_text = std::nullopt;

  // True iff `now`, a fresh stat of a file of `now_dir`, shows the file
  // that was read.
  bool Matches(const std::string& now_dir, const DirEntry& now) const {
    return now_dir == dir && now.name == entry.name &&
           now.device == entry.device && now.inode == entry.inode &&
           now.size == entry.size && now.mtime_ns == entry.mtime_ns &&
           now.attr == entry.attr;
  }
};

}  // namespace postlark

#endif  // POSTLARK_SUPPORT_MESSAGE_READ_H_
