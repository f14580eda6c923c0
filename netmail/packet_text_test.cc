#include "netmail/packet_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// What the pieces of `text` cut at `cuts` (ascending offsets) carry, fed
// to one stream in order.
std::string Streamed(std::string_view text, const std::vector<size_t>& cuts) {
  PacketTextStream stream;
  std::string out;
  size_t from = 0;
  for (size_t cut : cuts) {
    stream.Add(text.substr(from, cut - from), out);
    from = cut;
  }
  stream.Add(text.substr(from), out);
  return out;
}

// A text too long to hold is carried in pieces: however it is cut, the
// pieces give what PacketText gives of the whole, also where a CR LF, an
// LF CR or a run of line feeds is cut in two, and with empty pieces
// between.
TEST(PacketTextStream, EveryCutGivesWhatTheWholeGives) {
  const std::string kTexts[] = {
      "one\r\ntwo\r\n",
      "one\ntwo\n\n",
      "\n\r\n\r\r\n\n",
      "a\r\n\nb\n\rc\r",
      "no line end",
      "\x8d\r\n\x1a\n\x01MSGID: x\r",
  };
  for (const std::string& text : kTexts) {
    SCOPED_TRACE(testing::PrintToString(text));
    const std::string whole = PacketText(text);
    for (size_t a = 0; a <= text.size(); ++a) {
      EXPECT_EQ(Streamed(text, {a}), whole) << "cut at " << a;
      for (size_t b = a; b <= text.size(); ++b)
        EXPECT_EQ(Streamed(text, {a, a, b}), whole)
            << "cut at " << a << " (twice) and " << b;
    }
  }
  // A megabyte of CR LF lines in pieces of every size up to 70 bytes, and
  // in the 64 KiB pieces a commit reads.
  std::string big;
  while (big.size() < (1u << 20))
    big += "L" + std::to_string(big.size()) + " text\r\n";
  const std::string whole = PacketText(big);
  for (size_t piece : {size_t{1}, size_t{2}, size_t{7}, size_t{70},
                       size_t{65536}}) {
    std::vector<size_t> cuts;
    for (size_t at = piece; at < big.size(); at += piece) cuts.push_back(at);
    EXPECT_TRUE(Streamed(big, cuts) == whole) << "pieces of " << piece;
  }
}

// The LF of a CR LF pair that arrives at the start of the next piece is
// dropped, as within one piece; a lone LF there becomes a CR.
TEST(PacketTextStream, LineEndCutAcrossPieces) {
  const struct {
    const char* what;
    std::vector<std::string> pieces;
    std::string want;
  } kCases[] = {
      {"CR | LF", {"a\r", "\nb"}, "a\rb"},
      {"CR | empty | LF", {"a\r", "", "\nb"}, "a\rb"},
      {"text | LF", {"a", "\nb"}, "a\rb"},
      {"CR | LF LF", {"a\r", "\n\nb"}, "a\r\rb"},
      {"CR | CR LF", {"a\r", "\r\nb"}, "a\r\rb"},
      {"LF | LF", {"a\n", "\n"}, "a\r\r"},
      {"CR LF | LF", {"a\r\n", "\n"}, "a\r\r"},
      {"first piece LF", {"\n", "x"}, "\rx"},
  };
  for (const auto& c : kCases) {
    PacketTextStream stream;
    std::string out;
    for (const auto& piece : c.pieces) stream.Add(piece, out);
    EXPECT_EQ(out, c.want) << c.what;
  }
}

}  // namespace
}  // namespace postlark
