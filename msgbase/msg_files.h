// The message files of a message directory: which names are messages and
// what number each carries, the listing in directory order, and the
// highest number. The
// system names every message file it creates "<n>.msg" in lower case;
// existing ones are found whatever their case.
#ifndef POSTLARK_MSGBASE_MSG_FILES_H_
#define POSTLARK_MSGBASE_MSG_FILES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace postlark {

// Names whose number reads above this are not message numbers, so that
// the number after the highest always fits.
constexpr uint32_t kMaxMsgNumber = 0x7FFFFFFE;

// "<n>.msg".
std::string MsgFileName(uint32_t number);
// `dir` joined with MsgFileName(number); an empty `dir` is the current
// directory.
std::string MsgFilePath(std::string_view dir, uint32_t number);

// The number of a message file name: the text before its first "." read as
// a decimal number (leading blanks skipped). nullopt when that text does
// not read as a number, or reads below 0 or above kMaxMsgNumber.
std::optional<uint32_t> MsgNumberOfName(std::string_view name);

struct MsgFile {
  std::string name;                // as it is on disk
  std::optional<uint32_t> number;  // MsgNumberOfName(name)
};

// The entries of `dir` matching "*.msg" in any case, ordinary and
// read-only files only (no folders, hidden or system entries), in directory
// order. A missing directory lists nothing.
std::vector<MsgFile> ListMsgFiles(FileSystem& fs, std::string_view dir);

// The largest number among the message files of `dir`; 0 when none has a
// number or the directory is missing.
uint32_t HighestMsgNumber(FileSystem& fs, std::string_view dir);
// The directory `dir` names, in the form Stat takes: no trailing
// separator, "." for the empty text, "/" for the root.
std::string DirectoryPath(std::string_view dir);

}  // namespace postlark

#endif  // POSTLARK_MSGBASE_MSG_FILES_H_
