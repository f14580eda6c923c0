#include "platform/host.h"

#include <gtest/gtest.h>

namespace postlark {
namespace {

// The boot is told in the caller's time: a clock set elsewhere (a test's
// frozen clock) gets a boot time of its own, before its now.
TEST(Host, BootTimeIsInTheCallersTime) {
  for (std::time_t now : {std::time(nullptr), std::time_t{1000000000}}) {
    auto boot = BootTime(now);
    ASSERT_TRUE(boot.has_value());
    EXPECT_LE(*boot, now);
    // The seconds since the boot may tick between the two asks.
    EXPECT_NEAR(static_cast<double>(*BootTime(now + 100)),
                static_cast<double>(*boot + 100), 1.0);
  }
}

}  // namespace
}  // namespace postlark
