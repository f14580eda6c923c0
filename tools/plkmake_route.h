// plkmake's view of the configuration and its routing table commands:
// `plkmake show` prints SETUP.PLD and "pack.pld", `plkmake route` lists and
// edits the routing table through the same table edits as the setup
// program's editor. Each returns the exit code: 0, or 1 on bad input (told
// on standard error) or a file that cannot be read or written.
#ifndef POSTLARK_TOOLS_PLKMAKE_ROUTE_H_
#define POSTLARK_TOOLS_PLKMAKE_ROUTE_H_

#include <string>
#include <vector>

namespace postlark {

// The usage lines of show and route, for plkmake's usage text.
extern const char kShowRouteUsage[];

// plkmake show [--dir DIR] [--passwords] [setup|route]
int ShowCommand(const std::vector<std::string>& args);
// plkmake route [--dir DIR] list|add|edit|password|delete ...
int RouteCommand(const std::vector<std::string>& args);

}  // namespace postlark

#endif  // POSTLARK_TOOLS_PLKMAKE_ROUTE_H_
