// Any bytes as the packet a message is appended to, as packing finds it:
// checked, set aside when damaged, appended to. Afterwards the packet
// under the usual name must be sound, and a damaged one must be kept
// aside byte for byte.
#include <cstdlib>
#include <fstream>

#include "fuzz/fuzz_support.h"
#include "netmail/packet_writer.h"
#include "platform/host_file_system.h"
#include "support/reporter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace postlark;
  const std::string& dir = FreshScratch();
  std::string path = dir + "/out/00fa0065.hut";
  std::string before(Bytes(data, size));
  std::ofstream(path, std::ios::binary) << before;
  HostFileSystem fs;
  SetupRecord setup = ScratchSetup(dir);
  PacketState state = CheckPacket(fs, path);
  if (state == PacketState::kDamaged) {
    std::string aside = SetPacketAside(fs, path);
    if (fs.ReadFile(aside) != before) std::abort();
  }
  PacketMessage msg{"Joe", "Ann", "Hello", {2, 250, 7, 0}, {2, 250, 101, 0},
                    {2, 250, 101, 0}, ""};
  LocalTime now{2026, 3, 5, 14, 2, 9, 0};
  AddTextToPacket(fs, setup, "        ", now, path, 0x01, msg, "Line one\r");
  if (CheckPacket(fs, path) != PacketState::kSound) std::abort();
  if (state == PacketState::kSound) {
    std::string after = fs.ReadFile(path);
    if (after.compare(0, before.size() - 2, before, 0, before.size() - 2) != 0)
      std::abort();
  }
  return 0;
}
