// Loading, saving and defaults of the configuration record SETUP.PLD, and
// the values derived from it at start: the main zone and the text listing
// the nodelist segments.
#ifndef POSTLARK_CONFIG_SETUP_FILE_H_
#define POSTLARK_CONFIG_SETUP_FILE_H_

#include <cstdint>
#include <string>

#include "config/setup_record.h"
#include "platform/file_system.h"

namespace postlark {

constexpr char kSetupFileName[] = "SETUP.PLD";
// Where a SETUP.PLD of another size is set aside at start.
constexpr char kSetupBadFileName[] = "SETUP.BAD";
constexpr char kViaText[] = "Via Postlark 1.05";

// The record of `dir`/SETUP.PLD, with ViaText overwritten. A missing file
// throws RunError 2; one shorter than 1527 bytes throws 100 (disk read
// error). Loading does not normalise anything.
SetupRecord LoadSetup(FileSystem& fs, const std::string& dir);
// Completes and normalises the twenty addresses in `record`, then writes it
// as `dir`/SETUP.PLD (beside it first, then renamed over it); a SETUP.PLD
// that exists keeps its permission bits. Throws RunError.
void SaveSetup(FileSystem& fs, const std::string& dir, SetupRecord& record);
// A new configuration for a system whose start directory is `start_dir`.
SetupRecord DefaultSetup(const std::string& start_dir);
// The address completion of a save: ".0" or "0" appended, cut to 30.
std::string CompleteAddress(std::string_view text);
// The zone of Addresses[1]; 0 when it does not read.
int16_t MainZoneOf(const SetupRecord& record);
// "Nodelists checked :" CR, then "#" name CR for each segment in use, cut
// to 255 characters.
std::string BuildNodelistsChecked(const SetupRecord& record);

}  // namespace postlark

#endif  // POSTLARK_CONFIG_SETUP_FILE_H_
