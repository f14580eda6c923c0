#include "msgbase/msgid_serials.h"

#include <algorithm>
#include <string>


namespace postlark {
namespace {

// Removes what a rewrite of `path` stopped by a kill left beside it: the
// hidden temporary file of FileSystem::ReplaceFile ("." and the name, "."
// and six characters).
void RemoveRewriteLeftovers(FileSystem& fs, const std::string& path) {
  const std::string folder = DirName(path);
  const std::string prefix = "." + BaseName(path) + ".";
  for (const auto& e : fs.Find(JoinPath(folder, prefix + "*"), kAttrHidden))
    if (e.name.size() == prefix.size() + 6 && e.name.starts_with(prefix) &&
        !e.IsDirectory())
      fs.TryRemove(JoinPath(folder, e.name));
}

}  // namespace

std::optional<uint64_t> ParseMsgIdBound(std::string_view bytes) {
  if (bytes.ends_with("\r\n"))
    bytes.remove_suffix(2);
  else if (bytes.ends_with('\n'))
    bytes.remove_suffix(1);
  else
    return std::nullopt;
  if (bytes.empty() || bytes.size() > 19) return std::nullopt;
  uint64_t bound = 0;
  for (char c : bytes) {
    if (c < '0' || c > '9') return std::nullopt;
    bound = bound * 10 + static_cast<uint64_t>(c - '0');
  }
  return bound;
}

uint32_t MsgIdSerials::Next(const std::string& state_path) {
  if (next_ == bound_) Reserve(state_path);
  return static_cast<uint32_t>(next_++ & 0xFFFFFFFFu);
}

void MsgIdSerials::Reserve(const std::string& state_path) {
  if (!read_) {
    RemoveRewriteLeftovers(fs_, state_path);
    bound_ = StoredBound(state_path);
    read_ = true;
  }
  const std::time_t now = clock_.NowSeconds();
  const uint64_t first =
      std::max(bound_, now > 0 ? static_cast<uint64_t>(now) : uint64_t{0});
  const uint64_t bound = first + kMsgIdBlock;
  // The new bound is on the disk, its name too, before any serial below
  // it is given out: after a power loss the file holds it or the one
  // before it, and in that case no serial of this block went out.
  fs_.ReplaceFile(state_path, std::to_string(bound) + "\n");
  fs_.SyncDirectory(DirName(state_path).empty() ? "." : DirName(state_path));
  next_ = first;
  bound_ = bound;
}

uint64_t MsgIdSerials::StoredBound(const std::string& state_path) {
  auto entry = fs_.Stat(state_path);
  if (!entry) return 0;
  std::optional<std::string> bytes;
  if (!entry->IsDirectory()) bytes = fs_.TryReadFile(state_path);
  if (bytes)
    if (auto bound = ParseMsgIdBound(*bytes)) return *bound;
  reporter_.LogLine('!', BaseName(state_path) +
                             " is damaged: MSGID serials go on from the "
                             "clock, and it is written anew");
  return 0;
}

}  // namespace postlark
