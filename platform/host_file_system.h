// FileSystem on POSIX: case-insensitive lookup of every path component,
// DOS wildcard search over readdir, retrying open and read.
//
// A name missing under its exact spelling is looked for without case in an
// index of its directory's names, so that a run which keeps adding files to
// one directory (or renaming them) does not read the whole directory for
// every new name. An index holds while the directory keeps the identity and
// change time it had when it was read; this object's own creates, removes
// and renames keep it current. The exact name is always asked of the disk
// first; only a foreign change that left the directory's change time as it
// was (within one tick of the file system's clock) can go unseen by the
// search without case until the directory next changes.
#ifndef POSTLARK_PLATFORM_HOST_FILE_SYSTEM_H_
#define POSTLARK_PLATFORM_HOST_FILE_SYSTEM_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/file_system.h"

namespace postlark {

class HostFileSystem : public FileSystem {
 public:
  std::optional<std::string> Resolve(std::string_view path) override;
  std::vector<DirEntry> Find(std::string_view pattern,
                             uint8_t allowed) override;
  std::optional<DirEntry> Stat(std::string_view path) override;
  std::unique_ptr<FileHandle> Open(std::string_view path, OpenMode mode,
                                   unsigned perms = 0644) override;
  void Remove(std::string_view path) override;
  void Rename(std::string_view from, std::string_view to) override;
  bool MakeDirectory(std::string_view path) override;

  // The path for a new or existing entry: an existing entry found without
  // case keeps its name on disk; otherwise the directories are resolved
  // without case and the last component stays as given.
  std::string PathForWrite(std::string_view path);

 private:
  using DirKey = std::pair<uint64_t, uint64_t>;  // device, inode
  struct DirState {
    DirKey key;
    int64_t mtime_ns;
  };
  // The names of one directory by their lower-case form, as of `mtime_ns`.
  struct NameIndex {
    int64_t mtime_ns = 0;
    std::unordered_map<std::string, std::vector<std::string>> names;
  };

  // The name in `dir` equal to `name` without case: the exact one first,
  // else the first in byte order.
  std::optional<std::string> FindNoCase(const std::string& dir,
                                        std::string_view name);
  // Identity and change time of the directory `dir` ("" is "."); nullopt
  // when it is not one.
  std::optional<DirState> StateOf(const std::string& dir);
  // After this object added `added` to and/or removed `removed` from `dir`
  // (each may be empty), whose state was `before` just ahead of the change:
  // the index takes the change and the new change time, or is dropped when
  // the directory had changed before.
  void NoteChange(const std::string& dir, const std::optional<DirState>& before,
                  std::string_view added, std::string_view removed);

  std::map<DirKey, NameIndex> indexes_;
};

// Packed DOS date and time (date in the high 16 bits) of a host time, in
// local time. Years before 1980 pack as 1980-01-01 00:00:00.
uint32_t PackDosTime(std::time_t t);

}  // namespace postlark

#endif  // POSTLARK_PLATFORM_HOST_FILE_SYSTEM_H_
