// postlark on a file system that fails or ends the process where a test
// asks, for the whole-program tests of what a killed or failing run leaves
// behind. Built with the tests only; never installed.
//   POSTLARK_KILL_AT_OPERATION=k  ends the process at its k-th change of
//                                 the disk (as kill -9 would);
//   POSTLARK_KILL_SIGNAL=n        by the signal n instead (15: as kill does);
//   POSTLARK_FAIL=CALL:N:ERROR    the N-th call of CALL fails with the DOS
//                                 error ERROR; CALL is one of open, write,
//                                 truncate, sync, syncdir, remove, rename,
//                                 mkdir, link.
//   POSTLARK_FAULT_REPORT=file    at the end of the run, writes into the
//                                 file how often each kind of call was
//                                 made ("open 8"), and "failed PATH" when
//                                 the call that POSTLARK_FAIL names failed,
//                                 so that a test knows whether it did.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/fault_file_system.h"
#include "platform/host_file_system.h"
#include "run/main_sequence.h"

namespace {

using postlark::FaultFileSystem;

const struct {
  const char* name;
  FaultFileSystem::Call call;
} kCalls[] = {
    {"open", FaultFileSystem::Call::kOpenToWrite},
    {"write", FaultFileSystem::Call::kWrite},
    {"truncate", FaultFileSystem::Call::kTruncate},
    {"sync", FaultFileSystem::Call::kSync},
    {"syncdir", FaultFileSystem::Call::kSyncDirectory},
    {"remove", FaultFileSystem::Call::kRemove},
    {"rename", FaultFileSystem::Call::kRename},
    {"mkdir", FaultFileSystem::Call::kMakeDirectory},
    {"link", FaultFileSystem::Call::kLink},
};

bool CallOf(const std::string& name, FaultFileSystem::Call* call) {
  for (const auto& c : kCalls)
    if (name == c.name) {
      *call = c.call;
      return true;
    }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  postlark::HostFileSystem host;
  FaultFileSystem fs(host);
  if (const char* k = std::getenv("POSTLARK_KILL_AT_OPERATION")) {
    const char* sig = std::getenv("POSTLARK_KILL_SIGNAL");
    fs.KillAt(std::strtol(k, nullptr, 10),
              sig ? static_cast<int>(std::strtol(sig, nullptr, 10)) : 0);
  }
  if (const char* fail = std::getenv("POSTLARK_FAIL")) {
    std::string spec = fail;
    size_t a = spec.find(':'), b = spec.find(':', a + 1);
    FaultFileSystem::Call call;
    if (a == std::string::npos || b == std::string::npos ||
        !CallOf(spec.substr(0, a), &call))
      return 2;
    fs.Fail(call, std::atoi(spec.substr(a + 1, b - a - 1).c_str()),
            std::atoi(spec.substr(b + 1).c_str()));
  }
  int code = postlark::PostlarkMain(argc, argv, fs);
  if (const char* report = std::getenv("POSTLARK_FAULT_REPORT")) {
    if (std::FILE* f = std::fopen(report, "w")) {
      for (const auto& c : kCalls)
        std::fprintf(f, "%s %d\n", c.name, fs.count(c.call));
      if (fs.failed()) std::fprintf(f, "failed %s\n", fs.failed_path().c_str());
      std::fclose(f);
    }
  }
  return code;
}
