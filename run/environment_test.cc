/*
 * Runs release texts of different shapes through DetectEnvironment, from a full kernel release to
 * one without a number, and compares the finished name.
 */
#include "run/environment.h"

#include <gtest/gtest.h>

namespace postlark {
namespace {

TEST(Environment, HostNameAndVersion) {
  const struct {
    const char* sysname;
    const char* release;
    const char* want;
  } kCases[] = {
      {"Linux", "6.1.0-18-amd64", "Linux 6.1"},
      {"Linux", "5.15", "Linux 5.15"},
      {"FreeBSD", "14.0-RELEASE", "FreeBSD 14.0"},
      {"Linux", "7", "Linux 7"},
      {"Linux", "unknown", "Linux"},
  };
  for (const auto& c : kCases) {
    // The braces fill HostInfo with the system name first, then the release.
    Environment env = DetectEnvironment({c.sysname, c.release});
    EXPECT_EQ(env.kind, 0);
    EXPECT_EQ(env.name, c.want) << c.release;
  }
}

}  // namespace
}  // namespace postlark
