// Reads any bytes as SETUP.PLD, as every run starts; what it decodes must
// encode to a whole record again, and the values the run derives from it
// must not fail.
#include <cstdlib>
#include <fstream>

#include "config/setup_file.h"
#include "config/setup_record.h"
#include "fuzz/fuzz_support.h"
#include "platform/host_file_system.h"
#include "platform/run_error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace postlark;
  const std::string& dir = FreshScratch();
  std::ofstream(dir + "/" + kSetupFileName, std::ios::binary).write(
      reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  HostFileSystem fs;
  SetupRecord r;
  try {
    r = LoadSetup(fs, dir + "/");
  } catch (const RunError&) {
    return 0;  // a run ends here with its error number
  }
  if (EncodeSetupRecord(r).size() != kSetupRecordSize) std::abort();
  (void)MainZoneOf(r);
  (void)BuildNodelistsChecked(r);
  return 0;
}
