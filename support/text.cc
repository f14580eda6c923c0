/*
 * Plain text helpers without state that changes: number parsing, trimming and padding, word and
 * line splitting, checksums, and date and time texts. They take views and return new strings, so
 * results do not depend on the input staying alive. Crc32 and HashText share CrcStep and its
 * table, and the date and time functions share Two. Case changes cover a to z only, whatever the
 * locale.
 */
#include "support/text.h"

#include <array>
#include <cstdio>

namespace postlark {
namespace {

// Works out, for each byte value, the effect of eight single-bit steps with the reflected CRC-32
// polynomial, so that CrcStep needs one lookup per byte. The table is built at compile time.
constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}
constexpr auto kCrcTable = MakeCrcTable();

uint32_t CrcStep(uint8_t b, uint32_t crc) {
  return (crc >> 8) ^ kCrcTable[(crc ^ b) & 0xFF];
}

char Upper(char c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

bool IsWordSeparator(char c) { return c == ' ' || c == '\t' || c == ';'; }

// Two digits of `v` (its last two; a negative value keeps its sign).
std::string Two(int v) {
  // Keeps the last two digits: 1999 gives "99" and 7 gives "07".
  v %= 100;
  if (v < 0) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d", v);
    return buf;
  }
  return {static_cast<char>('0' + v / 10), static_cast<char>('0' + v % 10)};
}

}  // namespace

// Accepts leading blanks, one sign and then digits up to the very end: "  -12" gives -12, while
// "12 ", "+" and an empty text give nothing.
std::optional<int64_t> ReadNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i >= text.size()) return std::nullopt;
  // Stays below about ten times 2 to the 40th, far inside 64 bits, so the negation at the end
  // cannot overflow. Digits past that point are still checked but no longer added.
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    // Numbers far beyond any field saturate rather than overflow.
    if (value < (int64_t{1} << 40)) value = value * 10 + (text[i] - '0');
  }
  return negative ? -value : value;
}

int64_t NumberOr0(std::string_view text) {
  return ReadNumber(text).value_or(0);
}

int32_t TrimmedNumber(std::string_view text) {
  // Blanks at the end must go first, because ReadNumber rejects them.
  std::string t = StripBoth(text, ' ');
  auto v = ReadNumber(t);
  // Out of range reads as 0 and is not cut to fit: "3000000000" gives 0.
  if (!v || *v > INT32_MAX || *v < INT32_MIN) return 0;
  return static_cast<int32_t>(*v);
}

std::string NumberText(int64_t n) { return std::to_string(n); }

std::string UpperText(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = Upper(c);
  return out;
}

std::string PadText(std::string_view text, char fill, size_t n) {
  // Cuts or fills to exactly n: "abc" with '.' gives "abc.." for 5 and "ab" for 2.
  std::string out(text.substr(0, n));
  out.resize(n, fill);
  return out;
}

std::string StripLeft(std::string_view text, char x) {
  size_t i = 0;
  while (i < text.size() && text[i] == x) ++i;
  return std::string(text.substr(i));
}

std::string StripRight(std::string_view text, char x) {
  size_t n = text.size();
  while (n > 0 && text[n - 1] == x) --n;
  return std::string(text.substr(0, n));
}

std::string StripBoth(std::string_view text, char x) {
  return StripRight(StripLeft(text, x), x);
}

// Words count from 1; an n below 1 or past the last word gives an empty string. A semicolon
// separates words but is put back in front of the word it directly precedes: word 2 of "a ;b c" is
// ";b".
std::string WordOf(std::string_view text, int n) {
  int count = 0;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsWordSeparator(text[i])) ++i;
    if (i >= text.size()) break;
    size_t start = i;
    while (i < text.size() && !IsWordSeparator(text[i])) ++i;
    if (++count == n) {
      std::string word(text.substr(start, i - start));
      if (start > 0 && text[start - 1] == ';') return ";" + word;
      return word;
    }
  }
  return "";
}

// Unlike WordOf, splits at blanks only, so tabs and semicolons stay within words.
std::vector<std::string> SplitBlanks(std::string_view text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    size_t start = i;
    while (i < text.size() && text[i] != ' ') ++i;
    // Blanks at the end of the text leave nothing after them, which must not become an empty word.
    if (i > start) words.emplace_back(text.substr(start, i - start));
  }
  return words;
}

