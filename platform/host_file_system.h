// FileSystem on POSIX: case-insensitive lookup of every path component,
// DOS wildcard search over readdir, retrying open and read. One thread,
// plain system calls; each call is complete when it returns.
#ifndef POSTLARK_PLATFORM_HOST_FILE_SYSTEM_H_
#define POSTLARK_PLATFORM_HOST_FILE_SYSTEM_H_

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/file_system.h"

struct stat;  // <sys/stat.h>

namespace postlark {

class HostFileSystem : public FileSystem {
 public:
  std::optional<std::string> Resolve(std::string_view path) override;
  std::vector<DirEntry> Find(std::string_view pattern,
                             uint8_t allowed) override;
  NameList FindNames(std::string_view pattern, uint8_t allowed,
                     int* error = nullptr) override;
  std::optional<DirEntry> Stat(std::string_view path) override;
  std::unique_ptr<FileHandle> Open(std::string_view path, OpenMode mode,
                                   unsigned perms = kFileModeShared) override;
  void Remove(std::string_view path) override;
  void Rename(std::string_view from, std::string_view to) override;
  RenameResult RenameIfFree(std::string_view from, std::string_view to,
                            int* error = nullptr) override;
  bool IsWritableFolder(std::string_view dir) override;
  bool IsReadableFolder(std::string_view dir) override;
  bool MakeDirectory(std::string_view path) override;
  void SetMode(std::string_view path, unsigned mode) override;
  bool IsSymlink(std::string_view path) override;
  std::optional<std::string> RealPath(std::string_view path) override;
  LinkResult Link(std::string_view from, std::string_view to) override;
  void SyncDirectory(std::string_view dir) override;


  // The path for a new or existing entry: an existing entry found without
  // case keeps its name on disk; otherwise the directories are resolved
  // without case and the last component stays as given.
  std::string PathForWrite(std::string_view path);

 protected:
  LinkResult CreateNamed(std::string_view path, std::string_view data,
                         bool durable, unsigned perms) override;

 private:
  // The names of one folder by their lower-case form, so that a name
  // missing in its exact case is looked up without listing the folder
  // again. Valid while the folder keeps the change time and identity it
  // had when listed (its modification and status change times: a program
  // that puts a folder's time back changes the second), which a stat of
  // the folder checks at each lookup. This object's own creates, renames
  // and removes in the folder keep it current: the folder is checked just
  // before the change (an index another program's change has made stale
  // is dropped then, not carried over it) and its new times are taken
  // after, so a run that adds files to one folder lists it once.
  struct NameIndex {
    bool listed = false;
    int64_t mtime_ns = 0, ctime_ns = 0;
    uint64_t inode = 0, device = 0;
    std::unordered_map<std::string, std::vector<std::string>> by_lower;
  };
  // The name in `dir` equal to `name` without case: the exact name first,
  // else the first in byte order; nullopt when there is none or `dir` is
  // no folder.
  // `known`, when given, is the folder's stat, taken just before.
  std::optional<std::string> FindNoCase(const std::string& dir,
                                        std::string_view name,
                                        const struct stat* known = nullptr);
  // Resolve; when the last component is missing from a folder that exists,
  // `parent_of_new` gets that folder ("" for the current one).
  std::optional<std::string> ResolveImpl(const std::string& path,
                                         std::string* parent_of_new);
  // True iff `dir` is a folder (found without case) that access(2)
  // allows `how` (R_OK, W_OK, X_OK) in.
  bool FolderAllows(std::string_view dir, int how);
  // The error for a name that is not there: 3 when its folder is missing
  // too, as DOS answers, else 2.
  int MissingError(const std::string& path);

  // Just before this object changes the name `path`: the index of its
  // folder is dropped unless the folder is still as it was listed.
  void BeforeChange(std::string_view path);
  // After this object added or removed the name `path`: the index of its
  // folder, when one is kept, follows.
  void NoteAdded(const std::string& path);
  void NoteRemoved(const std::string& path);
  NameIndex* IndexAfterChange(const std::string& path);

  std::unordered_map<std::string, NameIndex> indexes_;
};

// Packed DOS date and time (date in the high 16 bits) of a host time, in
// local time. Years before 1980 pack as 1980-01-01 00:00:00.
uint32_t PackDosTime(std::time_t t);

}  // namespace postlark

#endif  // POSTLARK_PLATFORM_HOST_FILE_SYSTEM_H_
