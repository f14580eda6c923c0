// File utilities on top of the FileSystem: queries on single files, the
// whole-file copy, and the two directory checks.
#ifndef POSTLARK_SUPPORT_FILE_UTILS_H_
#define POSTLARK_SUPPORT_FILE_UTILS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "screen/screen.h"
#include "support/reporter.h"

namespace postlark {

// Size in bytes of any entry; -1 when nothing matches.
int64_t FileSizeOf(FileSystem& fs, std::string_view path);
// Packed DOS date and time of any entry; 0 when nothing matches.
uint32_t FileTimeOf(FileSystem& fs, std::string_view path);
// True iff an ordinary, read-only or hidden file matches.
bool FileExistsAny(FileSystem& fs, std::string_view path);
// True iff a directory, or an ordinary file, of that name exists (one
// trailing separator ignored).
bool DirectoryExists(FileSystem& fs, std::string_view path);
// Creates the directory (one trailing separator ignored) when no file or
// directory of that name exists; a failure is not reported.
void MakeDirectoryIfMissing(FileSystem& fs, std::string_view path);
// True iff a directory setting is empty or just the separator: no
// directory is configured (a path formed from it would lie in the root).
bool NoDirectoryConfigured(std::string_view setting);
// Writes what is left to read of `in` to `out`, in blocks of 8192 bytes.
// Throws RunError.
void CopyRest(FileHandle& in, FileHandle& out);
// Copies the whole file so; the target is created anew. True iff every
// byte was read and written. The source is untouched.
bool CopyFile(FileSystem& fs, std::string_view from, std::string_view to);

// When the directory is missing, asks in a box whether to create it and
// creates it on "Y" or Enter. Headless, nothing waits: the default answer
// (create) is taken and the log says so, and whether the folder was made.
void AskCreateDirectory(FileSystem& fs, Screen& screen, Reporter& reporter,
                        std::string_view path);
// Creates the directory silently when missing and makes `field` end in a
// separator, cut to 50 characters. An empty field becomes "/".
void EnsureDirectory(FileSystem& fs, std::string& field);

}  // namespace postlark

#endif  // POSTLARK_SUPPORT_FILE_UTILS_H_
