// The two configuration files as readable text, for a sysop who wants to
// see what SETUP.PLD and "pack.pld" hold (plkmake show, plkmake route
// list). Packet passwords are masked unless the caller asks for them.
#ifndef POSTLARK_CONFIG_CONFIG_TEXT_H_
#define POSTLARK_CONFIG_CONFIG_TEXT_H_

#include <string>
#include <vector>

#include "config/route_table.h"
#include "config/setup_record.h"

namespace postlark {

// One line per field, "Name  value", in record order; address slots and
// nodelist segments only where they are in use (an address slot of
// "0:0/0.0" or empty, an empty segment name, is not).
std::string SetupText(const SetupRecord& record);

// Each entry as "N. via VIA, password P" (N from 1; P "none", "set" or,
// with `show_passwords`, the password in quotation marks) and one line per
// pattern slot in use, "   K: PATTERN" (K from 1 to 24), a pattern that
// covers every destination marked so. A table without entries says so.
std::string RouteTableText(const std::vector<RouteRecord>& table,
                           bool show_passwords);

}  // namespace postlark

#endif  // POSTLARK_CONFIG_CONFIG_TEXT_H_
