#include "netmail/outbound_report.h"

#include <algorithm>
#include <map>
#include <memory>
#include <tuple>

#include "netmail/outbound_names.h"
#include "netmail/outbound_sweep.h"
#include "platform/host.h"
#include "platform/run_error.h"
#include "support/text.h"

namespace postlark {
namespace {

// A busy flag holds one short line; what is beyond is not read.
constexpr size_t kBusyFlagReadBytes = 256;
constexpr int64_t kSecondsPerDay = int64_t{24} * 60 * 60;

std::string LowerText(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
         (c >= 'A' && c <= 'F');
}

// The node base of an outbound name, lower case: its eight hex digits
// before the ".", when it has an extension; nullopt for any other name.
std::optional<std::string> NodeBaseOf(std::string_view name) {
  if (name.size() < 10 || name[8] != '.') return std::nullopt;
  if (!std::all_of(name.begin(), name.begin() + 8, IsHexDigit))
    return std::nullopt;
  return LowerText(name.substr(0, 8));
}

// The flavour whose letter is `c` (lower case) in a packet (".?ut",
// `packet`) or a flow-file (".?lo") extension, in the order of Flavour.
std::optional<Flavour> FlavourOfLetter(char c, bool packet) {
  const char* letters = packet ? "cidoh" : "cidfh";
  for (int i = 0; i < kFlavourCount; ++i)
    if (letters[i] == c) return static_cast<Flavour>(i);
  return std::nullopt;
}

// What reading a file without following a link gave.
enum class ReadResult { kRead, kVanished, kLink, kRefused };

// Reads up to `max` bytes of `path` (all with 0) into `data`. A file gone
// since it was listed is kVanished; one the open reached through a
// symbolic link is not read (kLink); any other failure is kRefused with
// its DOS error in `error`. Catches the RunError of the open and the read.
ReadResult ReadWithoutLink(FileSystem& fs, const std::string& path, size_t max,
                           std::string* data, int* error) {
  try {
    auto file = fs.Open(path, OpenMode::kRead);
    if (file->OpenedThroughLink()) return ReadResult::kLink;
    *data = max ? ReadUpTo(*file, max) : ReadRest(*file);
    return ReadResult::kRead;
  } catch (const RunError& e) {
    if (e.dos_error == kFileNotFound || e.dos_error == kPathNotFound)
      return ReadResult::kVanished;
    *error = e.dos_error;
    return ReadResult::kRefused;
  }
}

std::string RefusedText(int error) {
  return "cannot be read (error " + NumberText(error) + ")";
}

// Why the linked flow file `path` (IsLinkedFlowFile) is not read.
std::string LinkedText(FileSystem& fs, const std::string& path,
                       const DirEntry& e) {
  if (fs.IsSymlink(path)) return "a symbolic link, not read";
  return "has " + NumberText(static_cast<int64_t>(e.links)) +
         " names (hard links), not read";
}

void NoteOldest(NodeReport& n, std::time_t t) {
  if (!n.oldest || t < *n.oldest) n.oldest = t;
}

// Reads the busy flag `e` of the node; nullopt when it is gone.
std::optional<BusyHolder> ReadBusyFlag(FileSystem& fs,
                                       const std::string& folder,
                                       const DirEntry& e) {
  BusyHolder b;
  b.name = e.name;
  const std::string path = JoinPath(folder, e.name);
  if (e.IsDirectory()) {
    b.why = "a folder";
    return b;
  }
  if (e.attr & kAttrSystem) {
    b.why = "not an ordinary file";
    return b;
  }
  if (fs.IsSymlink(path)) {
    b.why = "a symbolic link, not read";
    return b;
  }
  std::string text;
  int error = 0;
  switch (ReadWithoutLink(fs, path, kBusyFlagReadBytes, &text, &error)) {
    case ReadResult::kVanished:
      return std::nullopt;
    case ReadResult::kLink:
      b.why = "a symbolic link, not read";
      return b;
    case ReadResult::kRefused:
      b.why = RefusedText(error);
      return b;
    case ReadResult::kRead:
      break;
  }
  auto owner = ReadLockOwner(text);
  if (!owner) {
    b.why = text.empty() ? "empty" : "names no process";
    return b;
  }
  b.pid = owner->pid;
  b.program = owner->program;
  b.state = ProcessRunning(owner->pid) ? BusyHolder::State::kAlive
                                       : BusyHolder::State::kDead;
  return b;
}

// Reads the flow file `e` of flavour `flavour` into `n`; its lines go to
// `lines` for the orphan search. False when it was not read.
bool ReadFlowFile(FileSystem& fs, const std::string& folder, const DirEntry& e,
                  Flavour flavour, NodeReport& n,
                  std::vector<std::string>& lines) {
  const std::string path = JoinPath(folder, e.name);
  if (e.attr & kAttrSystem) {
    n.not_plain.push_back({e.name, 0, "not an ordinary file, not read"});
    return false;
  }
  if (IsLinkedFlowFile(fs, path)) {
    n.not_plain.push_back({e.name, 0, LinkedText(fs, path, e)});
    return false;
  }
  std::string data;
  int error = 0;
  switch (ReadWithoutLink(fs, path, 0, &data, &error)) {
    case ReadResult::kVanished:
      return false;
    case ReadResult::kLink:
      n.not_plain.push_back({e.name, 0, "a symbolic link, not read"});
      return false;
    case ReadResult::kRefused:
      n.unreadable.push_back({e.name, 0, RefusedText(error)});
      return false;
    case ReadResult::kRead:
      break;
  }
  FlavourFiles& f = n.flavours[static_cast<int>(flavour)];
  ++f.flow_files;
  for (auto& line : SplitTextLines(data)) {
    if (IsExaminedFlowLine(line) && line[0] != '~') {
      if (auto listed = FindListedFile(fs, folder, line)) {
        ++f.listed;
        f.listed_bytes += listed->entry.size;
        NoteOldest(n, listed->entry.mtime);
      } else {
        n.missing.push_back({e.name, 0, line});
      }
    }
    lines.push_back(std::move(line));
  }
  return true;
}

// The node of the files `entries` of `folder` whose base is `base`.
NodeReport ReadNode(FileSystem& fs, const OutboundFolder& folder,
                    const std::string& base,
                    const std::vector<DirEntry>& entries) {
  NodeReport n;
  n.folder = folder.path;
  n.address.zone = static_cast<uint16_t>(folder.zone);
  if (folder.point_folder) {
    n.address.net = folder.net;
    n.address.node = folder.node;
    n.address.point = static_cast<uint16_t>(HexValue(base));
  } else {
    n.address.net = static_cast<uint16_t>(HexValue(base.substr(0, 4)));
    n.address.node = static_cast<uint16_t>(HexValue(base.substr(4, 4)));
  }
  std::vector<std::string> lines;
  std::vector<const DirEntry*> others;
  bool flow_read = false;
  for (const DirEntry& e : entries) {
    const std::string ext = LowerText(std::string_view(e.name).substr(9));
    if (ext == "bsy") {
      if (!n.busy) n.busy = ReadBusyFlag(fs, folder.path, e);
      continue;
    }
    if (e.attr & kAttrDirectory) continue;
    const bool packet = ext.size() == 3 && ext.compare(1, 2, "ut") == 0;
    const bool flow = ext.size() == 3 && ext.compare(1, 2, "lo") == 0;
    std::optional<Flavour> flavour;
    if (packet || flow) flavour = FlavourOfLetter(ext[0], packet);
    if (flavour && packet) {
      if (e.attr & kAttrSystem) continue;
      FlavourFiles& f = n.flavours[static_cast<int>(*flavour)];
      ++f.packets;
      f.packet_bytes += e.size;
      if (e.size == 0)
        n.empty_packets.push_back({e.name, 0, ""});
      else
        NoteOldest(n, e.mtime);
    } else if (flavour) {
      flow_read |= ReadFlowFile(fs, folder.path, e, *flavour, n, lines);
    } else if (ext == "req" && !(e.attr & kAttrSystem)) {
      n.requests.push_back({e.name, e.size, ""});
    } else if (!(e.attr & kAttrSystem)) {
      others.push_back(&e);
    }
  }
  // As /RECOVER: only beside a flow file, and only mail by its name.
  if (flow_read) {
    for (const DirEntry* e : others)
      if (IsOrphanMailName(e->name) && !NamedInFlowLines(lines, e->name))
        n.orphans.push_back({e->name, e->size, ""});
  }
  return n;
}

bool HasFilesWaiting(const NodeReport& n) {
  for (const auto& f : n.flavours)
    if (f.packets || f.flow_files) return true;
  return !n.requests.empty() || !n.not_plain.empty() || !n.unreadable.empty();
}

void ReadFolder(FileSystem& fs, const OutboundFolder& folder,
                std::vector<NodeReport>& nodes) {
  // One listing of the folder; a node's files are then looked at in
  // directory order.
  std::map<std::string, std::vector<DirEntry>> by_base;
  for (auto& e :
       fs.Find(JoinPath(folder.path, "*"), kAttrSystem | kAttrDirectory)) {
    if (auto base = NodeBaseOf(e.name)) by_base[*base].push_back(std::move(e));
  }
  for (const auto& [base, entries] : by_base) {
    NodeReport n = ReadNode(fs, folder, base, entries);
    if (HasFilesWaiting(n)) nodes.push_back(std::move(n));
  }
}

}  // namespace

const char* FlavourName(Flavour flavour) {
  static const char* const kNames[kFlavourCount] = {"crash", "immediate",
                                                    "direct", "normal", "hold"};
  return kNames[static_cast<int>(flavour)];
}

int64_t NodeReport::MailBytes() const {
  int64_t bytes = 0;
  for (const auto& f : flavours) bytes += f.packet_bytes + f.listed_bytes;
  return bytes;
}

std::optional<int64_t> NodeReport::OldestAge(std::time_t now) const {
  if (!oldest) return std::nullopt;
  return std::max<int64_t>(0, static_cast<int64_t>(now) - *oldest);
}

bool NodeReport::NotCollecting(std::time_t now, int days) const {
  auto age = OldestAge(now);
  return age && *age > static_cast<int64_t>(days) * kSecondsPerDay;
}

OutboundReport ReadOutboundReport(FileSystem& fs, std::string_view outbound_dir,
                                  int16_t main_zone) {
  OutboundReport r;
  r.root = StripTrailingBackslash(AbsolutePath(PlainFolderPath(outbound_dir)));
  r.main_zone = static_cast<uint16_t>(main_zone);
  if (!fs.IsDirectory(r.root)) r.notes.push_back(r.root + " is not there");
  for (const auto& folder : OutboundFolders(fs, outbound_dir, main_zone)) {
    if (folder.link) {
      r.notes.push_back(folder.path + " is a symbolic link, not read");
      continue;
    }
    // A point folder the mailer removed once it had sent what was in it
    // is passed over as never there.
    if (!fs.IsDirectory(folder.path)) continue;
    if (!fs.IsReadableFolder(folder.path)) {
      r.notes.push_back(folder.path + " cannot be read");
      continue;
    }
    ReadFolder(fs, folder, r.nodes);
  }
  auto key = [](const NodeReport& n) {
    return std::tie(n.address.zone, n.address.net, n.address.node,
                    n.address.point, n.folder);
  };
  std::stable_sort(r.nodes.begin(), r.nodes.end(),
                   [&](const NodeReport& a, const NodeReport& b) {
                     return key(a) < key(b);
                   });
  return r;
}

}  // namespace postlark
