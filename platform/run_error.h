// Run-time failures: an I/O error that ends the run. Thrown where the host
// call fails, caught once in main, which runs the failure handler.
#ifndef POSTLARK_PLATFORM_RUN_ERROR_H_
#define POSTLARK_PLATFORM_RUN_ERROR_H_

#include <stdexcept>
#include <string>

namespace postlark {

// DOS run-time error numbers the reports show.
enum DosError : int {
  kFileNotFound = 2,
  kPathNotFound = 3,
  kTooManyOpenFiles = 4,
  kAccessDenied = 5,
  kDiskReadError = 100,
  kDiskWriteError = 101,
  kWriteProtected = 150,
  kOutOfMemory = 203,
};

struct RunError : std::runtime_error {
  RunError(int dos_error, std::string path);
  int dos_error;
  std::string path;
};

// Maps a host errno to the DOS error number; `writing` picks 101 rather
// than 100 for the generic I/O failures.
int DosErrorFromErrno(int err, bool writing);

}  // namespace postlark

#endif  // POSTLARK_PLATFORM_RUN_ERROR_H_
