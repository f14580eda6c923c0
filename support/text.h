// Text and number utilities shared by every subsystem. Texts are bytes;
// only ASCII letters change case.
#ifndef POSTLARK_SUPPORT_TEXT_H_
#define POSTLARK_SUPPORT_TEXT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"

namespace postlark {

// Ctrl-Z: the end of a DOS text file, wherever it stands.
constexpr char kCtrlZ = 26;

// A decimal number as the system reads numbers: leading blanks skipped, an
// optional sign, then digits to the end of the text. nullopt when the text
// does not read as a number (empty, trailing garbage).
std::optional<int64_t> ReadNumber(std::string_view text);
// ReadNumber, or 0 when it does not read.
int64_t NumberOr0(std::string_view text);
// Blanks removed at both ends, then read as a number; 0 when it is not one.
int32_t TrimmedNumber(std::string_view text);
std::string NumberText(int64_t n);

std::string UpperText(std::string_view text);
// Exactly n characters: cut to n, or filled up with `fill`.
std::string PadText(std::string_view text, char fill, size_t n);
std::string StripLeft(std::string_view text, char x);
std::string StripRight(std::string_view text, char x);
std::string StripBoth(std::string_view text, char x);
// The n-th word (from 1); separators blank, tab and ";". A word directly
// after ";" comes back with the ";" before it. Empty when there are fewer.
std::string WordOf(std::string_view text, int n);
// The words of a subject: split at blanks only, runs count as one.
std::vector<std::string> SplitBlanks(std::string_view text);
// The CRC-32 steps over the length and all but the last character in upper
// case, with no final inversion: the hash of message identifiers.
uint32_t HashText(std::string_view text);
// The standard CRC-32 (as zip and PNG compute it) of the bytes of `data`.
uint32_t Crc32(std::string_view data);

// "/" appended unless the text is empty or ends in a separator.
std::string AddBackslash(std::string_view text);
// One trailing separator ("/", or the DOS "\") removed.
std::string StripTrailingBackslash(std::string_view text);
bool EndsInSeparator(std::string_view text);

// Packed DOS date and time texts: MM-DD-YY and HH:MM:SS.
std::string PackedDateText(uint32_t packed);
std::string PackedTimeText(uint32_t packed);
// Date text "05 Mar 94" and time text "14:02:09" of a local time.
std::string DateText(const LocalTime& t);
std::string TimeText(const LocalTime& t);
// "Jan" to "Dec" for 1 to 12, "???" otherwise.
std::string MonthName(int month);
// Four upper-case hex digits with leading zeros.
std::string Hex4(uint16_t v);

// Lines of a text file from another system: CR LF, LF or CR end a line, a
// Ctrl-Z ends the file. A last line without an end counts when not empty.
std::vector<std::string> SplitTextLines(std::string_view data);

}  // namespace postlark

#endif  // POSTLARK_SUPPORT_TEXT_H_
