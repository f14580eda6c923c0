// For tests: the host file system, refusing to create, truncate or append
// to files under given folders, each with its DOS error number (a full disk,
// a write-protected folder).
#ifndef POSTLARK_PLATFORM_REFUSING_FILE_SYSTEM_H_
#define POSTLARK_PLATFORM_REFUSING_FILE_SYSTEM_H_

#include <string>
#include <utility>
#include <vector>

#include "platform/host_file_system.h"
#include "platform/run_error.h"

namespace postlark {

class RefusingFileSystem : public HostFileSystem {
 public:
  std::unique_ptr<FileHandle> Open(std::string_view path, OpenMode mode,
                                   unsigned perms = kFileModeShared) override {
    if (mode != OpenMode::kRead && mode != OpenMode::kReadWrite) Check(path);
    return HostFileSystem::Open(path, mode, perms);
  }
  // Folder prefixes and the error a write under each of them fails with.
  std::vector<std::pair<std::string, int>> refuse;

 protected:
  LinkResult CreateNamed(std::string_view path, std::string_view data,
                         bool durable, unsigned perms) override {
    Check(path);
    return HostFileSystem::CreateNamed(path, data, durable, perms);
  }

 private:
  void Check(std::string_view path) const {
    for (const auto& [folder, error] : refuse)
      if (path.starts_with(folder)) throw RunError(error, std::string(path));
  }
};

}  // namespace postlark

#endif  // POSTLARK_PLATFORM_REFUSING_FILE_SYSTEM_H_
