#include "netmail/busy_flag.h"

#include <memory>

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
    if (!IsStale(*entry)) return BusyResult::kBusy;
    reporter_.StatusLine(" Removing stale busy flag " + shown_path_);
    reporter_.LogLine('!', "Removing stale busy flag " + shown_path_);
    if (!fs_.TryRemove(shown_path_) && fs_.Exists(shown_path_))
      return BusyResult::kBusy;
    shown_path_ = path_;
  }
  return BusyResult::kBusy;
}

bool BusyFlag::TryCreate() {
  std::unique_ptr<FileHandle> file;
  try {
    file = fs_.Open(path_, OpenMode::kCreateExclusive);
  } catch (const RunError& e) {
    if (e.dos_error == kAccessDenied && fs_.Exists(path_)) return false;
    throw;
  }
  try {
    file->Write(line_);
    file->Close();
  } catch (...) {
    file.reset();
    fs_.TryRemove(path_);
    throw;
  }
  return true;
}

bool BusyFlag::IsStale(const DirEntry& entry) {
  if (auto text = fs_.TryReadFile(shown_path_)) {
    // One BusyFlag per node: a flag naming this process is a leftover.
    if (NamesEndedPostlark(*text)) return true;
  }
  return clock_.NowSeconds() - entry.mtime > kBusyFlagStaleSeconds;
}

void BusyFlag::Release() noexcept {
  if (!held_) return;
  held_ = false;
  try {
    // A flag that another program replaced meanwhile is its own now.
    auto text = fs_.TryReadFile(path_);
    if (!text || *text == line_) fs_.TryRemove(path_);
  } catch (...) {
  }
}

}  // namespace postlark
