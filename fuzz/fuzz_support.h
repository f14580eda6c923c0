// Shared by the fuzz targets: one scratch folder for the whole fuzzing
// process (files are written under it and removed between inputs), and a
// configuration that points every folder into it.
#ifndef POSTLARK_FUZZ_FUZZ_SUPPORT_H_
#define POSTLARK_FUZZ_FUZZ_SUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "config/setup_record.h"

namespace postlark {

// The scratch folder: $POSTLARK_FUZZ_SCRATCH when set (the test command
// removes it afterwards; libFuzzer ends the process without running
// destructors), else a new folder under the temp directory. Emptied of
// everything but its folders netmail/, bad/, out/, nodelist/ and in/ on
// every call.
inline const std::string& FreshScratch() {
  static const std::string dir = [] {
    if (const char* given = std::getenv("POSTLARK_FUZZ_SCRATCH")) {
      std::filesystem::create_directories(given);
      return std::string(given);
    }
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "plkfuzz.XXXXXX").string();
    return std::string(mkdtemp(tmpl.data()));
  }();
  for (const auto& e : std::filesystem::directory_iterator(dir))
    std::filesystem::remove_all(e.path());
  for (const char* sub : {"netmail", "bad", "out", "nodelist", "in"})
    std::filesystem::create_directory(std::filesystem::path(dir) / sub);
  return dir;
}

inline std::string_view Bytes(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A configuration of main address 2:250/7 whose folders lie in `dir`.
inline SetupRecord ScratchSetup(const std::string& dir) {
  SetupRecord s;
  s.NetmailDir = dir + "/netmail/";
  s.BadNetmailDir = dir + "/bad/";
  s.OutboundDir = dir + "/out/";
  s.NodelistDir = dir + "/nodelist/";
  s.InboundDir = dir + "/in/";
  s.LogFile = dir + "/PLK.LOG";
  s.ViaText = "Via Postlark 1.05";
  s.SysopName = "Joe Sysop";
  s.SystemName = "Lark BBS";
  s.Addresses.fill("0:0/0.0");
  s.Addresses[0] = "2:250/7.0";
  return s;
}

}  // namespace postlark

#endif  // POSTLARK_FUZZ_FUZZ_SUPPORT_H_
