/*
 * Reads the parameters in two separate passes over one switch table. CheckParameters only
 * classifies them and returns at the first one that decides the request, so a run can be refused
 * before any option is acted on. ParseCommandLine fills RunOptions and passes over unknown words
 * in silence, so a typo shows up only through CheckParameters. AnyOperation then works on the
 * parsed options alone.
 */
#include "run/command_line.h"

#include "support/text.h"

namespace postlark {
namespace {

using K = SwitchKind;
// Words must be upper case, since FindSwitch compares them with an upper-cased argument. A kFlag
// row needs a non-null flag, because the parser writes through it.
constexpr SwitchInfo kSwitches[] = {
    {"/SCAN", "/SCAN", "SCAN NetMails for F'Attaches and F'REQ(s)",
     &RunOptions::Scan, K::kFlag},
    {"/PACK", "/PACK", "PACK NetMails trough Nodes", &RunOptions::Pack,
     K::kFlag},
    {"/COMPILE", "/COMPILE", "COMPILE Nodelists", &RunOptions::Compile,
     K::kFlag},
    {"/TRACK", "/TRACK", "TRACK NetMails", &RunOptions::Track, K::kTrack},
    {"/MOVESNT", "/MOVESNT", "MOVE SNT/RCVD NetMails", &RunOptions::MoveSent,
     K::kFlag},
    {"/CHKOLD", "/CHKOLD DAYS=<nn>", "Delete MAIL old than <nn> DAYS",
     &RunOptions::ChkOld, K::kChkOld},
    {"/RECOVER", "/RECOVER", "Re-Attach ORPHAN MAIL files",
     &RunOptions::Recover, K::kFlag},
    {"/STRIP", "/STRIP", "Take a copy of Kill/Sent NetMails",
     &RunOptions::Strip, K::kFlag},
    {"/CONFIG", "/CONFIG", "run Config SubProgram...", nullptr, K::kConfig},
    {"--HELP", nullptr, "show the usage", nullptr, K::kHelp},
    {"-H", nullptr, "show the usage", nullptr, K::kHelp},
    {"--VERSION", nullptr, "show the version", nullptr, K::kVersion},
};

const SwitchInfo* FindSwitch(const std::string& upper) {
  for (const SwitchInfo& s : kSwitches)
    if (upper == s.word) return &s;
  return nullptr;
}

// "REC=<dir>": the part before the first "=" holds "REC".
bool IsRecParameter(const std::string& upper) {
  // Without an "=" the answer is false, so "/RECOVR" does not pass as a folder parameter.
  size_t eq = upper.find('=');
  return eq != std::string::npos &&
         upper.substr(0, eq).find("REC") != std::string::npos;
}

}  // namespace

std::span<const SwitchInfo> Switches() { return kSwitches; }

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args,
                                   bool index_exists) {
  ParsedCommandLine p;
  RunOptions& o = p.options;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string upper = UpperText(args[i]);
    const SwitchInfo* sw = FindSwitch(upper);
    // For an unmatched word kConfig is only a filler, which is why the tests below ask for sw as
    // well.
    SwitchKind kind = sw ? sw->kind : SwitchKind::kConfig;
    if (sw && kind == SwitchKind::kFlag) o.*(sw->flag) = true;
    if (sw && kind == SwitchKind::kTrack) {
      if (index_exists) {
        o.Track = true;
      } else {
        p.track_without_index = true;
        return p;  // the run stops here
      }
    }
    if (sw && kind == SwitchKind::kChkOld) {
      o.ChkOld = true;
      // The index is not advanced, so "DAYS=" comes round again as a parameter of its own and
      // matches no switch.
      std::string next = i + 1 < args.size() ? UpperText(args[i + 1]) : "";
      if (next.find("DAYS=") != std::string::npos) {
        auto days = ReadNumber(next.substr(next.find('=') + 1));
        // The range is tested before the cast: 99999 does not fit int16_t and ends as 0 days with
        // bad_days set, not as a wrapped number.
        if (days && *days >= INT16_MIN && *days <= INT16_MAX) {
          o.ChkOldDays = static_cast<int16_t>(*days);
          p.bad_days = false;
        } else {
          o.ChkOldDays = 0;
          p.bad_days = true;
        }
      }
    }
    // "/RECOVER" contains "REC" too and would otherwise become a folder name.
    if (upper.find("REC") != std::string::npos && upper != "/RECOVER") {
      o.Rec = true;
      // Cut from the argument as typed, not from its upper-cased copy, so the folder keeps its
      // case. Only the first "=" splits: "REC=a=" gives "a=".
      size_t eq = args[i].find('=');
      o.RecDir = eq == std::string::npos ? args[i] : args[i].substr(eq + 1);
    }
  }
  return p;
}

ParameterCheck CheckParameters(const std::vector<std::string>& args) {
  ParameterCheck check;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string upper = UpperText(args[i]);
    const SwitchInfo* sw = FindSwitch(upper);
    if (sw && sw->kind == SwitchKind::kHelp) check.request = Request::kHelp;
    if (sw && sw->kind == SwitchKind::kVersion)
      check.request = Request::kVersion;
    // The number itself is not judged here; "DAYS=x" passes and the parser reports it through
    // bad_days.
    bool days = i > 0 && UpperText(args[i - 1]) == "/CHKOLD" &&
                upper.find("DAYS=") != std::string::npos;
    if (!sw && !days && !IsRecParameter(upper)) {
      check.request = Request::kUnknownOption;
      check.parameter = args[i];
    } else if (!sw && !days &&
               args[i].find('=') + 1 == args[i].size()) {
      // The first "=" is the last character: in "REC=" it is at 3, and 3 + 1 equals the size 4.
      check.request = Request::kRecWithoutFolder;
      check.parameter = args[i];
    }
    if (check.request != Request::kRun) return check;
  }
  return check;
}

// ChkOld counts even when its days did not convert, as the parser sets it first.
bool AnyOperation(const RunOptions& o) {
  return o.Track || o.Recover || o.Scan || o.Pack || o.Compile ||
         o.MoveSent || o.ChkOld || o.Rec;
}

}  // namespace postlark
