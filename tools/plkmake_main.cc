// plkmake: writes the system's own files through the system's own code,
// for the demo, the whole-program tests and sysops without a terminal.
//
//   plkmake setup --dir DIR [--log FILE] [--netmail D] [--bad D]
//                 [--outbound D] [--inbound D] [--nodelist D]
//                 [--sysop NAME] [--system NAME]
//                 [--address A]... [--segment NAME]...
//     Writes DIR/SETUP.PLD: the defaults of a new configuration made in
//     DIR, with the given fields; directories get a trailing "/". The
//     addresses are completed and normalised as a save does.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/host_file_system.h"
#include "platform/run_error.h"
#include "run/config.h"
#include "support/text.h"

namespace postlark {
namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: plkmake setup --dir DIR [--log FILE] [--netmail D] "
               "[--bad D] [--outbound D] [--inbound D] [--nodelist D] "
               "[--sysop NAME] [--system NAME] [--address A]... "
               "[--segment NAME]...\n");
  return 2;
}

int MakeSetup(const std::vector<std::string>& args) {
  std::string dir;
  for (size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == "--dir") dir = args[i + 1];
  if (dir.empty()) return Usage();
  SetupRecord r = DefaultSetup(dir);
  std::vector<std::string> addresses, segments;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i + 1 >= args.size()) return Usage();
    const std::string& key = args[i];
    const std::string& value = args[++i];
    auto directory = [&](std::string& field) { field = AddSeparator(value); };
    if (key == "--dir") continue;
    if (key == "--log") r.LogFile = value;
    else if (key == "--netmail") directory(r.NetmailDir);
    else if (key == "--bad") directory(r.BadNetmailDir);
    else if (key == "--outbound") directory(r.OutboundDir);
    else if (key == "--inbound") directory(r.InboundDir);
    else if (key == "--nodelist") directory(r.NodelistDir);
    else if (key == "--sysop") r.SysopName = value;
    else if (key == "--system") r.SystemName = value;
    else if (key == "--address") addresses.push_back(value);
    else if (key == "--segment") segments.push_back(value);
    else return Usage();
  }
  for (size_t k = 0; k < addresses.size() && k < r.Addresses.size(); ++k)
    r.Addresses[k] = addresses[k];
  if (!segments.empty()) {
    r.NodelistSegments.fill("");
    for (size_t k = 0; k < segments.size() && k < r.NodelistSegments.size();
         ++k)
      r.NodelistSegments[k] = segments[k];
  }
  HostFileSystem fs;
  SaveSetup(fs, dir, r);
  return 0;
}

}  // namespace
}  // namespace postlark

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return postlark::Usage();
  std::string verb = args[0];
  args.erase(args.begin());
  try {
    if (verb == "setup") return postlark::MakeSetup(args);
  } catch (const postlark::RunError& e) {
    std::fprintf(stderr, "plkmake: %s\n", e.what());
    return 1;
  }
  return postlark::Usage();
}
