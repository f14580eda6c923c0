#include "msgbase/message_directory.h"

#include <algorithm>
#include <map>

#include "msgbase/msg_files.h"
#include "platform/run_error.h"
#include "support/text.h"

namespace postlark {
namespace {

// Creates `dir` when it is missing; throws RunError(3) when it cannot.
void EnsureMessageDirectory(FileSystem& fs, std::string_view dir) {
  std::string path = DirectoryPath(dir);
  if (fs.IsDirectory(path)) return;
  if (!fs.MakeDirectory(path)) throw RunError(kPathNotFound, path);
}

bool SameNoCase(std::string_view a, std::string_view b) {
  return UpperText(a) == UpperText(b);
}

struct Numbered {
  std::string name;
  uint32_t number;
};

// The files that take part in renumbering, by ascending number: for each
// number the file that reading by number reaches, "<n>.msg" spelled
// exactly, else the first listed of its spellings in other cases. A name
// that says more than its number (ABC.MSG, 007.MSG, " 7.msg") or a second
// spelling of one (7.MSG beside 7.msg) does not take part.
std::vector<Numbered> RenumberOrder(const std::vector<MsgFile>& files) {
  std::map<uint32_t, std::string> by_number;
  for (const auto& f : files) {
    if (!f.number || *f.number == 0) continue;
    std::string plain = MsgFileName(*f.number);
    if (!SameNoCase(f.name, plain)) continue;
    auto [it, added] = by_number.emplace(*f.number, f.name);
    if (!added && f.name == plain) it->second = f.name;
  }
  std::vector<Numbered> order;
  for (auto& [number, name] : by_number) order.push_back({name, number});
  return order;
}

// Renames `from` to `to` in `dir` unless an entry of that name (in any
// case) exists; true iff it was renamed. A failure leaves the file where
// it was.
bool RenameIfFree(FileSystem& fs, std::string_view dir, std::string_view from,
                  std::string_view to) {
  std::string target = JoinPath(dir, to);
  if (fs.Exists(target)) return false;
  try {
    fs.Rename(JoinPath(dir, from), target);
    return true;
  } catch (const RunError&) {
    return false;
  }
}

// Gives `from` the name `to`, which differs from it only in case. Names are
// found without case, so the file passes through `spare`, a free message
// name above every number of the directory: a run stopped in between
// leaves a message under a plain number, which the next renumbering puts
// in its place again.
void ChangeCase(FileSystem& fs, std::string_view dir, std::string_view from,
                std::string_view to, std::string_view spare) {
  if (!RenameIfFree(fs, dir, from, spare)) return;
  if (!RenameIfFree(fs, dir, spare, to)) RenameIfFree(fs, dir, spare, from);
}

}  // namespace

size_t MessageCount(FileSystem& fs, std::string_view dir) {
  return ListMsgFiles(fs, dir).size();
}

std::string NextMsgNumber(FileSystem& fs, std::string_view dir) {
  EnsureMessageDirectory(fs, dir);
  return NumberText(HighestMsgNumber(fs, dir) + 1);
}

std::string NextMsgNumber(FileSystem& fs, MsgNumberCache& cache,
                          std::string_view dir) {
  EnsureMessageDirectory(fs, dir);
  return NumberText(HighestMsgNumber(fs, cache, dir) + 1);
}

void RenumberMessages(FileSystem& fs, Screen& screen, std::string_view dir) {
  auto files = ListMsgFiles(fs, dir);
  if (files.empty()) {
    screen.WriteLn("Nothing to renumber");
    return;
  }
  auto order = RenumberOrder(files);
  if (order.empty()) return;
  // Every number is at most kMaxMsgNumber, so the spare one fits.
  const std::string spare = MsgFileName(order.back().number + 1);
  for (size_t i = 0; i < order.size(); ++i) {
    std::string target = MsgFileName(static_cast<uint32_t>(i + 1));
    const std::string& name = order[i].name;
    if (name == target) continue;
    if (SameNoCase(name, target))
      ChangeCase(fs, dir, name, target, spare);
    else
      RenameIfFree(fs, dir, name, target);
  }
}

bool FileExists(FileSystem& fs, std::string_view path) {
  constexpr uint8_t kSpecial = kAttrDirectory | kAttrHidden | kAttrSystem;
  std::string last = BaseName(path);
  if (last.find_first_of("*?") != std::string::npos) {
    for (const auto& e : fs.Find(path, 0))
      if (!(e.attr & kSpecial)) return true;
    return false;
  }
  auto e = fs.Stat(path);
  return e && !(e->attr & kSpecial);
}

void AppendTextFile(FileSystem& fs, std::string_view source,
                    std::string_view target) {
  std::string out;
  if (fs.FileExists(source))
    for (const auto& line : SplitTextLines(fs.ReadFile(source)))
      out += line + "\r\n";
  fs.AppendFile(target, out);
}

uint32_t FileStamp(FileSystem& fs, std::string_view path) {
  auto e = fs.Stat(path);
  if (!e) throw RunError(kFileNotFound, std::string(path));
  return e->stamp;
}

}  // namespace postlark
