#include "netmail/outbound_sweep.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "netmail/busy_flag.h"
#include "netmail/outbound_names.h"
#include "netmail/packet_writer.h"
#include "platform/host.h"
#include "support/text.h"

namespace postlark {
namespace {

constexpr char kTriangle = '\x10';

// "hh:mm:ss dd/mm/yyyy" of a packed DOS stamp.
std::string StampText(uint32_t packed) {
  int date = static_cast<int>(packed >> 16);
  auto two = [](int v) {
    return std::string(v < 10 ? "0" : "") + NumberText(v);
  };
  return PackedTimeText(packed) + " " + two(date & 0x1F) + "/" +
         two((date >> 5) & 0x0F) + "/" + NumberText(1980 + (date >> 9));
}

// The path a flow-file line names; relative lines are taken from the flow
// file's folder, as they were when the folder was the current one.
std::string ListedPath(std::string_view folder, std::string_view line) {
  return !line.empty() && IsSeparator(line[0]) ? std::string(line)
                                               : JoinPath(folder, line);
}

// The entry of the ordinary file `path` names, if there is one.
std::optional<DirEntry> OrdinaryFile(FileSystem& fs, const std::string& path) {
  auto entry = fs.Stat(path);
  if (!entry || (entry->attr & (kAttrDirectory | kAttrSystem)))
    return std::nullopt;
  return entry;
}

// Takes the busy flag of the node whose flow file is `flow_path`; false,
// with a "!" line, when another program holds it.
bool TakeNode(BusyFlag& flag, Reporter& reporter, std::string_view flow_path) {
  if (flag.Take() == BusyResult::kTaken) return true;
  std::string text = BusyNodeText(flag.shown_path(), BaseName(flow_path));
  reporter.StatusLine(" " + text);
  reporter.LogLine('!', text);
  return false;
}

// Whether the file `name` beside the flow file is one of the node's own
// outbound files, which /RECOVER passes over without a word.
bool IsNeverAnOrphan(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string ext = UpperText(name.substr(dot + 1));
  if (ext.size() >= 3 && ext.compare(1, 2, "UT") == 0) return true;
  // Another flow file of the node: appended to this one, the mailer sent
  // it, local paths and all, to the peer, and its files twice.
  if (ext.size() == 3 && ext.compare(1, 2, "LO") == 0) return true;
  if (ext == "Z") return true;
  // The mailers' own control files: busy and call flags, try and hold
  // marks, and the request list, which is read by the mailer, not sent.
  for (const char* control : {"BSY", "CSY", "TRY", "HLD", "REQ"})
    if (ext == control) return true;
  return false;
}

// The address of a flow file for display. In a zone or root folder: the
// folder's zone, net and node from the name's two hex halves, point 0. In
// a point folder `node` is "zone:net/node." of the folder and the point is
// the name's eight hex digits.
std::string FlowAddressText(std::string_view flow_name, bool point_folder,
                            const std::string& zone_or_node) {
  if (point_folder)
    return zone_or_node + NumberText(HexValue(flow_name.substr(0, 8)));
  return zone_or_node + NumberText(HexValue(flow_name.substr(0, 4))) + "/" +
         NumberText(HexValue(flow_name.substr(4, 4))) + ".0";
}

// Sets the linked flow file `path` aside, with a "!" line.
void SetLinkedFlowFileAside(FileSystem& fs, Reporter& reporter,
                            const std::string& path) {
  std::string aside = SetFileAside(fs, path);
  std::string text = path + " is a link to another file, renamed to " +
                     BaseName(aside) + "; not swept";
  reporter.StatusLine(" " + text);
  reporter.LogLine('!', text);
}

void VisitFlowFiles(FileSystem& fs, Clock& clock, Reporter& reporter,
                    const std::string& folder, bool point_folder,
                    const std::string& zone_or_node, int chk_old_days,
                    OutboundSweepMode mode) {
  for (const auto& e : fs.Find(JoinPath(folder, "*.?lo"), 0)) {
    std::string display = e.name + " =" + kTriangle + " " +
                          FlowAddressText(e.name, point_folder, zone_or_node);
    reporter.StatusLine(" " + display);
    reporter.LogLine(':', display);
    std::string path = JoinPath(folder, e.name);
    if (IsLinkedFlowFile(fs, path)) {
      SetLinkedFlowFileAside(fs, reporter, path);
      continue;
    }
    if (mode == OutboundSweepMode::kChkOld)
      CheckOldFlowFile(fs, clock, reporter, path, chk_old_days);
    else
      RecoverFlowFile(fs, clock, reporter, path);
  }
}

}  // namespace

uint32_t DayValue(uint32_t packed) {
  uint32_t date = packed >> 16;
  uint32_t year = date >> 9, month = (date >> 5) & 0x0F, day = date & 0x1F;
  return year * 384 + month * 32 + day +
         ((packed & 0xFFFF) >= (16u << 11) ? 1 : 0);
}

uint32_t AgeInDays(uint32_t now_packed, uint32_t file_packed) {
  uint32_t now = DayValue(now_packed), file = DayValue(file_packed);
  return now > file ? now - file : file - now;
}

uint32_t HexValue(std::string_view text) {
  uint32_t v = 0;
  for (char c : text) {
    uint32_t digit = (c >= '0' && c <= '9')   ? c - '0'
                     : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                     : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                              : 0;
    v = v * 16 + digit;
  }
  return v;
}

std::vector<OutboundFolder> OutboundFolders(FileSystem& fs,
                                            std::string_view outbound_dir,
                                            int16_t main_zone) {
  std::string root = PlainFolderPath(outbound_dir);
  // The flow files are named by full paths, and so are the lines /RECOVER
  // writes from them: the mailer reads those from its own directory.
  root = StripTrailingBackslash(AbsolutePath(root));
  std::string parent = DirName(root);
  std::string root_name = BaseName(root);
  std::vector<OutboundFolder> out;
  if (root_name.empty()) return out;
  for (const auto& d :
       fs.Find(JoinPath(parent, root_name + ".*"), kAttrDirectory)) {
    if (!d.IsDirectory()) continue;
    size_t dot = d.name.find('.');
    OutboundFolder zone;
    zone.path = JoinPath(parent, d.name);
    zone.zone = dot == std::string::npos
                    ? static_cast<uint16_t>(main_zone)
                    : HexValue(std::string_view(d.name).substr(dot + 1));
    zone.link = d.name != root_name && fs.IsSymlink(zone.path);
    out.push_back(zone);
    if (zone.link) continue;
    for (const auto& p :
         fs.Find(JoinPath(zone.path, "*.pnt"), kAttrDirectory)) {
      if (!p.IsDirectory()) continue;
      std::string_view base(p.name);
      OutboundFolder point;
      point.path = JoinPath(zone.path, p.name);
      point.zone = zone.zone;
      point.point_folder = true;
      point.net = static_cast<uint16_t>(HexValue(base.substr(0, 4)));
      point.node = static_cast<uint16_t>(HexValue(base.substr(4, 4)));
      point.link = fs.IsSymlink(point.path);
      out.push_back(point);
    }
  }
  return out;
}

bool IsLinkedFlowFile(FileSystem& fs, const std::string& path) {
  if (fs.IsSymlink(path)) return true;
  auto entry = fs.Stat(path);
  return entry && entry->links > 1;
}

std::optional<ListedFile> FindListedFile(FileSystem& fs,
                                         std::string_view folder,
                                         std::string_view line) {
  for (bool prefixed : {true, false}) {
    if (prefixed && line.empty()) continue;
    std::string path = ListedPath(folder, line.substr(prefixed ? 1 : 0));
    if (auto entry = OrdinaryFile(fs, path))
      return ListedFile{std::move(path), std::move(*entry), prefixed};
  }
  return std::nullopt;
}

bool IsOrphanMailName(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string ext = UpperText(name.substr(dot + 1));
  if (ext == "PKT") return true;
  if (ext.size() != 3) return false;
  const char last = ext[2];
  if (!((last >= '0' && last <= '9') || (last >= 'A' && last <= 'Z')))
    return false;
  for (const char* day : {"MO", "TU", "WE", "TH", "FR", "SA", "SU"})
    if (ext.compare(0, 2, day) == 0) return true;
  return false;
}

bool NamedInFlowLines(const std::vector<std::string>& lines,
                      std::string_view name) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
    return l.find(name) != std::string::npos;
  });
}

