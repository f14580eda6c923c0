// plkmake's view of the configuration and its routing table commands:
// `plkmake show` prints SETUP.PLD and "pack.pld", `plkmake route` lists and
// edits the routing table through the same table edits as the setup
// program's editor, each value through the rule its field has there. Each
// returns the exit code (tools/plkmake_usage.h): 0, 2 on bad input (told
// on standard error; nothing written), 1 for a file that cannot be read
// or written. --help (or -h) prints the verb's usage, exit 0.
#ifndef POSTLARK_TOOLS_PLKMAKE_ROUTE_H_
#define POSTLARK_TOOLS_PLKMAKE_ROUTE_H_

#include <string>
#include <vector>

namespace postlark {

// The usage lines of show and of route, one line each form, for
// plkmake's usage text.
extern const char kShowUsage[];
extern const char kRouteUsage[];

// plkmake show [--dir DIR] [--passwords] [setup|route]
int ShowCommand(const std::vector<std::string>& args);
// plkmake route [--dir DIR] list|add|edit|password|delete ...
int RouteCommand(const std::vector<std::string>& args);

}  // namespace postlark

#endif  // POSTLARK_TOOLS_PLKMAKE_ROUTE_H_