// The standard CRC-32, with all bits set at the start and inverted at the end: "123456789" gives
// 0xCBF43926.
uint32_t Crc32(std::string_view data) {
  uint32_t crc = 0xFFFFFFFFu;
  for (char c : data) crc = CrcStep(static_cast<uint8_t>(c), crc);
  return crc ^ 0xFFFFFFFFu;
}

// Feeds the length, modulo 256, then the characters in upper case except the last, and skips the
// final inversion. "abc" and "ABD" therefore hash alike, and the values cannot be compared with
// those of Crc32.
uint32_t HashText(std::string_view text) {
  uint32_t crc = CrcStep(static_cast<uint8_t>(text.size()), 0xFFFFFFFFu);
  for (size_t i = 0; i + 1 < text.size(); ++i)
    crc = CrcStep(static_cast<uint8_t>(Upper(text[i])), crc);
  return crc;
}

bool EndsInSeparator(std::string_view text) {
  return !text.empty() && (text.back() == '/' || text.back() == '\\');
}

std::string AddBackslash(std::string_view text) {
  std::string out(text);
  // An empty text stays empty; a separator here would turn "no directory" into the root.
  if (!out.empty() && !EndsInSeparator(out)) out += '/';
  return out;
}

std::string StripTrailingBackslash(std::string_view text) {
  std::string out(text);
  // Drops one separator only: "a//" becomes "a/", and "/" becomes empty.
  if (EndsInSeparator(out)) out.pop_back();
  return out;
}

// The upper 16 bits hold the years since 1980, the month in four bits and the day in five: 0x5A21
// there is 45, 1 and 1, giving "01-01-25", month first.
std::string PackedDateText(uint32_t packed) {
  int date = static_cast<int>(packed >> 16);
  int year = 1980 + (date >> 9);
  return Two((date >> 5) & 0x0F) + "-" + Two(date & 0x1F) + "-" + Two(year);
}

// The low 16 bits hold hours, minutes and half the seconds: 0x6DAF is 13, 45 and 15, giving
// "13:45:30".
std::string PackedTimeText(uint32_t packed) {
  int time = static_cast<int>(packed & 0xFFFF);
  return Two(time >> 11) + ":" + Two((time >> 5) & 0x3F) + ":" +
         Two((time & 0x1F) * 2);
}

std::string MonthName(int month) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr",
                                        "May", "Jun", "Jul", "Aug",
                                        "Sep", "Oct", "Nov", "Dec"};
  // Keeps a bad month from a damaged date from indexing outside the table.
  if (month < 1 || month > 12) return "???";
  return kMonths[month - 1];
}

std::string DateText(const LocalTime& t) {
  std::string out;
  out.reserve(9);
  out += Two(t.day);
  out += ' ';
  out += MonthName(t.month);
  out += ' ';
  out += Two(t.year);
  return out;
}

std::string TimeText(const LocalTime& t) {
  std::string out;
  out.reserve(8);
  out += Two(t.hour);
  out += ':';
  out += Two(t.minute);
  out += ':';
  out += Two(t.second);
  return out;
}

std::string Hex4(uint16_t v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", v);
  return buf;
}

std::vector<std::string> SplitTextLines(std::string_view data) {
  std::vector<std::string> lines;
  std::string cur;
  // Tells whether characters have come since the last line end. "a\n" thus gives one line and not
  // a second, empty one, while "a\n\nb" keeps the empty line in the middle.
  bool open = false;
  for (size_t i = 0; i < data.size(); ++i) {
    char c = data[i];
    // Text before the mark is still delivered: the loop ends, and the check after it adds the
    // unfinished line.
    if (c == kCtrlZ) break;
    if (c == '\r' || c == '\n') {
      lines.push_back(std::move(cur));
      // A moved-from string has no guaranteed content, so it is emptied before the next line is
      // gathered.
      cur.clear();
      open = false;
      // Takes CR LF as one line end; a lone CR or a lone LF ends a line as well.
      if (c == '\r' && i + 1 < data.size() && data[i + 1] == '\n') ++i;
      continue;
    }
    cur += c;
    open = true;
  }
  if (open) lines.push_back(std::move(cur));
  return lines;
}

}  // namespace postlark
