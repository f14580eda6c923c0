/*
 * Turns message numbers into file names and back, and gets both the listing and the highest number
 * from a fresh scan of the directory. Nothing is kept between calls, so a result holds only until
 * the folder changes.
 */
#include "msgbase/msg_files.h"

#include <algorithm>

#include "support/text.h"

namespace postlark {

std::string MsgFileName(uint32_t number) {
  return std::to_string(number) + ".msg";
}

std::string MsgFilePath(std::string_view dir, uint32_t number) {
  return JoinPath(dir, MsgFileName(number));
}

std::optional<uint32_t> MsgNumberOfName(std::string_view name) {
  auto value = ReadNumber(name.substr(0, name.find('.')));
  // The range is checked before the cast: cut to 32 bits, 99999999999 would pass as 1215752191.
  if (!value || *value < 0 || *value > kMaxMsgNumber) return std::nullopt;
  return static_cast<uint32_t>(*value);
}

std::vector<MsgFile> ListMsgFiles(FileSystem& fs, std::string_view dir) {
  std::vector<MsgFile> files;
  for (auto entry : fs.FindNames(JoinPath(dir, "*.msg"), 0)) {
    if (entry.attr & (kAttrDirectory | kAttrHidden | kAttrSystem)) continue;
    files.push_back({std::string(entry.name), MsgNumberOfName(entry.name)});
  }
  return files;
}

uint32_t HighestMsgNumber(FileSystem& fs, std::string_view dir) {
  uint32_t highest = 0;
  for (const auto& f : ListMsgFiles(fs, dir))
    if (f.number) highest = std::max(highest, *f.number);
  return highest;
}

std::string DirectoryPath(std::string_view dir) {
  // The loop below stops at one character, so "/" stays the root.
  std::string path = HostPath(dir);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path.empty() ? "." : path;
}

}  // namespace postlark
