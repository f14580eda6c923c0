// For the nodelist tests only: a scratch directory on the host with small
// helpers to write files and set their times, what a run gives the
// nodelist operations (the host file system, a fixed clock, a recorded
// reporter, a scripted screen with the status window of the status screen,
// the settings of the configuration and the index in memory), and the
// records of an index file.
#ifndef POSTLARK_NODELIST_NODELIST_TEST_UTIL_H_
#define POSTLARK_NODELIST_NODELIST_TEST_UTIL_H_

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "nodelist/compiler.h"
#include "nodelist/lookup.h"
#include "nodelist/node_record_format.h"
#include "platform/clock.h"
#include "platform/host_file_system.h"
#include "screen/screen.h"
#include "support/reporter.h"

namespace postlark {
namespace testing_util {

class ScratchDir {
 public:
  ScratchDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp && *tmp ? tmp : "/tmp") + "/plk_nodelist_XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) std::abort();
    path_ = buf.data();
  }
  ~ScratchDir() {
    nftw(
        path_.c_str(),
        [](const char* p, const struct stat*, int, struct FTW*) {
          return ::remove(p);
        },
        16, FTW_DEPTH | FTW_PHYS);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // Without a trailing separator.
  const std::string& path() const { return path_; }
  // With one, as the configuration keeps directories.
  std::string dir() const { return path_ + "/"; }
  std::string operator/(std::string_view name) const {
    return path_ + "/" + std::string(name);
  }

  std::string Write(std::string_view name, std::string_view data) const {
    std::string p = *this / name;
    std::ofstream(p, std::ios::binary)
        .write(data.data(), static_cast<long>(data.size()));
    return p;
  }
  // Empty when the file is missing.
  std::string Read(std::string_view name) const {
    std::ifstream in(*this / name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  bool Has(std::string_view name) const {
    struct stat st;
    return ::stat((*this / name).c_str(), &st) == 0;
  }
  // The names in the directory, hidden ones included.
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    if (DIR* d = opendir(path_.c_str())) {
      while (struct dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") out.push_back(n);
      }
      closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // Sets the modification time (host seconds and nanoseconds).
  void SetTime(std::string_view name, long seconds, long nanos = 0) const {
    struct timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
    utimensat(AT_FDCWD, (*this / name).c_str(), times, 0);
  }

 private:
  std::string path_;
};

// What the configuration gives the nodelist operations: NodelistDir, the
// segment names (ten slots as the configuration has them; an empty one is
// not configured), MainZone, whether /TRACK is on (FindNode turns it
// off when the index is missing), and the run's day.
struct NodelistSettings {
  std::string NodelistDir;
  std::vector<std::string> NodelistSegments = std::vector<std::string>(10);
  int16_t MainZone = 0;
  bool Track = false;
  // The run's day: the files the tests write are younger.
  CalendarDate Today{1997, 1, 3};

  // The /COMPILE operation with these settings.
  CompileSummary Compile(FileSystem& fs, Screen& screen,
                         Reporter& reporter) const {
    return CompileNodelists(fs, screen, reporter, NodelistDir, NodelistSegments,
                            MainZone, Today);
  }
};

// The host file system, with everything else a run gives the nodelist
// operations.
struct TestRun {
  TestRun() : screen(backend) {
    // The status window of the status screen.
    screen.SetWindow(3, 7, 78, 14);
    screen.SetTextAttr(Attr(kLightCyan, kBlack));
  }
  // CompileNodelists with the settings.
  CompileSummary Compile() { return settings.Compile(fs, screen, reporter); }
  // FindNode with the settings and the run's index in memory.
  NodeLookup FindNode(const FtnAddress& first, const FtnAddress& second) {
    return ::postlark::FindNode(fs, reporter, node_index,
                                settings.NodelistDir, &settings.Track, first,
                                second);
  }

  HostFileSystem fs;
  FixedClock clock{LocalTime{1997, 1, 3, 12, 0, 0, 0}};
  RecordingReporter reporter;
  ScriptedBackend backend;
  Screen screen;
  NodelistSettings settings;
  NodeIndex node_index;
};

inline std::vector<NodeRecord> RecordsOf(std::string_view bytes) {
  std::vector<NodeRecord> out;
  for (size_t at = 0; at + kNodeRecordSize <= bytes.size();
       at += kNodeRecordSize)
    out.push_back(GetNodeRecord(bytes, at));
  return out;
}

inline std::string Text(const NodeRecord& r) {
  return std::to_string(r.zone) + ":" + std::to_string(r.net) + "/" +
         std::to_string(r.node);
}

inline std::vector<std::string> TextsOf(std::string_view bytes) {
  std::vector<std::string> out;
  for (const NodeRecord& r : RecordsOf(bytes)) out.push_back(Text(r));
  return out;
}

}  // namespace testing_util
}  // namespace postlark

#endif  // POSTLARK_NODELIST_NODELIST_TEST_UTIL_H_
