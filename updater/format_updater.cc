#include "updater/format_updater.h"

#include <cstdio>
#include <memory>

#include "config/route_table.h"
#include "platform/host.h"
#include "platform/host_file_system.h"
#include "platform/run_error.h"
#include "platform/run_lock.h"
#include "support/bytes.h"
#include "support/file_utils.h"

namespace postlark {
namespace {

constexpr int kRouteRecordSize = 784;
constexpr int kRouteTexts = 25;  // Via and Systems[1..24]
constexpr int kRouteTextSize = 31;

// One 784-byte record from one 775-byte record: the 25 counted strings of
// capacity 30 copied, an empty password.
std::string ConvertRecord(std::string_view old_record) {
  std::string out(kRouteRecordSize, '\0');
  for (int k = 0; k < kRouteTexts; ++k)
    PutCounted(out, k * kRouteTextSize,
               GetCounted(old_record, k * kRouteTextSize, 30), 30);
  return out;
}

// True iff `table` is whole current records and no whole number of old
// ones: a table of the current layout beside a marker of an older release
// (put back from a backup). Converting it would cut every record at the
// wrong place, lose the passwords and make routes of the pieces.
bool InCurrentLayout(std::string_view table) {
  return !table.empty() && table.size() % kRouteRecordSize == 0 &&
         table.size() % kOldRouteRecordSize != 0;
}

}  // namespace

void UpdateCheck(FileSystem& fs, Screen& screen, const std::string& dir) {
  std::string marker = JoinPath(dir, "postlark.dat");
  if (!fs.FileExists(marker)) return;
  auto f = fs.Open(marker, OpenMode::kRead);
  char head[kFormatFlagOffset + 1];
  size_t n = f->Read(head, sizeof head);
  f->Close();
  if (n == sizeof head && head[kFormatFlagOffset] == kFormatFlagOld)
    UpdateFormats(fs, screen, dir);
}

void UpdateFormats(FileSystem& fs, Screen& screen, const std::string& dir) {
  std::string table = JoinPath(dir, "pack.pld");
  if (fs.FileExists(table)) {
    screen.WriteLn("please wait while update your cfg...");
    screen.Present();
    std::string old = fs.ReadFile(table);
    if (InCurrentLayout(old)) {
      screen.WriteLn("pack.pld is in the current layout already, left as it is");
      screen.Present();
    } else {
      std::string converted;
      for (size_t at = 0; at + kOldRouteRecordSize <= old.size();
           at += kOldRouteRecordSize)
        converted += ConvertRecord(
            std::string_view(old).substr(at, kOldRouteRecordSize));
      ReplaceRouteTableFile(fs, table, converted);
    }
  }
  auto f = fs.Open(JoinPath(dir, "postlark.dat"), OpenMode::kReadWrite);
  f->Seek(kFormatFlagOffset);
  f->Write(std::string(1, kFormatFlagCurrent));
  f->Close();
}

int PlkupdMain() {
  // The conversion rewrites pack.pld, which a run of postlark reads: it
  // waits for the run lock as a second run would.
  std::string dir = CurrentDirectory();
  RunLock lock(dir);
  if (!lock.Take()) {
    if (lock.error() != 0) {
      std::fprintf(stderr, "plkupd: cannot create the run lock %s\n",
                   lock.path().c_str());
      return DosErrorFromErrno(lock.error(), true);
    }
    std::fprintf(stderr,
                 "plkupd: another run holds %s; nothing was done, try again "
                 "later\n",
                 lock.path().c_str());
    return 75;
  }
  HostFileSystem fs;
  HeadlessBackend backend;
  Screen screen(backend, stdout);
  try {
    UpdateCheck(fs, screen, dir);
  } catch (const RunError& e) {
    std::fprintf(stderr, "plkupd: Runtime error %d%s%s\n", e.dos_error,
                 e.path.empty() ? "" : " on ", e.path.c_str());
    return e.dos_error >= 1 && e.dos_error <= 255 ? e.dos_error : 1;
  }
  return 0;
}

}  // namespace postlark
