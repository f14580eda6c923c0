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

// Each mailer writes its own line into a busy flag: the process id alone,
// or the id and the program's name; only a line that begins with an id
// names a process, and only "postlark" names this system's.
TEST(Host, LockLinesOfEveryMailer) {
  const struct {
    const char* text;
    int pid;  // 0: no owner
    const char* program;
    int postlark_pid;
  } kCases[] = {
      {"1234 postlark\n", 1234, "postlark", 1234},
      {"  77\tPostLark \r\nmore", 77, "PostLark", 77},
      {"4242\n", 4242, "", 0},
      {"4242", 4242, "", 0},
      {"4242 binkd\n", 4242, "binkd", 0},
      {"9 hpt toss\n", 9, "hpt toss", 0},
      {"2147483647 postlark", 2147483647, "postlark", 2147483647},
      {"2147483648 postlark", 0, "", 0},
      {"12345678901 binkd", 0, "", 0},
      {"0 postlark", 0, "", 0},
      {"12x postlark", 0, "", 0},
      {"binkd 12", 0, "", 0},
      {"\n1234 postlark", 0, "", 0},
      {"", 0, "", 0},
  };
  for (const auto& c : kCases) {
    auto owner = ReadLockOwner(c.text);
    EXPECT_EQ(owner ? owner->pid : 0, c.pid) << c.text;
    if (owner) {
      EXPECT_EQ(owner->program, c.program) << c.text;
    }
    EXPECT_EQ(PostlarkPidOf(c.text), c.postlark_pid) << c.text;
  }
}

}  // namespace
}  // namespace postlark
