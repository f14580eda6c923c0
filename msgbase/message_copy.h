// Copies of stored messages into another message directory under the next
// free number there: the copies of /STRIP, the moves of /MOVESNT and REC=,
// the sent and bad copies of packing and tracking.
#ifndef POSTLARK_MSGBASE_MESSAGE_COPY_H_
#define POSTLARK_MSGBASE_MESSAGE_COPY_H_

#include <optional>
#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "support/msg_number_cache.h"

namespace postlark {

// Copies `source` to `dir` + NextMsgNumber + ".msg" and returns that path;
// the copy is complete and closed when this returns. The target is
// created exclusively: a number another program takes meanwhile is passed
// over (the next one is taken), and its file is left as it is. nullopt
// when any byte could not be read or written: a partial target of its own
// is removed and `source` is untouched. Throws RunError only when `dir` is missing and cannot be
// created.
std::optional<std::string> CopyMessageInto(FileSystem& fs,
                                           MsgNumberCache& cache,
                                           std::string_view source,
                                           std::string_view dir);

// True iff a message of `source_dir` can go to `dir` by a rename: both
// folders exist on one file system, and `dir` takes new entries.
bool MoveByRename(FileSystem& fs, std::string_view source_dir,
                  std::string_view dir);

// Puts `source` at `dir` + NextMsgNumber + ".msg" and returns that path:
// by a rename when MoveByRename holds (the file keeps its bytes, its
// times and its mode; `*renamed` is set), else, or when the rename is
// refused, as CopyMessageInto does, leaving `source` for the caller to
// remove. nullopt, with `source` where it was, when the copy failed.
// Throws RunError as CopyMessageInto does.
std::optional<std::string> MoveMessageInto(FileSystem& fs,
                                           MsgNumberCache& cache,
                                           std::string_view source,
                                           std::string_view dir,
                                           bool* renamed);

// MoveMessageInto in two steps, the rename made beside the caller's next
// steps (FileSystem::RenameSoon), for a caller that has just found
// MoveByRename true for the folders. StartMessageMove begins the rename
// of `on_disk` (the message `source` as its folder names it) into `dir`
// under NextMsgNumber; FinishMessageMove waits for it and returns what
// MoveMessageInto would: the path when the rename was made, else the
// result of MoveMessageInto made then (another number, or the copy).
// Throws RunError as MoveMessageInto does.
struct MessageMove {
  std::string source;
  std::string dir;
  uint32_t number = 0;
  std::string target;      // dir + number + ".msg"
  bool under_way = false;  // RenameSoon's answer
};
MessageMove StartMessageMove(FileSystem& fs, MsgNumberCache& cache,
                             std::string_view source, std::string_view on_disk,
                             std::string_view dir);
std::optional<std::string> FinishMessageMove(FileSystem& fs,
                                             MsgNumberCache& cache,
                                             const MessageMove& move,
                                             bool* renamed);

// The same from bytes already read (the whole message file).
std::optional<std::string> WriteMessageInto(FileSystem& fs,
                                            MsgNumberCache& cache,
                                            std::string_view bytes,
                                            std::string_view dir);

// The path a copy into `dir` takes now: `dir`, NextMsgNumber, ".msg".
std::string NextCopyPath(FileSystem& fs, MsgNumberCache& cache,
                         std::string_view dir);
// Writes `bytes` (a whole message file) as the new file `target` of `dir`
// (a NextCopyPath), created exclusively and complete when this returns
// true. False when it could not be written or the name was taken
// meanwhile: a partial target is removed, one that was there is left.
bool WriteMessageAs(FileSystem& fs, MsgNumberCache& cache,
                    std::string_view bytes, std::string_view dir,
                    std::string_view target);

}  // namespace postlark

#endif  // POSTLARK_MSGBASE_MESSAGE_COPY_H_
