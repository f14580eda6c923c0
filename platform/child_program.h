// Child programs: the command interpreter the setup program hands the
// terminal to. A program is started with an argument list, never through a
// command string, so no text can change what is run.
#ifndef POSTLARK_PLATFORM_CHILD_PROGRAM_H_
#define POSTLARK_PLATFORM_CHILD_PROGRAM_H_

#include <string>
#include <vector>

namespace postlark {

// The command interpreter: `comspec` when set and not empty, else `shell`
// when set and not empty, else "/bin/sh". Null means unset.
std::string ChooseShell(const char* comspec, const char* shell);
// ChooseShell with the process's COMSPEC and SHELL.
std::string ShellFromEnvironment();

// Runs `program` (looked up in PATH when it holds no "/") with `args` after
// its name, on the same terminal and standard streams, and waits for it to
// end. Interrupt and quit signals reach only the child meanwhile, and the
// child starts with the default answer to every signal this process
// ignores. Returns its exit status, 128 + the signal when a signal ended
// it, or -1 when it could not be started (not reported otherwise).
int RunProgram(const std::string& program,
               const std::vector<std::string>& args);

}  // namespace postlark

#endif  // POSTLARK_PLATFORM_CHILD_PROGRAM_H_
