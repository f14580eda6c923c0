/*
 * Finds a sample file for a test: the plain copy under POSTLARK_TEST_DATA if there is one,
 * otherwise its .gz form unpacked by a gzip child process. Unpacked copies share one temporary
 * directory, and a map from name to path lets later calls skip gzip.
 */
#include "platform/test_data.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>

#include "platform/temp_dir.h"

extern char** environ;

namespace postlark {
namespace {

namespace fs = std::filesystem;

// gzip -dc `source` > `target`, without a shell.
bool Gunzip(const std::string& source, const std::string& target) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, target.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // After "--" gzip takes a source that starts with a dash as a file, not an option.
  const char* argv[] = {"gzip", "-dc", "--", source.c_str(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "gzip", &actions, nullptr,
                        const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Unpacked {
  TempDir dir;
  std::map<std::string, std::string, std::less<>> files;
};

}  // namespace

std::string TestDataFile(std::string_view name) {
  const fs::path root(POSTLARK_TEST_DATA);
  fs::path plain = root / name;
  if (fs::is_regular_file(plain)) return plain.string();
  fs::path packed = root / (std::string(name) + ".gz");
  if (!fs::is_regular_file(packed)) return "";
  // Made at the first packed file, so a process that reads only plain ones creates no directory.
  static std::unique_ptr<Unpacked> unpacked;
  if (!unpacked) unpacked = std::make_unique<Unpacked>();
  if (auto it = unpacked->files.find(name); it != unpacked->files.end())
    return it->second;
  fs::path target = fs::path(unpacked->dir.path()) / name;
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (!Gunzip(packed.string(), target.string())) return "";
  // Recorded only after gzip succeeded, so a failed file is tried again on the next call.
  unpacked->files.emplace(std::string(name), target.string());
  return target.string();
}

}  // namespace postlark
