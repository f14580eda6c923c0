// The main program of postlark: the format update, then the setup program,
// the /COMPILE branch or the main sequence, and the exit code: 0 for a good
// run and the usage screen; a run that ends in a failure exits non-zero
// (the DOS error number when there is one, else 1), so that a batch file or
// cron job can tell.
#ifndef POSTLARK_RUN_MAIN_SEQUENCE_H_
#define POSTLARK_RUN_MAIN_SEQUENCE_H_

#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/file_system.h"
#include "run/environment.h"
#include "screen/screen.h"

namespace postlark {

// Exit code of a stop on a configuration error without an error number.
constexpr int kExitStopped = 1;
// Exit code of a /COMPILE that built the index from the segments that
// read, while at least one configured segment was missing, unreadable or
// held no node; also when none read (the old index then stays).
constexpr int kExitSegmentFailed = 65;
// Exit code of a run that found another run of the same working directory
// holding the run lock and changed nothing: try again later (EX_TEMPFAIL).
constexpr int kExitTryLater = 75;

// One whole run with the given parts: `args` without the program name,
// `start_dir` the working directory (SETUP.PLD and the program's own files
// lie there). Returns the exit code.
int RunPostlark(FileSystem& fs, Clock& clock, Screen& screen,
                const std::vector<std::string>& args, const Environment& env,
                const std::string& start_dir);

// Takes the run lock of the current directory (or stops with
// kExitTryLater), builds the parts on the host (terminal when standard
// input and output are terminals, else headless) and runs.
int PostlarkMain(int argc, char** argv);
// The same on the file system `fs` (the tests' fault-injecting wrapper
// around the host's).
int PostlarkMain(int argc, char** argv, FileSystem& fs);

}  // namespace postlark

#endif  // POSTLARK_RUN_MAIN_SEQUENCE_H_
