// Converts a routing table "pack.pld" of the older 775-byte layout to the
// current 784-byte records once, guarded by the flag byte at offset 4 of
// "postlark.dat" ("@" means convert, anything else means current). Works
// on the files in `dir`. Both plkupd and the start of postlark run it.
#ifndef POSTLARK_UPDATER_FORMAT_UPDATER_H_
#define POSTLARK_UPDATER_FORMAT_UPDATER_H_

#include <string>

#include "platform/file_system.h"
#include "screen/screen.h"

namespace postlark {

constexpr int kOldRouteRecordSize = 775;
constexpr char kFormatFlagOld = '@';
constexpr char kFormatFlagCurrent = '#';
constexpr int kFormatFlagOffset = 4;

// Runs UpdateFormats iff "postlark.dat" exists in `dir` with the flag "@".
// Throws RunError on an I/O failure.
void UpdateCheck(FileSystem& fs, Screen& screen, const std::string& dir);
// Converts "pack.pld" when it exists (a trailing piece shorter than a
// record is dropped), then sets the flag to "#". The converted table is
// written beside it and renamed over it, owner-readable only.
void UpdateFormats(FileSystem& fs, Screen& screen, const std::string& dir);

// The whole of plkupd on the current directory: 0, or the error number
// after a line that names it.
int PlkupdMain();

}  // namespace postlark

#endif  // POSTLARK_UPDATER_FORMAT_UPDATER_H_
