/*
 * Converts between message numbers and file names and finds the highest number in a directory. The
 * plain search lists the message files and takes the maximum of the numbers read from their names.
 * The cached one tries the remembered answer first and falls back to that listing, then records
 * the result.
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
  // Only the text before the first "." counts, so "5.x.msg" gives 5; without a "." the whole name
  // is read.
  auto value = ReadNumber(name.substr(0, name.find('.')));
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

uint32_t HighestMsgNumber(FileSystem& fs, MsgNumberCache& cache,
                          std::string_view dir) {
  auto stamp = fs.Stat(DirectoryPath(dir));
  // Without a folder entry there is nothing to record an answer under.
  if (!stamp || !stamp->IsDirectory()) return HighestMsgNumber(fs, dir);
  return HighestMsgNumber(fs, cache, dir, *stamp);
}

uint32_t HighestMsgNumber(FileSystem& fs, MsgNumberCache& cache,
                          std::string_view dir, const DirEntry& stamp) {
  if (auto highest = cache.Highest(stamp)) {
    // A writer whose change fell into the same tick of the directory's
    // clock leaves the change time as it was; the free next name is what
    // the answer must not get wrong.
    if (*highest < kMaxMsgNumber && !fs.Exists(MsgFilePath(dir, *highest + 1)))
      return *highest;
  }
  uint32_t highest = HighestMsgNumber(fs, dir);
  // The stamp was taken before the listing, so a change made during it normally leaves the folder
  // with a later time and forces a new listing.
  cache.Record(stamp, highest);
  return highest;
}

void NoteMsgAdded(FileSystem& fs, MsgNumberCache& cache, std::string_view dir,
                  uint32_t number) {
  if (auto now = fs.Stat(DirectoryPath(dir))) cache.RecordAdded(*now, number);
}

std::string DirectoryPath(std::string_view dir) {
  // Stripping stops at one character, or the root "/" would become empty and turn into ".".
  std::string path = HostPath(dir);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path.empty() ? "." : path;
}

}  // namespace postlark
