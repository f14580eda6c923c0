#include "msgbase/message_copy.h"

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
  std::string n = NextMsgNumber(fs, cache, dir);
  return {static_cast<uint32_t>(NumberOr0(n)), AddBackslash(dir) + n + ".msg"};
}

}  // namespace

std::optional<std::string> CopyMessageInto(FileSystem& fs,
                                           MsgNumberCache& cache,
                                           std::string_view source,
                                           std::string_view dir) {
  auto [number, target] = NextTarget(fs, cache, dir);
  if (!CopyFile(fs, source, target)) {
    fs.TryRemove(target);
    return std::nullopt;
  }
  NoteMsgAdded(fs, cache, dir, number);
  return target;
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
  return NextTarget(fs, cache, dir).second;
}

bool WriteMessageAs(FileSystem& fs, MsgNumberCache& cache,
                    std::string_view bytes, std::string_view dir,
                    std::string_view target) {
  std::unique_ptr<FileHandle> file;
  try {
    file = fs.Open(target, OpenMode::kCreateExclusive);
  } catch (const RunError&) {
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
  if (auto n = MsgNumberOfName(BaseName(target))) NoteMsgAdded(fs, cache, dir, *n);
  return true;
}

}  // namespace postlark
