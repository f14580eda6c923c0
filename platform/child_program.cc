#include "platform/child_program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace postlark {

std::string ChooseShell(const char* comspec, const char* shell) {
  if (comspec != nullptr && *comspec != '\0') return comspec;
  if (shell != nullptr && *shell != '\0') return shell;
  return "/bin/sh";
}

std::string ShellFromEnvironment() {
  return ChooseShell(std::getenv("COMSPEC"), std::getenv("SHELL"));
}

int RunProgram(const std::string& program,
               const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  struct sigaction ignore = {}, old_int = {}, old_quit = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGINT, &ignore, &old_int);
  sigaction(SIGQUIT, &ignore, &old_quit);

  // The child writes its errno into the pipe when exec fails; a pipe
  // closed by a good exec reads as empty.
  int report[2] = {-1, -1};
  const bool piped = pipe2(report, O_CLOEXEC) == 0;
  pid_t pid = fork();
  if (pid == 0) {
    // An ignored signal stays ignored across exec: a shell started with
    // SIGPIPE ignored could never end a pipeline's writer.
    for (int sig : {SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGHUP, SIGTSTP})
      signal(sig, SIG_DFL);
    execvp(program.c_str(), argv.data());
    int err = errno;
    if (piped && write(report[1], &err, sizeof err) < 0) {
    }
    _exit(127);
  }
  bool exec_failed = false;
  if (piped) {
    close(report[1]);
    int err = 0;
    ssize_t n;
    while ((n = read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
    }
    exec_failed = n > 0;
    close(report[0]);
  }
  int result = -1;
  if (pid > 0) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (exec_failed)
      result = -1;
    else if (WIFEXITED(status))
      result = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
      result = 128 + WTERMSIG(status);
  }
  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGQUIT, &old_quit, nullptr);
  return result;
}

}  // namespace postlark
