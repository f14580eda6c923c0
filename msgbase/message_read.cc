#include "msgbase/message_read.h"

#include "platform/run_error.h"

namespace postlark {

ReadOutcome ReadMessageFile(FileSystem& fs, const std::string& dir,
                            std::string_view name, MessageFile* file,
                            int* error) {
  *error = 0;
  file->dir = dir;
  file->name = std::string(name);
  std::unique_ptr<FileHandle> handle;
  try {
    handle = fs.Open(dir + file->name, OpenMode::kRead);
  } catch (const RunError& e) {
    if (e.dos_error == kFileNotFound) return ReadOutcome::kGone;
    // A folder under the name is refused as DOS refuses one.
    if (auto entry = fs.Stat(dir + file->name); entry && entry->IsDirectory())
      return ReadOutcome::kNotPlain;
    *error = e.dos_error;
    return ReadOutcome::kFailed;
  }
  if (handle->OpenedThroughLink()) return ReadOutcome::kLink;
  auto entry = handle->StatAtOpen();
  if (!entry) {
    *error = kDiskReadError;
    return ReadOutcome::kFailed;
  }
  if (entry->attr & (kAttrDirectory | kAttrSystem)) return ReadOutcome::kNotPlain;
  file->entry = *entry;
  file->entry.name = file->name;
  try {
    // One read takes the whole of a file of the size the stat gave, and
    // one more byte tells whether it grew meanwhile.
    const size_t want = static_cast<size_t>(
        std::min<int64_t>(entry->size + 1, int64_t{kMessageReadLimit}));
    file->bytes = ReadUpTo(*handle, want);
    file->whole = file->bytes.size() < kMessageReadLimit;
    handle->Close();
  } catch (const RunError& e) {
    *error = e.dos_error;
    return ReadOutcome::kFailed;
  }
  return ReadOutcome::kRead;
}

}  // namespace postlark
