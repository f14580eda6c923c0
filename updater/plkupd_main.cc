// plkupd: converts the routing table of an older release once. It takes
// no options: --help and --version are answered, anything else is refused
// before the table is touched.
#include <cstdio>
#include <cstring>

#include "platform/host.h"
#include "updater/format_updater.h"

int main(int argc, char** argv) {
  postlark::OpenStandardStreams();
  if (argc > 1) {
    if (std::strcmp(argv[1], "--help") == 0 ||
        std::strcmp(argv[1], "-h") == 0) {
      std::printf(
          "usage: plkupd\n"
          "Converts pack.pld in the current directory from the older "
          "775-byte records, once.\n");
      return 0;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
      std::printf("plkupd 1.05\n");
      return 0;
    }
    std::fprintf(stderr, "plkupd: unknown option %s (it takes none)\n",
                 argv[1]);
    return 1;
  }
  return postlark::PlkupdMain();
}
