/*
 * Turns a host errno into a DOS error number, and builds the exception that carries such a number
 * with its path.
 */
#include "platform/run_error.h"

#include <cerrno>

namespace postlark {

// The base is initialized first, so the message copies `path` before the member moves from it.
RunError::RunError(int dos_error, std::string path)
    : std::runtime_error("run-time error " + std::to_string(dos_error) +
                         (path.empty() ? "" : " on " + path)),
      dos_error(dos_error),
      path(std::move(path)) {}

int DosErrorFromErrno(int err, bool writing) {
  switch (err) {
    case ENOENT:
      return kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kPathNotFound;
    case EMFILE:
    case ENFILE:
      return kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EBUSY:
    case EAGAIN:
    case EEXIST:
      return kAccessDenied;
    case EROFS:
      return kWriteProtected;
    case ENOMEM:
      return kOutOfMemory;
    // These give 101 even when `writing` is false; the flag matters only in the default, where EIO
    // becomes 100 or 101.
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kDiskWriteError;
    default:
      return writing ? kDiskWriteError : kDiskReadError;
  }
}

}  // namespace postlark
