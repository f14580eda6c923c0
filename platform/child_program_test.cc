/*
 * Checks the order in which a shell is chosen, then starts real programs through RunProgram to
 * check arguments, results and signal handling. Where the exit status cannot carry the finding,
 * the child writes it to a file, which is complete once RunProgram returns.
 */
#include "platform/child_program.h"

#include <gtest/gtest.h>

#include "platform/temp_dir.h"

#include <csignal>
#include <string>

namespace postlark {
namespace {

TEST(ChildProgram, ShellIsComspecThenShellThenBinSh) {
  EXPECT_EQ(ChooseShell("/usr/bin/zsh", "/bin/bash"), "/usr/bin/zsh");
  EXPECT_EQ(ChooseShell("", "/bin/bash"), "/bin/bash");
  EXPECT_EQ(ChooseShell(nullptr, "/bin/bash"), "/bin/bash");
  EXPECT_EQ(ChooseShell(nullptr, ""), "/bin/sh");
  EXPECT_EQ(ChooseShell(nullptr, nullptr), "/bin/sh");
}

TEST(ChildProgram, ArgumentsReachTheProgramUnchanged) {
  TempDir dir;
  // With "sh -c", the word after the script becomes $0, so this path is the output file and the
  // words after it form "$@".
  std::string out = dir / "out";
  // Each argument arrives as one word, none of it read by a shell.
  EXPECT_EQ(RunProgram("/bin/sh", {"-c", "printf '%s|' \"$@\" > \"$0\"", out,
                                   "a b", "$(touch x)", ";", "*"}),
            0);
  EXPECT_EQ(dir.Read("out"), "a b|$(touch x)|;|*|");
}

TEST(ChildProgram, ExitStatusAndAProgramThatCannotStart) {
  EXPECT_EQ(RunProgram("/bin/sh", {"-c", "exit 3"}), 3);
  // 127 from a program that did start is passed on; a failed start is known by the errno in the
  // pipe.
  EXPECT_EQ(RunProgram("/bin/sh", {"-c", "exit 127"}), 127);
  EXPECT_EQ(RunProgram("/no/such/program", {}), -1);
  EXPECT_EQ(RunProgram("/bin/sh", {"-c", "kill -TERM $$"}), 128 + 15);
}

TEST(ChildProgram, TheChildDoesNotInheritAnIgnoredSigpipe) {
  TempDir dir;
  auto old = signal(SIGPIPE, SIG_IGN);
  RunProgram("/bin/sh", {"-c", "sed -n 's/^SigIgn:.//p' /proc/self/status > \"$0\"",
                         dir / "ignored"});
  signal(SIGPIPE, old);
  // A shell that ignores SIGPIPE could never end a pipeline's writer.
  unsigned long mask = std::stoul(dir.Read("ignored"), nullptr, 16);
  // Signal n is bit n - 1 of the mask: SIGPIPE, 13 on Linux, is 0x1000.
  EXPECT_EQ(mask & (1ul << (SIGPIPE - 1)), 0u) << dir.Read("ignored");
}

}  // namespace
}  // namespace postlark
