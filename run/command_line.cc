#include "run/command_line.h"

#include "support/text.h"

namespace postlark {
namespace {

constexpr SwitchInfo kSwitches[] = {
    {"/SCAN", "SCAN NetMails for F'Attaches and F'REQ(s)", &RunOptions::Scan},
    {"/PACK", "PACK NetMails trough Nodes", &RunOptions::Pack},
    {"/COMPILE", "COMPILE Nodelists", &RunOptions::Compile},
    {"/TRACK", "TRACK NetMails", &RunOptions::Track},
    {"/MOVESNT", "MOVE SNT/RCVD NetMails", &RunOptions::MoveSent},
    {"/CHKOLD DAYS=<nn>", "Delete MAIL old than <nn> DAYS", &RunOptions::ChkOld},
    {"/RECOVER", "Re-Attach ORPHAN MAIL files", &RunOptions::Recover},
    {"/STRIP", "Take a copy of Kill/Sent NetMails", &RunOptions::Strip},
    {"/CONFIG", "run Config SubProgram...", nullptr},
};

// The switches that set their flag by plain equality.
bool IsPlainSwitch(const std::string& upper, RunOptions& o) {
  const std::pair<const char*, bool RunOptions::*> kPlain[] = {
      {"/SCAN", &RunOptions::Scan},         {"/PACK", &RunOptions::Pack},
      {"/COMPILE", &RunOptions::Compile},   {"/MOVESNT", &RunOptions::MoveSent},
      {"/STRIP", &RunOptions::Strip},       {"/RECOVER", &RunOptions::Recover},
  };
  for (const auto& [text, flag] : kPlain) {
    if (upper == text) {
      o.*flag = true;
      return true;
    }
  }
  return false;
}

}  // namespace

std::span<const SwitchInfo> Switches() { return kSwitches; }

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args,
                                   bool index_exists) {
  ParsedCommandLine p;
  RunOptions& o = p.options;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string upper = UpperText(args[i]);
    IsPlainSwitch(upper, o);
    if (upper == "/TRACK") {
      if (index_exists) {
        o.Track = true;
      } else {
        p.track_without_index = true;
        return p;  // the run stops here
      }
    }
    if (upper == "/CHKOLD") {
      o.ChkOld = true;
      std::string next = i + 1 < args.size() ? UpperText(args[i + 1]) : "";
      if (next.find("DAYS=") != std::string::npos) {
        auto days = ReadNumber(next.substr(next.find('=') + 1));
        if (days && *days >= INT16_MIN && *days <= INT16_MAX) {
          o.ChkOldDays = static_cast<int16_t>(*days);
          p.bad_days = false;
        } else {
          o.ChkOldDays = 0;
          p.bad_days = true;
        }
      }
    }
    if (upper.find("REC") != std::string::npos && upper != "/RECOVER") {
      o.Rec = true;
      size_t eq = args[i].find('=');
      o.RecDir = eq == std::string::npos ? args[i] : args[i].substr(eq + 1);
    }
  }
  return p;
}

bool AnyOperation(const RunOptions& o) {
  return o.Track || o.Recover || o.Scan || o.Pack || o.Compile ||
         o.MoveSent || o.ChkOld || o.Rec;
}

}  // namespace postlark
