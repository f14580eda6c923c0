/*
 * Gives a test its own directory on the real file system: the constructor makes it under a unique
 * name, the helpers turn names into host paths below it, and the destructor deletes the tree. The
 * helpers share one piece of state, path_, which the constructor sets.
 */
#include "platform/temp_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace postlark {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") +
                      "/postlark-test-XXXXXX";
  // mkdtemp writes the unique name over the X's in templ's own buffer, so templ is copied to path_
  // only afterwards.
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Without owner rights on path_, which a test may have removed, remove_all could not empty it.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::operator/(std::string_view name) const {
  return path_ + "/" + std::string(name);
}

std::string TempDir::MakeDir(std::string_view name) const {
  std::string p = *this / name;
  std::filesystem::create_directories(p);
  return p;
}

std::string TempDir::Write(std::string_view name,
                           std::string_view data) const {
  std::string p = *this / name;
  std::filesystem::create_directories(std::filesystem::path(p).parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  return p;
}

std::string TempDir::Read(std::string_view name) const {
  std::ifstream in(*this / name, std::ios::binary);
  // A stream that did not open yields no characters, hence "" for a missing file.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void TempDir::SetTime(std::string_view name, long seconds) const {
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = seconds;
  times[0].tv_nsec = times[1].tv_nsec = 0;
  utimensat(AT_FDCWD, (*this / name).c_str(), times, 0);
}

}  // namespace postlark
