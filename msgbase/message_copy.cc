/*
 * Puts messages into another folder under the next free number, by copying, by renaming or from
 * bytes in memory. NextMsgNumber proposes a number from the shared MsgNumberCache, and
 * NoteMsgAdded records it only once the message is in place, so a failed attempt leaves the cache
 * as it was told. A move tries a rename first and falls back on CopyMessageInto; the two-step move
 * hands its rename to the file system and settles the outcome in FinishMessageMove.
 */
#include "msgbase/message_copy.h"

#include <memory>
#include <tuple>

#include "msgbase/message_directory.h"
#include "msgbase/msg_files.h"
#include "platform/run_error.h"
#include "support/file_utils.h"
#include "support/text.h"

namespace postlark {
namespace {

// The next free number of `dir` and the path of a new message under it.
std::pair<uint32_t, std::string> NextTarget(FileSystem& fs,
                                            MsgNumberCache& cache,
                                            std::string_view dir) {
  // The text form goes into the file name and the number into the cache: "7" gives 7 and a path
  // ending in "7.msg".
  std::string n = NextMsgNumber(fs, cache, dir);
  return {static_cast<uint32_t>(NumberOr0(n)), AddBackslash(dir) + n + ".msg"};
}

}  // namespace

std::optional<std::string> CopyMessageInto(FileSystem& fs,
                                           MsgNumberCache& cache,
                                           std::string_view source,
                                           std::string_view dir) {
  // Outside the try blocks, so a RunError raised while finding the number reaches the caller
  // instead of becoming nullopt.
  auto [number, target] = NextTarget(fs, cache, dir);
  std::unique_ptr<FileHandle> in, out;
  // The source is opened before a target is created, so an unreadable source leaves no empty
  // message behind.
  try {
    in = fs.Open(source, OpenMode::kRead);
  } catch (const RunError&) {
    return std::nullopt;
  }
  // Created exclusively: a number another program takes meanwhile is
  // its message, passed over and never written into or removed.
  for (int attempt = 0; !out; ++attempt) {
    try {
      out = fs.Open(target, OpenMode::kCreateExclusive);
    } catch (const RunError&) {
      // Only a target that now exists means the number was taken; after other failures a new
      // number would not help. With 5, 6 and 7 each taken in turn, the third failure (attempt 2)
      // gives up.
      if (attempt == 2 || !fs.Exists(target)) return std::nullopt;
      std::tie(number, target) = NextTarget(fs, cache, dir);
    }
  }
  try {
    CopyRest(*in, *out);
    // Closed inside the try so that an error reported only on closing also counts as a failed
    // copy.
    out->Close();
    in->Close();
  } catch (const RunError&) {
    // The handle is let go before the file is removed. The file is this function's own, since it
    // was created exclusively.
    out.reset();
    fs.TryRemove(target);
    return std::nullopt;
  }
  NoteMsgAdded(fs, cache, dir, number);
  return target;
}

bool MoveByRename(FileSystem& fs, std::string_view source_dir,
                  std::string_view dir) {
  auto from = fs.Stat(DirectoryPath(source_dir));
  auto to = fs.Stat(DirectoryPath(dir));
  // Both Stat results are tested before they are used, so a missing folder gives false. The
  // devices must match because a rename cannot cross file systems.
  return from && to && from->IsDirectory() && to->IsDirectory() &&
         from->device == to->device &&
         fs.IsWritableFolder(DirectoryPath(dir));
}

std::optional<std::string> MoveMessageInto(FileSystem& fs,
                                           MsgNumberCache& cache,
                                           std::string_view source,
                                           std::string_view dir,
                                           bool* renamed) {
  *renamed = false;
  auto on_disk = fs.Resolve(source);
  // When the source does not resolve, the copy below is still tried and reports the failure as
  // nullopt.
  if (on_disk && MoveByRename(fs, DirName(*on_disk), dir)) {
    std::string folder = fs.Resolve(DirectoryPath(dir)).value_or(
        std::string(DirectoryPath(dir)));
    // A number another program takes meanwhile is passed over, as a copy
    // created exclusively would pass over it.
    for (int attempt = 0; attempt < 3; ++attempt) {
      std::string n = NextMsgNumber(fs, cache, dir);
      std::string target = JoinPath(folder, n + ".msg");
      auto result = fs.RenameIfFree(*on_disk, target);
      if (result == FileSystem::RenameResult::kRenamed) {
        NoteMsgAdded(fs, cache, dir, static_cast<uint32_t>(NumberOr0(n)));
        *renamed = true;
        // The path is returned in the caller's spelling of `dir`, although the rename used the
        // resolved folder.
        return AddBackslash(dir) + n + ".msg";
      }
      // A refused rename goes straight to the copy; a taken number gets another try, three in all.
      // After either, `*renamed` is still false, which tells the caller that the source is left to
      // remove.
      if (result == FileSystem::RenameResult::kFailed) break;
    }
  }
  return CopyMessageInto(fs, cache, source, dir);
}

MessageMove StartMessageMove(FileSystem& fs, MsgNumberCache& cache,
                             std::string_view source, std::string_view on_disk,
                             std::string_view dir) {
  std::string folder =
      fs.Resolve(DirectoryPath(dir)).value_or(std::string(DirectoryPath(dir)));
  std::string n = NextMsgNumber(fs, cache, dir);
  // The strings are copied because the views passed in may be gone by the time FinishMessageMove
  // runs. The number is not noted in the cache yet.
  MessageMove move{std::string(source), std::string(dir),
                   static_cast<uint32_t>(NumberOr0(n)),
                   AddBackslash(dir) + n + ".msg"};
  move.under_way = fs.RenameSoon(on_disk, JoinPath(folder, n + ".msg"));
  return move;
}

std::optional<std::string> FinishMessageMove(FileSystem& fs,
                                             MsgNumberCache& cache,
                                             const MessageMove& move,
                                             bool* renamed) {
  // The result is asked for without naming a move, so each StartMessageMove must be paired with
  // its own FinishMessageMove on the same `fs`.
  if (fs.RenameSoonResult() == FileSystem::RenameResult::kRenamed) {
    NoteMsgAdded(fs, cache, move.dir, move.number);
    *renamed = true;
    return move.target;
  }
  // Taken meanwhile, or refused: as the one-step move goes on from there.
  return MoveMessageInto(fs, cache, move.source, move.dir, renamed);
}

std::optional<std::string> WriteMessageInto(FileSystem& fs,
                                            MsgNumberCache& cache,
                                            std::string_view bytes,
                                            std::string_view dir) {
  auto [number, target] = NextTarget(fs, cache, dir);
  try {
    fs.WriteFile(target, bytes);
  } catch (const RunError&) {
    fs.TryRemove(target);
    return std::nullopt;
  }
  NoteMsgAdded(fs, cache, dir, number);
  return target;
}

std::string NextCopyPath(FileSystem& fs, MsgNumberCache& cache,
                         std::string_view dir) {
  // Nothing is reserved: asking twice without adding a message may give the same path.
  // WriteMessageAs notices a name taken in between.
  return NextTarget(fs, cache, dir).second;
}

bool WriteMessageAs(FileSystem& fs, MsgNumberCache& cache,
                    std::string_view bytes, std::string_view dir,
                    std::string_view target) {
  std::unique_ptr<FileHandle> file;
  try {
    file = fs.Open(target, OpenMode::kCreateExclusive);
  } catch (const RunError&) {
    // Nothing is removed here, since the file at `target` may be another program's message; only
    // the write below cleans up, after the creation succeeded.
    return false;
  }
  try {
    file->Write(bytes);
    file->Close();
  } catch (const RunError&) {
    file.reset();
    fs.TryRemove(target);
    return false;
  }
  // The number is read back from the file name, "12.msg" giving 12; a name that yields no number
  // is written but not noted.
  if (auto n = MsgNumberOfName(BaseName(target))) NoteMsgAdded(fs, cache, dir, *n);
  return true;
}

}  // namespace postlark
