/*
 * Builds the host's display name from its system name and the leading version number of its
 * release text, and leaves the kind at its default of 0.
 */
#include "run/environment.h"

namespace postlark {
namespace {

// The leading "major.minor" of a release text, or "" when it has none.
std::string MajorMinor(const std::string& release) {
  size_t i = 0;
  // Each call moves the shared i past the digits it returns, so "6.1.0-18-amd64" gives "6", then
  // "1" after the dot.
  auto digits = [&] {
    size_t start = i;
    while (i < release.size() && release[i] >= '0' && release[i] <= '9') ++i;
    return release.substr(start, i - start);
  };
  std::string major = digits();
  if (major.empty()) return "";
  if (i >= release.size() || release[i] != '.') return major;
  ++i;
  std::string minor = digits();
  return minor.empty() ? major : major + "." + minor;
}

}  // namespace

Environment DetectEnvironment(const HostInfo& host) {
  Environment env;
  std::string version = MajorMinor(host.release);
  env.name = host.sysname.empty() ? "Unknown host" : host.sysname;
  if (!version.empty()) env.name += " " + version;
  if (env.name.size() > 255) env.name.resize(255);
  return env;
}

}  // namespace postlark
