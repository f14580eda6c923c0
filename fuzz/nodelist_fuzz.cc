// Compiles any bytes as a nodelist segment into an index.
#include <fstream>

#include "fuzz/fuzz_support.h"
#include "nodelist/compiler.h"
#include "platform/host_file_system.h"
#include "platform/run_error.h"
#include "screen/screen.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace postlark;
  const std::string& dir = FreshScratch();
  std::string source = dir + "/nodelist/NODELIST.001";
  std::ofstream(source, std::ios::binary).write(
      reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  HostFileSystem fs;
  HeadlessBackend backend;
  Screen screen(backend);
  try {
    CompileNodelistFile(fs, screen, source, dir + "/nodelist/NODELIST.PLD",
                        true, 2);
  } catch (const RunError&) {
    // A run ends here with its error number.
  }
  return 0;
}
