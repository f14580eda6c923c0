#include "platform/host.h"

#include <gtest/gtest.h>

namespace postlark {
namespace {

// A CPU quota as a control group states it, in processors: rounded up, so
// that a quota of one and a half still counts as two.
TEST(Host, ProcessorsOfQuota) {
  const struct {
    const char* quota;
    const char* period;
    int processors;
  } kCases[] = {
      {"100000", "100000\n", 1},
      {"150000", "100000\n", 2},
      {"50000", "100000\n", 1},
      {"400000", "100000", 4},
      {"max", "100000\n", 0},
      {"-1\n", "100000\n", 0},
      {"", "", 0},
      {"100000", "0", 0},
      {"1e5", "100000", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.quota) + " / " + c.period);
    EXPECT_EQ(ProcessorsOfQuota(c.quota, c.period), c.processors);
  }
  EXPECT_GE(UsableProcessors(), 1);
}

}  // namespace
}  // namespace postlark
