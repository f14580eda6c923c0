// The setup program: the full-screen editor of the configuration, run by
// /CONFIG or when a run finds no SETUP.PLD. It edits the record in memory
// on the screens of its main menu and writes SETUP.PLD only when the quit
// dialog is answered "Y" or Enter. Needs an interactive screen; the caller
// checks that, and the terminal's size, before it starts.
#ifndef POSTLARK_SETUP_SETUP_PROGRAM_H_
#define POSTLARK_SETUP_SETUP_PROGRAM_H_

#include <functional>
#include <string>
#include <vector>

#include "config/setup_record.h"
#include "platform/file_system.h"
#include "screen/screen.h"
#include "support/reporter.h"

namespace postlark {

// Starts `program` with `args` on the terminal and waits for it to end.
using ProgramRunner = std::function<void(const std::string& program,
                                         const std::vector<std::string>& args)>;

// What the setup program works with.
struct SetupSession {
  Screen& screen;
  FileSystem& fs;
  Reporter& reporter;     // for the directory question's log line
  std::string start_dir;  // SETUP.PLD and pack.pld lie here
  std::string shell;      // the "Dos Shell" program (started without args)
  ProgramRunner run_program;
};

// Runs the setup program until the quit dialog ends it and returns the exit
// code (0). `new_config`: `record` starts from the defaults, the three
// beeps sound; otherwise it is loaded from SETUP.PLD. `record` is the run's
// own copy, so that a failure report sees what was edited. A file error on
// SETUP.PLD throws RunError; a keyboard that goes away (the terminal hung
// up) throws InputLost, and nothing is saved.
int RunSetup(SetupSession& session, SetupRecord& record, bool new_config);

}  // namespace postlark

#endif  // POSTLARK_SETUP_SETUP_PROGRAM_H_
