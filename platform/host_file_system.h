// FileSystem on POSIX: case-insensitive lookup of every path component,
// DOS wildcard search over readdir, retrying open and read. A name given
// in its exact case costs one system call; a name that is not there in
// that case is looked up in the names of its folder, listed once and then
// kept in step with the disk through inotify (folders on network file
// systems, or when inotify is not available, are listed every time).
#ifndef POSTLARK_PLATFORM_HOST_FILE_SYSTEM_H_
#define POSTLARK_PLATFORM_HOST_FILE_SYSTEM_H_

#include <memory>

#include "platform/file_system.h"

namespace postlark {

class HostFileSystem : public FileSystem {
 public:
  HostFileSystem();
  ~HostFileSystem() override;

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
  class NameCache;
  // `path` (host form) is not there as written: its folder resolved
  // without case, then its last part looked up in that folder's names.
  std::optional<std::string> ResolveMissing(const std::string& path);

  // Shared by copies of this object (the disk is the same).
  std::shared_ptr<NameCache> names_;
};

// Packed DOS date and time (date in the high 16 bits) of a host time, in
// local time. Years before 1980 pack as 1980-01-01 00:00:00.
uint32_t PackDosTime(std::time_t t);

}  // namespace postlark

#endif  // POSTLARK_PLATFORM_HOST_FILE_SYSTEM_H_
