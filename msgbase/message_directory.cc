#include "msgbase/message_directory.h"

#include <algorithm>
#include <map>
#include <unordered_map>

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

// The numbers of one folder's "*.msg" entries, each counted once for
// every entry that spells it ("7.msg", "7.MSG", "007.msg", a folder
// "7.msg"), as listed once and kept current by the renames below, so that
// renumbering asks the disk nothing per file beyond the rename itself. A
// number any entry spells is taken: a rename onto it would make two files
// of one number. The rename never replaces an entry, so a name another
// program took meanwhile is still kept.
class FolderNumbers {
 public:
  // `listing`: the folder's "*.msg" entries of every kind.
  FolderNumbers(FileSystem& fs, std::string_view dir, const NameList& listing)
      : fs_(fs), dir_(dir) {
    for (auto e : listing)
      if (auto n = MsgNumberOfName(e.name)) {
        ++count_[*n];
        highest_ = std::max(highest_, *n);
      }
  }
  // The highest number any entry spells; 0 when none does.
  uint32_t highest() const { return highest_; }
  // The number of entries that spell `number`.
  size_t Spellings(uint32_t number) const {
    auto it = count_.find(number);
    return it == count_.end() ? 0 : it->second;
  }
  // Renames `from` to `to` unless an entry spells the number of `to`
  // (REQUIRES: `to` is "<n>.msg"); true iff it was renamed. A failure
  // leaves the file where it was and is counted in `*outcome`.
  bool RenameIfFree(std::string_view from, std::string_view to,
                    RenumberOutcome* outcome) {
    const auto from_number = MsgNumberOfName(from);
    const uint32_t to_number = *MsgNumberOfName(to);
    if (Spellings(to_number) != 0) return false;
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
    if (from_number && --count_[*from_number] == 0) count_.erase(*from_number);
    ++count_[to_number];
    return true;
  }

 private:
  FileSystem& fs_;
  std::string dir_;
  std::unordered_map<uint32_t, size_t> count_;
  uint32_t highest_ = 0;
};

// Gives `from` the name `to`, which differs from it only in case, unless
// another entry spells its number (the new name would make a pair with
// it). Names are found without case, so the file passes through `spare`,
// a free message name above every number of the directory: a run stopped
// in between leaves a message under a plain number, which the next
// renumbering puts in its place again.
void ChangeCase(FolderNumbers& numbers, std::string_view from,
                std::string_view to, std::string_view spare,
                RenumberOutcome* outcome) {
  if (numbers.Spellings(*MsgNumberOfName(from)) > 1) return;
  if (!numbers.RenameIfFree(from, spare, outcome)) return;
  if (!numbers.RenameIfFree(spare, to, outcome))
    numbers.RenameIfFree(spare, from, outcome);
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
  FolderNumbers numbers(fs, dir, listing);
  // Every number is at most kMaxMsgNumber, so the spare one fits.
  const std::string spare = MsgFileName(numbers.highest() + 1);
  // Each file takes the lowest number after the one before it that no
  // entry spells: the order stays, and no number is made twice.
  uint32_t next = 1;
  for (const Numbered& file : order) {
    while (next < file.number && numbers.Spellings(next) != 0) ++next;
    const std::string target = MsgFileName(next++);
    if (file.name == target) continue;
    if (SameNoCase(file.name, target))
      ChangeCase(numbers, file.name, target, spare, &outcome);
    else
      numbers.RenameIfFree(file.name, target, &outcome);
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
