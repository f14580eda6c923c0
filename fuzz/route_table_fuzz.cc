// Reads any bytes as "pack.pld" and looks destinations up in it, as
// packing does for every routed message.
#include <fstream>

#include "config/route_table.h"
#include "fuzz/fuzz_support.h"
#include "platform/host_file_system.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace postlark;
  const std::string& dir = FreshScratch();
  std::string path = dir + "/pack.pld";
  std::ofstream(path, std::ios::binary).write(
      reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  HostFileSystem fs;
  for (auto& r : ReadRouteTable(fs, path)) {
    NormaliseRouteAddresses(r);
    (void)EncodeRouteRecord(r);
  }
  for (const char* dest : {"2:250/101", "1:1/0", "0:0/0", "65535:65535/65535"})
    (void)FindRoute(fs, path, dest);
  return 0;
}
