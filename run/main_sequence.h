// The main program of postlark: the format update, the setup program or
// the /COMPILE branch or the main sequence, and the exit code.
#ifndef POSTLARK_RUN_MAIN_SEQUENCE_H_
#define POSTLARK_RUN_MAIN_SEQUENCE_H_

namespace postlark {

// Builds the run context on the host and runs; returns the exit code.
int PostlarkMain(int argc, char** argv);

}  // namespace postlark

#endif  // POSTLARK_RUN_MAIN_SEQUENCE_H_
