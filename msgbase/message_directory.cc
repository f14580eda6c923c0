#include "msgbase/message_directory.h"

#include <algorithm>
#include <map>
#include <unordered_set>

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
  order.reserve(by_number.size());
  for (auto& [number, name] : by_number)
    order.push_back({std::move(name), number});
  return order;
}

// The names of one folder by their lower case, as listed once and kept
// current by the renames below, so that renumbering asks the disk nothing
// per file beyond the rename itself. The rename never replaces an entry,
// so a name another program took meanwhile is still kept.
class FolderNames {
 public:
  // `listing`: the folder's "*.msg" entries of every kind.
  FolderNames(FileSystem& fs, std::string_view dir, const NameList& listing)
      : fs_(fs), dir_(dir) {
    lower_.reserve(listing.size());
    for (auto e : listing) lower_.insert(LowerText(e.name));
  }
  // Renames `from` to `to` unless an entry of that name (in any case)
  // exists; true iff it was renamed. A failure leaves the file where it
  // was and is counted in `*outcome`.
  bool RenameIfFree(std::string_view from, std::string_view to,
                    RenumberOutcome* outcome) {
    if (lower_.count(LowerText(to)) &&
        LowerText(to) != LowerText(from))
      return false;
    int error = 0;
    switch (fs_.RenameIfFree(JoinPath(dir_, from), JoinPath(dir_, to),
                             &error)) {
      case FileSystem::RenameResult::kRenamed:
        break;
      case FileSystem::RenameResult::kTargetExists:
        return false;
      case FileSystem::RenameResult::kFailed:
        if (outcome->failed++ == 0) {
          outcome->error = error;
          outcome->first = std::string(from);
        }
        return false;
    }
    lower_.erase(LowerText(from));
    lower_.insert(LowerText(to));
    return true;
  }

 private:
  static std::string LowerText(std::string_view s) {
    std::string out(s);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
  }
  FileSystem& fs_;
  std::string dir_;
  std::unordered_set<std::string> lower_;
};

// Gives `from` the name `to`, which differs from it only in case. Names are
// found without case, so the file passes through `spare`, a free message
// name above every number of the directory: a run stopped in between
// leaves a message under a plain number, which the next renumbering puts
// in its place again.
void ChangeCase(FolderNames& names, std::string_view from, std::string_view to,
                std::string_view spare, RenumberOutcome* outcome) {
  if (!names.RenameIfFree(from, spare, outcome)) return;
  if (!names.RenameIfFree(spare, to, outcome))
    names.RenameIfFree(spare, from, outcome);
}

}  // namespace

size_t MessageCount(FileSystem& fs, std::string_view dir) {
  return ListMsgFiles(fs, dir).size();
}

std::string NextMsgNumber(FileSystem& fs, std::string_view dir) {
  EnsureMessageDirectory(fs, dir);
  return NumberText(HighestMsgNumber(fs, dir) + 1);
}

RenumberOutcome RenumberMessages(FileSystem& fs, Screen& screen,
                                 std::string_view dir) {
  RenumberOutcome outcome;
  // One listing: every entry keeps its name from being taken, the message
  // files (as ListMsgFiles gives them) take part.
  auto listing = fs.FindNames(JoinPath(dir, "*.msg"), kAttrAny);
  std::vector<Numbered> order;
  {
    // Held only while the order is worked out: a folder of 50,000
    // messages would otherwise keep both lists to the end.
    std::vector<MsgFile> files;
    files.reserve(listing.size());
    for (auto e : listing)
      if (!(e.attr & (kAttrDirectory | kAttrHidden | kAttrSystem)))
        files.push_back({std::string(e.name), MsgNumberOfName(e.name)});
    if (files.empty()) {
      screen.WriteLn("Nothing to renumber");
      return outcome;
    }
    order = RenumberOrder(files);
  }
  if (order.empty()) return outcome;
  // Every number is at most kMaxMsgNumber, so the spare one fits.
  const std::string spare = MsgFileName(order.back().number + 1);
  FolderNames names(fs, dir, listing);
  for (size_t i = 0; i < order.size(); ++i) {
    std::string target = MsgFileName(static_cast<uint32_t>(i + 1));
    const std::string& name = order[i].name;
    if (name == target) continue;
    if (SameNoCase(name, target))
      ChangeCase(names, name, target, spare, &outcome);
    else
      names.RenameIfFree(name, target, &outcome);
  }
  return outcome;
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
