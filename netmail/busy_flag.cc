#include "netmail/busy_flag.h"


#include "platform/host.h"
#include "platform/run_error.h"
#include "support/text.h"

namespace postlark {
namespace {

std::string LowerText(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

}  // namespace

std::string BusyFlagPathFor(std::string_view outbound_file) {
  std::string name = BaseName(outbound_file);
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return JoinPath(DirName(HostPath(outbound_file)), LowerText(name) + ".bsy");
}

std::string BusyNodeText(std::string_view flag_path, std::string_view what) {
  return "Busy flag " + std::string(flag_path) + " held by another program, " +
         std::string(what) + " left for the next run";
}

BusyFlag::BusyFlag(FileSystem& fs, Clock& clock, Reporter& reporter,
                   std::string path)
    : fs_(fs),
      clock_(clock),
      reporter_(reporter),
      path_(std::move(path)),
      shown_path_(path_),
      line_(OwnerLine()) {}

BusyFlag::~BusyFlag() { Release(); }

BusyResult BusyFlag::Take() {
  if (held_) return BusyResult::kTaken;
  // A flag that vanishes between the refused create and the look at it, or
  // a stale one removed, is tried again; a few rounds settle any race.
  for (int round = 0; round < 3; ++round) {
    if (TryCreate()) {
      held_ = true;
      return BusyResult::kTaken;
    }
    auto entry = fs_.Stat(path_);
    if (!entry) continue;
    shown_path_ = JoinPath(DirName(path_), entry->name);
    if (entry->IsDirectory() || !IsStale(*entry)) {
      ReportOddFlag(*entry);
      return BusyResult::kBusy;
    }
    reporter_.StatusLine(" Removing stale busy flag " + shown_path_);
    reporter_.LogLine('!', "Removing stale busy flag " + shown_path_);
    try {
      fs_.Remove(shown_path_);
    } catch (const RunError& e) {
      if (fs_.Exists(shown_path_)) {
        const std::string text = "Cannot remove stale busy flag " +
                                 shown_path_ + " (error " +
                                 NumberText(e.dos_error) + ")";
        reporter_.StatusLine(" " + text);
        reporter_.LogLine('!', text);
        return BusyResult::kBusy;
      }
    }
    shown_path_ = path_;
  }
  return BusyResult::kBusy;
}

bool BusyFlag::TryCreate() {
  // The flag appears with its line in it: another program that finds it
  // never finds it empty (and a run killed meanwhile leaves no empty flag
  // that would hold the node for six hours).
  return fs_.CreateWhole(path_, line_);
}

void BusyFlag::ReportOddFlag(const DirEntry& entry) {
  std::string text;
  if (entry.IsDirectory())
    text = "Busy flag " + shown_path_ +
           " is a folder: the node waits until it is removed";
  else if (entry.size == 0 &&
           clock_.NowSeconds() - entry.mtime > kEmptyBusyFlagSeconds)
    text = "Busy flag " + shown_path_ +
           " is empty: a program stopped while making it? The node waits "
           "until it is six hours old";
  if (text.empty()) return;
  reporter_.StatusLine(" " + text);
  reporter_.LogLine('!', text);
}

bool BusyFlag::IsStale(const DirEntry& entry) {
  if (auto boot = clock_.BootSeconds(); boot && entry.mtime < *boot)
    return true;
  if (auto text = fs_.TryReadFile(shown_path_)) {
    // One BusyFlag per node: a flag naming this process is a leftover.
    if (NamesEndedPostlark(*text)) return true;
  }
  return clock_.NowSeconds() - entry.mtime > kBusyFlagStaleSeconds;
}

int BusyFlag::Release() noexcept {
  if (!held_) return 0;
  held_ = false;
  try {
    // A flag that another program replaced meanwhile is its own now.
    auto text = fs_.TryReadFile(path_);
    if (text && *text != line_) return 0;
    try {
      fs_.Remove(path_);
    } catch (const RunError& e) {
      // One that is gone already is given back all the same.
      if (fs_.Exists(path_)) return e.dos_error;
    }
  } catch (...) {
  }
  return 0;
}

void BusyFlag::GiveBack() {
  if (int error = Release()) throw RunError(error, path_);
}

void RemoveDeadRunFlags(FileSystem& fs, Reporter& reporter,
                        std::string_view outbound_dir) {
  std::string root = PlainFolderPath(outbound_dir);
  std::string parent = DirName(root);
  std::string name = BaseName(root);
  if (name.empty()) return;
  std::vector<std::string> folders;
  for (const auto& d : fs.Find(JoinPath(parent, name + ".*"), kAttrDirectory)) {
    std::string folder = JoinPath(parent, d.name);
    if (!d.IsDirectory() || (d.name != name && fs.IsSymlink(folder))) continue;
    folders.push_back(folder);
    for (const auto& p : fs.Find(JoinPath(folder, "*.pnt"), kAttrDirectory)) {
      std::string point = JoinPath(folder, p.name);
      if (p.IsDirectory() && !fs.IsSymlink(point)) folders.push_back(point);
    }
  }
  for (const auto& folder : folders) {
    for (const auto& e : fs.Find(JoinPath(folder, "*.bsy"), 0)) {
      std::string path = JoinPath(folder, e.name);
      auto text = fs.TryReadFile(path);
      int pid = text ? PostlarkPidOf(*text) : 0;
      if (pid == 0 || (ProcessRunning(pid) && pid != CurrentProcessId()))
        continue;
      reporter.StatusLine(" Removing stale busy flag " + path);
      reporter.LogLine('!', "Removing stale busy flag " + path);
      try {
        fs.Remove(path);
      } catch (const RunError& e) {
        if (!fs.Exists(path)) continue;  // another run removed it
        std::string text = "Cannot remove busy flag " + path + " (error " +
                           NumberText(e.dos_error) +
                           "): its node waits until a later run can";
        reporter.StatusLine(" " + text);
        reporter.LogLine('!', text);
      }
    }
  }
}

}  // namespace postlark
