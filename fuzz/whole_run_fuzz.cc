// A whole run, /TRACK /SCAN /PACK /MOVESNT, over a netmail folder holding
// any bytes as its one message, with a small nodelist index. Nothing may
// crash, and the run must end as a run does (a code, not an abort).
#include <fstream>

#include "config/setup_file.h"
#include "fuzz/fuzz_support.h"
#include "platform/clock.h"
#include "platform/host_file_system.h"
#include "run/environment.h"
#include "run/main_sequence.h"
#include "screen/screen.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace postlark;
  const std::string& dir = FreshScratch();
  HostFileSystem fs;
  SetupRecord setup = ScratchSetup(dir);
  setup.NodelistSegments[0] = "NODELIST";
  SaveSetup(fs, dir, setup);
  // Not a first run: no notice to the author.
  std::ofstream(dir + "/postlark.dat", std::ios::binary)
      << "--\"@#[ #\xf8\x87\r\n";
  // Index of 2:250/7 and 2:250/101: zone, net, node, 16 bits each.
  std::ofstream(dir + "/nodelist/NODELIST.PLD", std::ios::binary)
      << std::string("\x02\x00\xfa\x00\x07\x00\x02\x00\xfa\x00\x65\x00", 12);
  std::ofstream(dir + "/netmail/2.msg", std::ios::binary).write(
      reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  FixedClock clock({2026, 3, 5, 14, 2, 9, 0});
  HeadlessBackend backend;
  Screen screen(backend);
  RunPostlark(fs, clock, screen, {"/TRACK", "/SCAN", "/PACK", "/MOVESNT"},
              Environment{0, "Linux 6.1"}, dir);
  return 0;
}
