// The command line of postlark: one table of switches, read by the option
// parser and by the usage screen.
#ifndef POSTLARK_RUN_COMMAND_LINE_H_
#define POSTLARK_RUN_COMMAND_LINE_H_

#include <span>
#include <string>
#include <vector>

#include "run/run_context.h"

namespace postlark {

// The program's name and version, as --version prints them.
constexpr char kVersionLine[] = "postlark 1.05";

enum class SwitchKind {
  kFlag,     // sets its flag
  kTrack,    // sets Track when NODELIST.PLD is there, else stops the run
  kChkOld,   // sets ChkOld; a following "DAYS=<nn>" gives the age
  kConfig,   // the setup program, as the first parameter only
  kHelp,     // the usage, exit 0
  kVersion,  // kVersionLine, exit 0
};

struct SwitchInfo {
  const char* word;         // the parameter, compared without case
  const char* text;         // as shown on the usage screen; null: not shown
  const char* description;  // the usage screen's description
  bool RunOptions::*flag;   // the option it sets; null when none
  SwitchKind kind;
};

// Every switch; those of the usage screen first, in its order.
std::span<const SwitchInfo> Switches();

// What the parameters ask for before anything runs. A parameter that is
// neither a switch, nor "DAYS=<nn>" right after /CHKOLD, nor "REC=<dir>"
// (an "=" with "REC" before it) is an unknown option. A "REC=" with
// nothing after its "=" names no folder (an empty shell variable in a cron
// line): received mail would go into the working directory. The first of
// a help switch, the version switch, an unknown option and such a "REC="
// decides.
enum class Request { kRun, kHelp, kVersion, kUnknownOption, kRecWithoutFolder };
struct ParameterCheck {
  Request request = Request::kRun;
  std::string parameter;  // the refused parameter as typed
};
ParameterCheck CheckParameters(const std::vector<std::string>& args);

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
