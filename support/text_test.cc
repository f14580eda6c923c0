/*
 * Checks the text and number helpers against fixed inputs with written-out results, edge cases
 * included, and PackLocalTime against a packed value built by hand. The cases share no state and
 * can run in any order.
 */
#include "support/text.h"

#include <gtest/gtest.h>

namespace postlark {
namespace {

TEST(Text, TrimmedNumber) {
  EXPECT_EQ(TrimmedNumber("  42 "), 42);
  EXPECT_EQ(TrimmedNumber("4x2"), 0);
  EXPECT_EQ(TrimmedNumber(""), 0);
  EXPECT_EQ(TrimmedNumber("-7"), -7);
}

TEST(Text, ReadNumberSkipsOnlyLeadingBlanks) {
  EXPECT_EQ(ReadNumber("  12"), 12);
  EXPECT_FALSE(ReadNumber("12 ").has_value());
  EXPECT_FALSE(ReadNumber("").has_value());
  EXPECT_FALSE(ReadNumber("-").has_value());
}

TEST(Text, PadAndStrip) {
  EXPECT_EQ(PadText("AB", '.', 4), "AB..");
  EXPECT_EQ(PadText("AB", '.', 1), "A");
  EXPECT_EQ(StripBoth("xxAxBxx", 'x'), "AxB");
  EXPECT_EQ(StripLeft("  a ", ' '), "a ");
  EXPECT_EQ(StripRight("  a ", ' '), "  a");
}

TEST(Text, WordOf) {
  EXPECT_EQ(WordOf("FLAGS DIR;IMM", 1), "FLAGS");
  EXPECT_EQ(WordOf("FLAGS DIR;IMM", 2), "DIR");
  EXPECT_EQ(WordOf("FLAGS DIR;IMM", 3), ";IMM");
  EXPECT_EQ(WordOf("FLAGS DIR;IMM", 4), "");
  EXPECT_EQ(WordOf("\tA  B", 2), "B");
}

TEST(Text, SplitBlanks) {
  EXPECT_EQ(SplitBlanks(" a  b c "), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(SplitBlanks("   ").empty());
}

TEST(Text, HashText) {
  EXPECT_EQ(HashText("abc"), 0x7348C64Cu);
  // Only the length goes in for texts of one character.
  EXPECT_EQ(HashText("a"), HashText("z"));
  // Equal for two reasons: the first letter is hashed in upper case, and the last one, "b" or "B",
  // is not hashed at all.
  EXPECT_EQ(HashText("ab"), HashText("AB"));
}

TEST(Text, Separators) {
  EXPECT_EQ(AddBackslash("/fido"), "/fido/");
  EXPECT_EQ(AddBackslash("C:\\FIDO\\"), "C:\\FIDO\\");
  EXPECT_EQ(AddBackslash(""), "");
  EXPECT_EQ(StripTrailingBackslash("/a/b/"), "/a/b");
  EXPECT_EQ(StripTrailingBackslash("/a/b//"), "/a/b/");
}

TEST(Text, PackedTexts) {
  // 5 March 1994, 14:02:08.
  uint32_t p = ((14u << 9 | 3u << 5 | 5u) << 16) | (14u << 11 | 2u << 5 | 4u);
  EXPECT_EQ(PackedDateText(p), "03-05-94");
  EXPECT_EQ(PackedTimeText(p), "14:02:08");
  LocalTime t{1994, 3, 5, 14, 2, 9, 0};
  // The 9 seconds are packed as 9 / 2 = 4, the same field value as in p, and 4 * 2 reads back as
  // 8.
  EXPECT_EQ(PackLocalTime(t), p);  // seconds down to even
  EXPECT_EQ(DateText(t), "05 Mar 94");
  EXPECT_EQ(TimeText({2026, 5, 5, 9, 7, 3, 0}), "09:07:03");
  EXPECT_EQ(MonthName(13), "???");
  EXPECT_EQ(Hex4(250), "00FA");
}

TEST(Text, SplitTextLinesTakesEveryLineEnd) {
  EXPECT_EQ(SplitTextLines("a\r\nb\nc\rd"),
            (std::vector<std::string>{"a", "b", "c", "d"}));
  // The literal is split because a hex escape takes in every hex digit that follows, and "c" is
  // one. Ctrl-Z ends the text, so "b" counts as an unfinished last line and "c" is dropped.
  EXPECT_EQ(SplitTextLines("a\r\n\r\nb\x1A"
                           "c\r\n"),
            (std::vector<std::string>{"a", "", "b"}));
  EXPECT_TRUE(SplitTextLines("").empty());
}

}  // namespace
}  // namespace postlark
