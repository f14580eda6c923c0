/*
 * Parses the options of plkmake outbound, loads the setup record of the chosen directory, reads
 * the outbound folder it names and prints the result for people or for scripts. OutboundCommand
 * takes these steps in that order and stops at the first that fails, with the reason on stderr.
 * When a report is printed, it is all that goes to stdout. A RunError is not caught here: main
 * turns it into exit 1.
 */
#include "tools/plkmake_outbound.h"

#include <cstdio>
#include <string_view>

#include "config/setup_file.h"
#include "netmail/outbound_report.h"
#include "netmail/outbound_report_text.h"
#include "platform/clock.h"
#include "platform/host.h"
#include "platform/host_file_system.h"
#include "support/text.h"
#include "tools/plkmake_usage.h"

namespace postlark {

// The header's extern declaration gives this const array external linkage. Without that include it
// would be local to this file, and plkmake's main could not link to it.
const char kOutboundUsage[] =
    "plkmake outbound [--dir DIR] [--days N] [--machine]\n";

namespace {

// The longest --days taken: a hundred years.
constexpr int kMaxDays = 36500;


void OutboundHelp(std::FILE* out) {
  std::fprintf(
      out,
      "%s"
      "What waits in the outbound for each node: packets and flow files by\n"
      "flavour, the files they list, requests, the age of the oldest mail,\n"
      "flow-file lines whose file is gone, orphans, busy flags. Reads only:\n"
      "safe while a run or the mailer works.\n"
      "  --dir DIR   the working directory with SETUP.PLD (default: the\n"
      "              current one)\n"
      "  --days N    a node whose mail has waited longer than N days is\n"
      "              marked NOT COLLECTING (default %d)\n"
      "  --machine   one tab-separated line per node, under a header line\n"
      "              naming the fields; ages in seconds\n",
      UsageText(kOutboundUsage).c_str(), kDefaultCollectDays);
  std::fputs(kExitCodesText, out);
}

struct OutboundArgs {
  std::string dir = ".";
  int days = kDefaultCollectDays;
  bool machine = false;
  bool help = false;
};

// False, with the reason in `why`, for an unknown option, a missing value
// or a --days that is not a whole number of days.
bool ParseOutboundArgs(const std::vector<std::string>& args, OutboundArgs& a,
                       std::string* why) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& key = args[i];
    // Help ends the scan at once: arguments after it are not checked, while a bad one before it is
    // still refused.
    if (key == "--help" || key == "-h") {
      a.help = true;
      return true;
    }
    if (key == "--machine") {
      a.machine = true;
      continue;
    }
    if (key != "--dir" && key != "--days") {
      *why = "unknown option \"" + key + "\"";
      return false;
    }
    if (i + 1 >= args.size()) {
      *why = key + " needs a value";
      return false;
    }
    const std::string& value = args[++i];
    if (key == "--dir") {
      a.dir = value;
      continue;
    }
    // The first character must be a digit, so "-1" and "+5" are refused whatever ReadNumber makes
    // of them. 36500 is the last value taken; 36501 is refused.
    auto n = ReadNumber(value);
    if (value.empty() || value[0] < '0' || value[0] > '9' || !n ||
        *n > kMaxDays) {
      *why = "--days takes a whole number of days, 0 to " +
             NumberText(kMaxDays) + ", not \"" + value + "\"";
      return false;
    }
    a.days = static_cast<int>(*n);
  }
  return true;
}

}  // namespace

int OutboundCommand(const std::vector<std::string>& args) {
  OutboundArgs a;
  std::string why;
  if (!ParseOutboundArgs(args, a, &why)) {
    std::fprintf(stderr, "plkmake outbound: %s\n%s", why.c_str(),
                 UsageText(kOutboundUsage).c_str());
    return kExitBadInput;
  }
  if (a.help) {
    OutboundHelp(stdout);
    return 0;
  }
  const std::string dir = AbsolutePath(HostPath(a.dir));
  HostFileSystem fs;
  const std::string setup_path = JoinPath(dir, kSetupFileName);
  if (!fs.FileExists(setup_path)) {
    std::fprintf(stderr, "plkmake outbound: there is no %s\n",
                 setup_path.c_str());
    return 1;
  }
  SetupRecord setup = LoadSetup(fs, dir);
  std::string outbound = HostPath(setup.OutboundDir);
  // A bare root counts as no folder configured, just like an empty setting.
  if (PlainFolderPath(outbound) == "/" || setup.OutboundDir.empty()) {
    std::fprintf(stderr, "plkmake outbound: %s names no outbound folder\n",
                 setup_path.c_str());
    return 1;
  }
  // A relative folder is the run's, which starts in DIR.
  outbound = AbsolutePathFrom(dir, outbound);
  OutboundReport report = ReadOutboundReport(fs, outbound, MainZoneOf(setup));
  // Notes do not change the exit code. They go to stderr so that they never mix with the --machine
  // lines.
  for (const auto& note : report.notes)
    std::fprintf(stderr, "plkmake outbound: %s\n", PrintableText(note).c_str());
  SystemClock clock;
  const std::time_t now = clock.NowSeconds();
  std::string text = a.machine
                         ? OutboundReportMachine(report, now, a.days)
                         : OutboundReportText(report, clock.Now(), now, a.days);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}

}  // namespace postlark
