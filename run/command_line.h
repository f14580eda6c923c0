// The command line of postlark: one table of switches, read by the option
// parser and by the usage screen.
#ifndef POSTLARK_RUN_COMMAND_LINE_H_
#define POSTLARK_RUN_COMMAND_LINE_H_

#include <span>
#include <string>
#include <vector>

#include "support/run_context.h"

namespace postlark {

struct SwitchInfo {
  const char* text;         // as shown on the usage screen
  const char* description;  // the usage screen's description
  bool RunOptions::*flag;   // the option it sets; null for /CONFIG
};

// In the order of the usage screen.
std::span<const SwitchInfo> Switches();

// What the parser learned besides the options.
struct ParsedCommandLine {
  RunOptions options;
  // "DAYS=" was given after /CHKOLD and its number did not convert.
  bool bad_days = false;
  // "/TRACK" was given while NODELIST.PLD is missing from NodelistDir.
  bool track_without_index = false;
};

// Matches every parameter (upper-cased) against the switches. `index_exists`
// tells whether NODELIST.PLD is in NodelistDir, which /TRACK needs.
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args,
                                   bool index_exists);

// True iff some operation is selected (/STRIP alone is not enough).
bool AnyOperation(const RunOptions& options);

}  // namespace postlark

#endif  // POSTLARK_RUN_COMMAND_LINE_H_