void SweepOutbound(FileSystem& fs, Clock& clock, Reporter& reporter,
                   std::string_view outbound_dir, int chk_old_days,
                   OutboundSweepMode mode, int16_t main_zone) {
  for (const auto& f : OutboundFolders(fs, outbound_dir, main_zone)) {
    if (f.link) {
      std::string text = f.path + " is a symbolic link, not swept";
      reporter.StatusLine(" " + text);
      reporter.LogLine('!', text);
      continue;
    }
    std::string zone_or_node = NumberText(f.zone) + ":";
    if (f.point_folder)
      zone_or_node += NumberText(f.net) + "/" + NumberText(f.node) + ".";
    VisitFlowFiles(fs, clock, reporter, f.path, f.point_folder, zone_or_node,
                   chk_old_days, mode);
  }
}

void SweepOutbound(NetmailContext& ctx, OutboundSweepMode mode) {
  SweepOutbound(ctx.fs, ctx.clock, ctx.reporter, ctx.setup.OutboundDir,
                ctx.options.ChkOldDays, mode, ctx.MainZone);
}

namespace {

void CheckOldFlowLines(FileSystem& fs, Clock& clock, Reporter& reporter,
                       std::string_view flow_path, int chk_old_days) {
  auto data = fs.TryReadFile(flow_path);
  if (!data) return;
  const std::string folder = DirName(HostPath(flow_path));
  const uint32_t now = PackLocalTime(clock.Now());
  const std::string days = NumberText(chk_old_days);
  auto is_old = [&](const DirEntry& e) {
    return AgeInDays(now, e.stamp) > static_cast<uint32_t>(chk_old_days);
  };
  std::vector<bool> marks;
  for (const auto& line : SplitTextLines(*data)) {
    if (!IsExaminedFlowLine(line)) continue;
    marks.push_back(false);
    const std::string name = BaseName(line);
    auto listed = FindListedFile(fs, folder, line);
    if (!listed) {
      reporter.StatusLine(" " + line + " doesn't exist... please check!");
      reporter.LogLine('!', line + " doesn't exist... please check!");
      continue;
    }
    const DirEntry& f = listed->entry;
    if (!is_old(f)) continue;
    std::string size = NumberText(f.size);
    if (listed->prefixed) {
      reporter.StatusLine(" " + name + " " + size + "(bytes) OLD");
      reporter.LogLine(
          ':', name + " " + StampText(f.stamp) + " " + size + "(bytes)  OLD");
      marks.back() = true;
      fs.Remove(listed->path);
    } else {
      reporter.StatusLine(" " + name + " " + size + "(bytes) OLD than days " +
                          days);
      reporter.LogLine(
          ':', name + " " + StampText(f.stamp) + " " + size + "(bytes) OLD");
      reporter.LogLine('?', name +
                                " is not a Mail file... i don't want to "
                                "remove it! :-)");
    }
  }
  if (std::find(marks.begin(), marks.end(), true) != marks.end())
    RemoveFlowLines(fs, reporter, flow_path, marks);
}

void RecoverFlowLines(FileSystem& fs, Reporter& reporter,
                      std::string_view flow_path) {
  const std::string folder = DirName(HostPath(flow_path));
  const std::string flow_name = BaseName(flow_path);
  if (flow_name.size() < 4) return;
  const std::string base = flow_name.substr(0, flow_name.size() - 4);
  std::vector<std::string> lines = ReadFlowLines(fs, flow_path);
  // The node's flow files of the other flavours count too: an orphan that
  // one of them lists, or that an earlier flow file of the sweep took,
  // would be sent once for each file that lists it. A file left alone is
  // named by the node's first flow file only, once a sweep.
  bool first_of_node = true;
  for (const auto& other : fs.Find(JoinPath(folder, base + ".?lo"), 0)) {
    if (other.name == flow_name ||
        IsLinkedFlowFile(fs, JoinPath(folder, other.name)))
      continue;
    if (DirectoryOrderLess(other.name, flow_name)) first_of_node = false;
    auto data = fs.TryReadFile(JoinPath(folder, other.name));
    if (!data) continue;
    for (auto& line : SplitTextLines(*data)) lines.push_back(std::move(line));
  }
  for (const auto& e : fs.Find(JoinPath(folder, base + ".*"), 0)) {
    if (e.name == flow_name || IsNeverAnOrphan(e.name)) continue;
    if (NamedInFlowLines(lines, e.name)) continue;
    const std::string path = JoinPath(folder, e.name);
    if (!IsOrphanMailName(e.name)) {
      if (first_of_node) {
        std::string text = path + " is not a mail file, left alone";
        reporter.StatusLine(" " + text);
        reporter.LogLine('!', text);
      }
      continue;
    }
    std::string line = kFlowDeletePrefix + path;
    AppendFlowLine(fs, reporter, flow_path, line);
    lines.push_back(line);
  }
}

}  // namespace

// Each takes the node's busy flag first and gives it back at the end: a
// flag that cannot be removed then ends the run with its error (the node
// would otherwise wait, unsaid, until the flag is stale).
void CheckOldFlowFile(FileSystem& fs, Clock& clock, Reporter& reporter,
                      std::string_view flow_path, int chk_old_days) {
  BusyFlag flag(fs, clock, reporter, BusyFlagPathFor(flow_path));
  if (!TakeNode(flag, reporter, flow_path)) return;
  CheckOldFlowLines(fs, clock, reporter, flow_path, chk_old_days);
  flag.GiveBack();
}

void RecoverFlowFile(FileSystem& fs, Clock& clock, Reporter& reporter,
                     std::string_view flow_path) {
  BusyFlag flag(fs, clock, reporter, BusyFlagPathFor(flow_path));
  if (!TakeNode(flag, reporter, flow_path)) return;
  RecoverFlowLines(fs, reporter, flow_path);
  flag.GiveBack();
}

}  // namespace postlark
