/*
 * Turns records that are already decoded into plain text and touches no file itself. SetupText
 * builds its lines through Line, while RouteTableText lays out a numbered block for each entry.
 * Both count from 1 what the containers hold from 0, so entry 3 in a listing is index 2 to the
 * edit functions.
 */
#include "config/config_text.h"

#include "config/route_edits.h"
#include "support/text.h"

namespace postlark {
namespace {

// The longest fixed name, NodelistSegments, has 16 characters, so a width of 17 still leaves a
// blank before the value.
void Line(std::string& out, std::string_view name, std::string_view value) {
  out += PadText(name, ' ', 17);
  out += value;
  out += '\n';
}

}  // namespace

std::string SetupText(const SetupRecord& r) {
  std::string out;
  Line(out, "LogFile", r.LogFile);
  Line(out, "OutboundDir", r.OutboundDir);
  Line(out, "InboundDir", r.InboundDir);
  Line(out, "NodelistDir", r.NodelistDir);
  Line(out, "NetmailDir", r.NetmailDir);
  Line(out, "BadNetmailDir", r.BadNetmailDir);
  Line(out, "SysopName", r.SysopName);
  Line(out, "SystemName", r.SystemName);
  Line(out, "BounceNote", r.BounceNote);
  Line(out, "BadMsgHeader", r.BadMsgHeader);
  Line(out, "ViaText", r.ViaText);
  for (size_t k = 0; k < r.Addresses.size(); ++k) {
    const std::string& a = r.Addresses[k];
    // Skipping a slot does not renumber the others: with slots 1 and 3 in use the lines say
    // Addresses[1] and Addresses[3].
    if (a.empty() || a == "0:0/0.0") continue;
    Line(out, "Addresses[" + NumberText(static_cast<int64_t>(k + 1)) + "]",
         k == 0 ? a + " (main)" : a);
  }
  std::string segments;
  for (const auto& s : r.NodelistSegments)
    if (!s.empty()) segments += (segments.empty() ? "" : " ") + s;
  Line(out, "NodelistSegments", segments);
  return out;
}

std::string RouteTableText(const std::vector<RouteRecord>& table,
                           bool show_passwords) {
  if (table.empty())
    return "no entries: mail goes to each destination's own node\n";
  std::string out;
  for (size_t n = 0; n < table.size(); ++n) {
    const RouteRecord& r = table[n];
    std::string password = r.Password.empty() ? "none"
                           : show_passwords   ? "\"" + r.Password + "\""
                                              : "set";
    out += NumberText(static_cast<int64_t>(n + 1)) + ". via " + r.Via +
           ", password " + password + "\n";
    for (size_t k = 0; k < r.Systems.size(); ++k) {
      const std::string& p = r.Systems[k];
      // Leaves out the exact filler only. An empty pattern is still listed, and marked, because a
      // pattern without a star covers every destination.
      if (p == kUnusedRoutePattern) continue;
      out += "   " + NumberText(static_cast<int64_t>(k + 1)) + ": " + p;
      if (PatternCoversEverything(p))
        out += "  (covers every destination: later entries are never used)";
      out += "\n";
    }
  }
  return out;
}

}  // namespace postlark
