// What a setting may hold where the sysop types it: one rule for each kind
// of field, the same for the setup program's forms and for plkmake. A rule
// reads the text as typed and changes nothing; the system normalises what
// it takes when it stores it (an address on save, a route entry before it
// is written).
//
// Each Check returns true when the text is taken, else false with the
// reason in `why`: a short phrase that does not repeat the text, shown on
// a form's message line as it is and by plkmake after `OPTION "TEXT": `.
//
// An address is zone:net/node or zone:net/node.point, each part a decimal
// number of 1 to 5 digits (leading zeros allowed): zone 1 to 32767, net,
// node and point 0 to 65535. Nothing else may stand in the text: no blank,
// no sign, no part missing or empty, no second ":", "/" or ".".
#ifndef POSTLARK_CONFIG_FIELD_RULES_H_
#define POSTLARK_CONFIG_FIELD_RULES_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace postlark {

constexpr int kZoneMin = 1, kZoneMax = 32767;
constexpr int kAddressPartMax = 65535;

// An own address slot: an address, or empty or "0:0/0.0", which leave the
// slot not in use (a save stores "0:0/0.0").
bool CheckOwnAddress(std::string_view text, std::string* why);

// A node that mail goes to or comes from (the Via of a route entry, the
// origin and destination of a message): an address; empty is refused.
bool CheckNodeAddress(std::string_view text, std::string* why);

// A destination pattern of a route entry: an address each of whose parts
// may be "*" instead of a number. Empty and the filler "0:0/0.*" leave the
// slot not in use.
bool CheckRoutePattern(std::string_view text, std::string* why);
// For a pattern CheckRoutePattern takes that covers every destination
// although it is not the catch-all *:*/*.* (no "*" in it, or a "*" in front
// of the number it meant): a note saying so. Empty for every other text.
std::string RoutePatternNote(std::string_view text);

// A packet password: at most 8 characters, no control character; empty
// for none.
bool CheckRoutePassword(std::string_view text, std::string* why);

// A folder setting: at most 50 characters with the trailing "/" the system
// adds, no control character. Empty means no folder is configured.
bool CheckFolder(std::string_view text, std::string* why);

// The log file: not empty, at most 50 characters, no control character,
// and not ending in a separator (that names a folder, not a file).
bool CheckLogFile(std::string_view text, std::string* why);

// The sysop's or the system's name: at most 50 characters, no control
// character. Empty is taken.
bool CheckName(std::string_view text, std::string* why);

// A nodelist segment: a base name of up to 8 characters, without extension:
// no ".", blank, "/", "\", "*", "?" or control character. Empty leaves the
// entry not in use.
bool CheckSegmentName(std::string_view text, std::string* why);

// A whole number from `low` to `high`, in decimal digits only (no sign, no
// blank). Sets `*value` when it is taken.
bool CheckNumber(std::string_view text, int64_t low, int64_t high,
                 int64_t* value, std::string* why);

}  // namespace postlark

#endif  // POSTLARK_CONFIG_FIELD_RULES_H_
