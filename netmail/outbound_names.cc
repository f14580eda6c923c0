#include "netmail/outbound_names.h"

#include <cstdio>

#include "support/file_utils.h"
#include "support/text.h"

namespace postlark {
namespace {

// `dir` joined with `name` as it is on disk when an entry of that name
// exists without regard to case, else with `name` as given.
std::string EntryPath(FileSystem& fs, std::string_view dir,
                      std::string_view name, bool* there = nullptr) {
  std::string path = JoinPath(dir, name);
  auto found = fs.Resolve(path);
  if (there) *there = found.has_value();
  if (found) return JoinPath(dir, BaseName(*found));
  return path;
}

// The text of a file's last byte, or nothing for a missing or empty file.
std::optional<char> LastByte(FileSystem& fs, std::string_view path) {
  auto entry = fs.Stat(path);
  // An empty file must stop here, as the seek below goes to size - 1.
  if (!entry || entry->IsDirectory() || entry->size == 0) return std::nullopt;
  auto file = fs.Open(path, OpenMode::kRead);
  file->Seek(entry->size - 1);
  char c = 0;
  size_t got = file->Read(&c, 1);
  file->Close();
  if (got != 1) return std::nullopt;
  return c;
}

// Makes the folder `path` when it is missing, noting it in `paths`.
void MakeFolder(FileSystem& fs, const std::string& path, OutboundPaths& paths) {
  std::string p = StripTrailingBackslash(path);
  if (p.empty() || DirectoryExists(fs, p)) return;
  if (fs.MakeDirectory(p)) paths.made_folders.push_back(p);
}

}  // namespace

char FlavourLetter(bool crash, bool imm, bool dir) {
  if (crash || imm) return 'c';
  return dir ? 'd' : 'h';
}

std::string LowerHex4(uint16_t v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04x", v);
  return buf;
}

std::string NodeBaseName(const FtnAddress& a) {
  return LowerHex4(a.net) + LowerHex4(a.node);
}

std::string ZoneDirectoryPath(std::string_view outbound_dir, uint16_t zone) {
  std::string hex = LowerHex4(zone);
  // Zone 2 gives "0002" and so "002"; zone 4096 keeps all of "1000".
  if (zone <= 0xFFF) hex.erase(0, 1);
  return PlainFolderPath(outbound_dir) + "." + hex;
}

OutboundPaths OutboundNames(FileSystem& fs, std::string_view outbound_dir,
                            int16_t main_zone, const FtnAddress& target,
                            bool crash, bool imm, bool dir) {
  OutboundPaths paths;
  std::string root = AddBackslash(HostPath(outbound_dir));
  MakeFolder(fs, root, paths);
  std::string folder = root;
  if (target.zone != static_cast<uint16_t>(main_zone)) {
    std::string zone_dir = ZoneDirectoryPath(root, target.zone);
    zone_dir = EntryPath(fs, DirName(zone_dir), BaseName(zone_dir));
    if (fs.IsSymlink(zone_dir)) {
      paths.refused = true;
      paths.refused_folder = zone_dir;
    } else {
      MakeFolder(fs, zone_dir, paths);
    }
    folder = zone_dir + "/";
  }
  std::string base = NodeBaseName(target);
  if (target.point != 0 && !(crash && imm && dir)) {
    std::string point_dir = EntryPath(fs, folder, base + ".pnt");
    if (!paths.refused && fs.IsSymlink(point_dir)) {
      paths.refused = true;
      paths.refused_folder = point_dir;
    } else if (!paths.refused) {
      MakeFolder(fs, point_dir, paths);
    }
    folder = point_dir + "/";
    base = "0000" + LowerHex4(target.point);
  }
  const char letter = FlavourLetter(crash, imm, dir);
  paths.packet =
      EntryPath(fs, folder, base + "." + letter + "ut", &paths.packet_there);
  paths.flow =
      EntryPath(fs, folder, base + "." + letter + "lo", &paths.flow_there);
  paths.request = EntryPath(fs, folder, base + ".req", &paths.request_there);
  paths.busy_flag = EntryPath(fs, folder, base + ".bsy");
  return paths;
}

void AnnounceOutboundFile(FileSystem& fs, Reporter& reporter,
                          std::string_view path) {
  AnnounceOutboundFile(reporter, path, fs.Exists(path));
}

void AnnounceOutboundFile(Reporter& reporter, std::string_view path,
                          bool there) {
  // The status line is indented; the log line is not.
  std::string line = there ? " Updating " : " Creating ";
  line += path;
  reporter.StatusLine(line);
  reporter.LogLine('*', std::string_view(line).substr(1));
}

bool IsExaminedFlowLine(std::string_view line) { return line.size() > 3; }

std::vector<std::string> ReadFlowLines(FileSystem& fs, std::string_view path) {
  return SplitTextLines(fs.ReadFile(path));
}

void AppendOutboundLines(FileSystem& fs, std::string_view path,
                         const std::vector<std::string>& lines) {
  std::string added;
  for (const auto& line : lines) added += line + "\r\n";
  auto ends_line = [](char c) { return c == '\n' || c == '\r'; };
  auto last = LastByte(fs, path);
  if (last && *last == kCtrlZ) {
    // Lines after the Ctrl-Z would be seen by no reader, this system's
    // included, and be appended again on every run.
    std::string data = fs.ReadFile(path);
    // The first Ctrl-Z counts, not the last one. Adding "b" to "a", Ctrl-Z gives "a", CR LF, "b",
    // CR LF, Ctrl-Z; an empty head gets no line end, or the file would begin with an empty line.
    size_t end = data.find(kCtrlZ);
    std::string head = data.substr(0, end);
    if (!head.empty() && !ends_line(head.back())) head += "\r\n";
    fs.ReplaceFile(path, head + added + data.substr(end));
    return;
  }
  if (last && !ends_line(*last)) added.insert(0, "\r\n");
  fs.AppendFile(path, added);
}

void AppendFlowLine(FileSystem& fs, Reporter& reporter,
                    std::string_view flow_path, std::string_view line) {
  reporter.LogLine(
      '+', "Appending " + std::string(line) + " to " + std::string(flow_path));
  AppendOutboundLines(fs, flow_path, {std::string(line)});
}

void RemoveFlowLines(FileSystem& fs, Reporter& reporter,
                     std::string_view flow_path,
                     const std::vector<bool>& marks) {
  const std::string flow_name = BaseName(flow_path);
  std::string kept;
  size_t examined = 0;
  for (const auto& line : ReadFlowLines(fs, flow_path)) {
    if (IsExaminedFlowLine(line)) {
      // The number goes up for kept and removed lines alike, which keeps the marks in step. With
      // marks {false, true}, the lines "^/out/a.mo0", "abc", "^/out/b.mo0" lose the third: "abc"
      // is too short to take a number.
      size_t k = examined++;
      if (k < marks.size() && marks[k]) {
        std::string name = BaseName(line);
        reporter.LogLine(
            '-', "Removing " + name + " from " + std::string(flow_path));
        reporter.StatusLine(" Removing " + name + " from " + flow_name);
        continue;
      }
    }
    kept += line + "\r\n";
  }
  // This runs even when no line was removed, so line ends become CR LF in any case.
  fs.ReplaceFile(flow_path, kept);
}

}  // namespace postlark
