/*
 * Decides whether a typed setting can be taken and, when it cannot, leaves one short reason in the
 * caller's string. The address rules settle their empty and filler texts first and hand the rest
 * to AddressReads, which cuts the text at its separators and passes each part to PartReads. The
 * other text rules run their checks in sequence, so the first one that fails supplies the reason.
 * The reason is written only on refusal: after a true result the string still holds whatever the
 * caller left in it.
 */
#include "config/field_rules.h"

#include "config/route_edits.h"
#include "config/route_record_format.h"
#include "config/setup_record.h"
#include "msgbase/address.h"
#include "support/text.h"

namespace postlark {
namespace {

constexpr char kAddressShape[] = "zone:net/node or zone:net/node.point";
constexpr char kPatternShape[] =
    "zone:net/node or zone:net/node.point, a part may be *";
constexpr char kUnusedOwnAddress[] = "0:0/0.0";
constexpr size_t kMaxDigits = 5;

// The result is false in every case, so a rule can end with "return Refuse(...)" and set the
// reason in the same statement.
bool Refuse(std::string* why, std::string text) {
  *why = std::move(text);
  return false;
}

bool HasControl(std::string_view text) {
  // The bytes are read as unsigned because a signed char from 0x80 up would be negative, and so
  // below 0x20. A CP437 letter such as 0x8E must pass.
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

// One part of an address: a number in [low, high], or "*" where
// `wildcard`.
bool PartReads(std::string_view part, const char* name, int low, int high,
               bool wildcard, std::string* why) {
  if (wildcard && part == "*") return true;
  for (char c : part)
    if (c < '0' || c > '9')
      return Refuse(why,
                    std::string("the ") + name + " \"" + std::string(part) +
                        "\" is " +
                        (wildcard ? "neither a number nor *" : "not a number"));
  // The length is checked on the digits, not on the value: "000001" is refused although it reads
  // as 1. It also keeps the number below at 99999 or less, so the range message stays short.
  if (part.size() > kMaxDigits)
    return Refuse(why, std::string("the ") + name + " has more than 5 digits");
  int64_t n = NumberOr0(part);
  if (n < low || n > high)
    return Refuse(why, std::string(name) + " " + NumberText(n) +
                           " is out of range (" + NumberText(low) + " to " +
                           NumberText(high) + ")");
  return true;
}

// The address rule of the header; `wildcard` lets every part be "*".
bool AddressReads(std::string_view text, bool wildcard, std::string* why) {
  const std::string shape = wildcard ? kPatternShape : kAddressShape;
  auto refuse = [&](std::string reason) {
    return Refuse(why, reason + " (" + shape + ")");
  };
  auto not_one = [&] {
    return refuse(wildcard ? "not a route pattern" : "not an address");
  };
  auto missing = [&](const char* part) {
    return refuse(std::string("the ") + part + " is missing");
  };
  auto twice = [&](char sep) {
    return refuse(std::string("more than one \"") + sep + "\"");
  };
  for (char c : text)
    if ((c < '0' || c > '9') && c != ':' && c != '/' && c != '.' && c != '*')
      return not_one();
  // zone ":" net "/" node, then "." point or the end.
  size_t colon = text.find(':');
  if (colon == std::string_view::npos) return missing("zone");
  std::string_view zone = text.substr(0, colon);
  // Each cut is made at the first separator of its kind: "2:250/101.3" gives zone 2, net 250, node
  // 101 and point 3. A repeated separator therefore stays inside a later part, where the checks
  // below find it.
  std::string_view rest = text.substr(colon + 1);
  size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return missing("node");
  std::string_view net = rest.substr(0, slash);
  std::string_view node = rest.substr(slash + 1), point;
  // Tells "2:250/1." from "2:250/1". The point is empty in both, but only the first is refused for
  // it.
  bool has_point = false;
  if (size_t dot = node.find('.'); dot != std::string_view::npos) {
    point = node.substr(dot + 1);
    node = node.substr(0, dot);
    has_point = true;
  }
  // A separator in front of its turn, as in "2:250.5/1", where the net would be "250.5". This is a
  // wrong shape rather than a repeated separator, so it gets the general message.
  if (zone.find_first_of("/.") != std::string_view::npos ||
      net.find('.') != std::string_view::npos)
    return not_one();
  auto has = [](std::string_view part, char c) {
    return part.find(c) != std::string_view::npos;
  };
  if (has(net, ':') || has(node, ':') || has(point, ':')) return twice(':');
  if (has(node, '/') || has(point, '/')) return twice('/');
  if (has(point, '.')) return twice('.');
  if (zone.empty()) return missing("zone");
  if (net.empty()) return missing("net");
  if (node.empty()) return missing("node");
  if (has_point && point.empty()) return missing("point");
  // The parts are read from left to right and the first bad one gives the reason. The zone starts
  // at 1, so the fillers with zone 0 would fail here; the callers must take them before they call.
  return PartReads(zone, "zone", kZoneMin, kZoneMax, wildcard, why) &&
         PartReads(net, "net", 0, kAddressPartMax, wildcard, why) &&
         PartReads(node, "node", 0, kAddressPartMax, wildcard, why) &&
         (!has_point ||
          PartReads(point, "point", 0, kAddressPartMax, wildcard, why));
}

// A text that fits a field of `capacity` characters.
bool Fits(std::string_view text, size_t capacity, std::string* why) {
  if (text.size() <= capacity) return true;
  return Refuse(why, NumberText(static_cast<int64_t>(text.size())) +
                         " characters long; the field holds " +
                         NumberText(static_cast<int64_t>(capacity)));
}

bool NoControl(std::string_view text, std::string* why) {
  if (!HasControl(text)) return true;
  return Refuse(why, "holds a control character");
}

}  // namespace

bool CheckOwnAddress(std::string_view text, std::string* why) {
  // The filler is matched exactly. "0:0/0" is not it, and is refused because zone 0 is out of
  // range.
  if (text.empty() || text == kUnusedOwnAddress) return true;
  return AddressReads(text, false, why);
}

bool CheckNodeAddress(std::string_view text, std::string* why) {
  if (text.empty())
    return Refuse(why, std::string("no address given (") + kAddressShape + ")");
  return AddressReads(text, false, why);
}

bool CheckRoutePattern(std::string_view text, std::string* why) {
  if (text.empty() || text == kUnusedRoutePattern) return true;
  return AddressReads(text, true, why);
}

std::string RoutePatternNote(std::string_view text) {
  std::string why;
  // The order matters: only a text the rule takes is normalised, and only a normalised one may go
  // to PatternCoversEverything, which knows the catch-all in its full form alone.
  if (text.empty() || text == kUnusedRoutePattern ||
      !CheckRoutePattern(text, &why) ||
      !PatternCoversEverything(NormaliseRoutePattern(text)))
    return {};
  return "covers every destination: only its text before the first * counts";
}

bool CheckRoutePassword(std::string_view text, std::string* why) {
  return Fits(text, kRoutePasswordCapacity, why) && NoControl(text, why);
}

bool CheckFolder(std::string_view text, std::string* why) {
  if (text.empty()) return true;
  // The limit applies to the text with its separator added. 50 characters without a trailing
  // separator become 51 and are refused; 50 that already end in one are taken.
  std::string completed = AddBackslash(text);
  if (completed.size() > kSetupTextChars)
    return Refuse(why, NumberText(static_cast<int64_t>(completed.size())) +
                           " characters long with its trailing /; the field "
                           "holds 50");
  return NoControl(text, why);
}

bool CheckLogFile(std::string_view text, std::string* why) {
  if (text.empty()) return Refuse(why, "no log file named");
  if (EndsInSeparator(text))
    return Refuse(why, "names a folder: the log file needs a file name");
  return Fits(text, kSetupTextChars, why) && NoControl(text, why);
}

bool CheckName(std::string_view text, std::string* why) {
  return Fits(text, kSetupTextChars, why) && NoControl(text, why);
}

bool CheckSegmentName(std::string_view text, std::string* why) {
  // Length comes first, so "NODELIST1" is told about its 9 characters, while "NODE.LST", which
  // fits in 8, gets as far as the "." check.
  if (!Fits(text, kSegmentChars, why) || !NoControl(text, why)) return false;
  if (text.find_first_of("./\\*? ") != std::string_view::npos)
    return Refuse(why,
                  "a segment is a base name without extension: no \".\", "
                  "blank, \"/\", \"\\\", \"*\" or \"?\"");
  return true;
}

bool CheckNumber(std::string_view text, int64_t low, int64_t high,
                 int64_t* value, std::string* why) {
  auto range = [&] {
    return Refuse(why, "not a number from " + NumberText(low) + " to " +
                           NumberText(high));
  };
  // 18 decimal digits always fit an int64_t, so the conversion cannot overflow. Leading zeros
  // count towards the 18. On refusal `*value` is left as it was.
  if (text.empty() || text.size() > 18 ||
      text.find_first_not_of("0123456789") != std::string_view::npos)
    return range();
  int64_t n = NumberOr0(text);
  if (n < low || n > high) return range();
  *value = n;
  return true;
}

}  // namespace postlark
