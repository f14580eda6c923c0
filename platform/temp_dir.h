// For tests: a fresh directory under $TMPDIR, removed with everything in it
// when the object goes.
#ifndef POSTLARK_PLATFORM_TEMP_DIR_H_
#define POSTLARK_PLATFORM_TEMP_DIR_H_

#include <string>
#include <string_view>

namespace postlark {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The directory, without a trailing separator.
  const std::string& path() const { return path_; }
  // path() joined with `name`.
  std::string operator/(std::string_view name) const;
  // Creates `name` (and its parents) as a directory; returns its path.
  std::string MakeDir(std::string_view name) const;
  // Writes a file with exactly `data`; returns its path.
  std::string Write(std::string_view name, std::string_view data) const;
  // The bytes of a file; empty when it is missing.
  std::string Read(std::string_view name) const;
  // Sets the modification time of a file (host seconds).
  void SetTime(std::string_view name, long seconds) const;

 private:
  std::string path_;
};

}  // namespace postlark

#endif  // POSTLARK_PLATFORM_TEMP_DIR_H_
