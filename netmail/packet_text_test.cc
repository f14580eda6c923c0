/*
 * Checks PacketText by comparing its whole result with the expected bytes, first over a table of
 * line-end, NUL and odd-byte cases, then over texts large enough to show a size limit.
 */
#include "netmail/packet_text.h"

#include <gtest/gtest.h>

#include <string>

namespace postlark {
namespace {

// The length is passed because a string made from the pointer alone would stop at the first zero
// byte: "kept\r\0lost\r" has to arrive as 11 bytes, not 5.
std::string Bytes(const char* s, size_t n) { return std::string(s, n); }

TEST(PacketText, CarriesTheStoredTextByteForByte) {
  const std::string long_kludge =
      "\x01MSGID: 2:250/7 " + std::string(200, 'k') + "\r";
  const std::string long_line = std::string(300, 'w') + " end\r";
  const struct {
    const char* what;
    std::string stored;
    std::string want;
  } kCases[] = {
      {"CR alone stays", "one\rtwo\r", "one\rtwo\r"},
      {"CR LF loses the LF", "one\r\ntwo\r\n", "one\rtwo\r"},
      {"lone LF becomes CR", "one\ntwo\n", "one\rtwo\r"},
      {"LF first", "\none", "\rone"},
      {"LF CR is two line ends", "one\n\rtwo", "one\r\rtwo"},
      {"CR LF LF: the second LF is an empty line", "a\r\n\nb", "a\r\rb"},
      {"mixed ends", "a\rb\r\nc\nd", "a\rb\rc\rd"},
      {"empty lines kept", "\r\r\n\n", "\r\r\r"},
      {"no CR at the end", "last line", "last line"},
      {"long control line whole", long_kludge, long_kludge},
      {"long line not wrapped", long_line, long_line},
      // In code page 866 the byte 141 is the capital letter En.
      {"soft CR kept", "\x8d\xa0\xe1\r\x8d\r", "\x8d\xa0\xe1\r\x8d\r"},
      {"Ctrl-Z and other bytes kept", "a\x1a\x7f\xff\x01\r\x1a",
       "a\x1a\x7f\xff\x01\r\x1a"},
      {"ends at its first NUL", Bytes("kept\r\0lost\r", 11), "kept\r"},
      {"empty", "", ""},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(PacketText(c.stored), c.want) << c.what;
}

TEST(PacketText, LargeTextsGoWhole) {
  // A megabyte in long lines, and 10,000 short lines with LF ends.
  std::string big;
  // Each pass adds 1001 bytes, so the loop ends after 1048 lines with 1,049,048 bytes. As 1001 %
  // 26 is 13, the lines alternate between 'a' and 'n', which makes neighbours tell apart.
  while (big.size() < (1u << 20))
    big += std::string(1000, static_cast<char>('a' + big.size() % 26)) + "\r";
  EXPECT_EQ(PacketText(big), big);
  std::string lf, cr;
  for (int i = 0; i < 10000; ++i) {
    lf += "L" + std::to_string(i) + "\n";
    cr += "L" + std::to_string(i) + "\r";
  }
  EXPECT_EQ(PacketText(lf), cr);
}

}  // namespace
}  // namespace postlark
