#include "msgbase/stored_message.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "msgbase/msg_files.h"
#include "msgbase/msg_test_support.h"
#include "platform/run_error.h"
#include "platform/temp_dir.h"

namespace postlark {
namespace {

// One ReadLine result together with what EndOfText said right after it. The defaulted equality
// lets whole vectors be compared, and the stream operator makes a failed comparison readable.
struct Piece {
  std::string text;
  bool end_of_text;
  bool operator==(const Piece&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Piece& p) {
  return os << "\"" << p.text << "\"" << (p.end_of_text ? " (end)" : "");
}

// Every ReadLine of `text` at `width` up to and including the one that
// reaches the end.
std::vector<Piece> ReadPieces(std::string_view text, int width) {
  TempDir t;
  t.Write("1.msg", MsgBytes(text));
  HostFileSystem fs;
  StoredMessage msg(fs);
  msg.LoadNumber(t.path(), 1);
  std::vector<Piece> pieces;
  // The cap turns a reader that never reaches the end into a failed comparison instead of a test
  // that hangs.
  while (pieces.size() < 100000) {
    std::string line = msg.ReadLine(width);
    // EndOfText is asked after the read, so the flag belongs to this line. The last piece may
    // still carry text: "Hello\rWorld" ends with {"World", true}.
    pieces.push_back({line, msg.EndOfText()});
    if (msg.EndOfText()) break;
  }
  return pieces;
}

// Gives exactly `length` characters of "word word ...", with blanks at offsets 4, 9, 14 and so on.
// A blank in last place becomes 'x', so Words(100) ends in "wordx" and a wrap cannot fall on the
// final character. The length must be above 0, since back() needs a character.
std::string Words(size_t length) {
  std::string s;
  while (s.size() < length) s += "word ";
  s.resize(length);
  if (s.back() == ' ') s.back() = 'x';
  return s;
}

// The line reader as defined, a character at a time, over the text alone.
std::vector<Piece> ReferencePieces(std::string_view t, size_t width) {
  std::vector<Piece> pieces;
  // The width must be at least 1. At 0 the full-line test below would hold at once and put the
  // character back each time, so the loop would never advance.
  size_t pos = 0;
  bool continuing = false;
  for (;;) {
    // Remembers whether the previous line was broken by the width and not by a CR. The flag is set
    // again for the line now starting, and reading a CR clears it.
    bool was_continuing = continuing;
    continuing = true;
    std::string line;
    bool have_blank = false, first = true, done = false;
    // Where to go back to on a wrap: the line length including its last blank, and the text
    // position just after that blank.
    size_t blank_len = 0, after_blank = 0;
    while (!done) {
      if (pos >= t.size()) {
        // Running out of text ends the last line even when it is empty, so a text with a final CR
        // yields one more empty piece. No wrap happens here: text exactly as long as the width,
        // with no CR after it, comes back whole.
        pieces.push_back({line, true});
        return pieces;
      }
      char c = t[pos++];
      if (c == '\n') {
        // The LF of a CR LF pair is dropped, because its CR has already ended the line; the first
        // test keeps an LF at offset 0 from looking before the text. Any other LF is treated as a
        // CR, so "A\n\rB" gives "A", "" and "B".
        if (pos - 1 > 0 && t[pos - 2] == '\r') continue;
        c = '\r';
      }
      // Skipped before the width test, so a soft CR takes up no column.
      if (c == '\x8D') continue;
      // Tested before the CR is handled, so a CR that arrives on a full line also forces a break.
      // With 78 'y' and a CR at width 78, the CR is put back and then read as an empty line of its
      // own.
      if (line.size() == width) {
        if (have_blank) {
          line.resize(blank_len);
          // The blank stays at the end of this piece and everything after it is read again for the
          // next one.
          pos = after_blank;
        } else {
          // The character that did not fit is put back to start the next line; without this it
          // would be lost.
          --pos;
        }
        break;
      }
      // True for just the first character that counts in this line. A dropped blank uses it up
      // too, so a second leading blank is kept.
      bool at_start = first;
      first = false;
      if (c == '\r') {
        continuing = false;
        break;
      }
      if (c == ' ') {
        if (at_start && was_continuing) continue;
        line += c;
        have_blank = true;
        blank_len = line.size();
        after_blank = pos;
        continue;
      }
      line += c;
    }
    pieces.push_back({line, false});
  }
}

// The reader that takes plain lines whole gives every line as the
// character loop does, on texts full of the cases that matter: CR LF and
// lone LF, soft CRs, blanks at a wrap, lines at and around the width.
TEST(StoredMessageReadLine, AgreesWithTheCharacterLoop) {
  // A fixed seed gives the same texts on each run, so a failure can be repeated.
  std::mt19937 random(12);
  // Adjacent entries also combine into new cases: "\r" followed by "\n" makes a CR LF pair, and
  // two "\n" make an empty line.
  const char* kBits[] = {"a", "bc", " ", "\r", "\n", "\r\n", "\x8D",
                         "words and words", "  "};
  for (int round = 0; round < 400; ++round) {
    std::string text;
    size_t length = random() % 300;
    while (text.size() < length) text += kBits[random() % 9];
    // Widths 1 and 4 are shorter than "words" and force breaks inside a word, while 15 is exactly
    // the length of "words and words".
    for (size_t width : {1, 4, 15, 78}) {
      ASSERT_EQ(ReadPieces(text, static_cast<int>(width)),
                ReferencePieces(text, width))
          << "width " << width << ", text \"" << text << "\"";
    }
  }
}

TEST(StoredMessageReadLine, WrapsAsSpecified) {
  const std::string hundred_words = Words(100);
  // Offset 77 is the last of the 78 columns and the nearest blank at or before it is at 74, so the
  // pieces are 75 and 25 characters long.
  const size_t last_blank = hundred_words.rfind(' ', 77);
  const std::string exact_words = Words(78);
  // Also 74. The words fit the width exactly, but the CR after them finds the line full and wraps
  // it, leaving "wor" for the next piece.
  const size_t exact_blank = exact_words.rfind(' ');
  // The string literal "A\x8D" "B" is split in two because B is a hex digit and would otherwise be
  // taken into the escape.
  const struct {
    const char* name;
    std::string text;
    int width;
    std::vector<Piece> want;
  } kCases[] = {
      {"lines",
       "Hello\rWorld\r",
       78,
       {{"Hello", false}, {"World", false}, {"", true}}},
      {"no final CR", "Hello\rWorld", 78, {{"Hello", false}, {"World", true}}},
      {"LF after CR and soft CR dropped",
       "A\x8D"
       "B\r\nC\r",
       78,
       {{"AB", false}, {"C", false}, {"", true}}},
      // A message from a Unix editor read as one long line: its INTL and
      // TOPT lines ran together and it went to zone 0, to the wrong node.
      {"lone LF ends a line",
       "\x01INTL 2:250/101 2:250/7\n\x01TOPT 5\nA\n\rB",
       78,
       {{"\x01INTL 2:250/101 2:250/7", false},
        {"\x01TOPT 5", false},
        {"A", false},
        {"", false},
        {"B", true}}},
      {"100 characters of words",
       hundred_words + "\r",
       78,
       {{hundred_words.substr(0, last_blank + 1), false},
        {hundred_words.substr(last_blank + 1), false},
        {"", true}}},
      {"100 characters without a blank",
       std::string(100, 'x') + "\r",
       78,
       {{std::string(78, 'x'), false},
        {std::string(22, 'x'), false},
        {"", true}}},
      {"78 characters with a blank",
       exact_words + "\r",
       78,
       {{exact_words.substr(0, exact_blank + 1), false},
        {exact_words.substr(exact_blank + 1), false},
        {"", true}}},
      {"78 characters without a blank",
       std::string(78, 'y') + "\r",
       78,
       {{std::string(78, 'y'), false}, {"", false}, {"", true}}},
      {"one leading blank of a continuation dropped",
       std::string(10, 'z') + "  rest\r",
       10,
       {{std::string(10, 'z'), false}, {" rest", false}, {"", true}}},
      {"empty text", "", 78, {{"", true}}},
      {"empty lines", "\r\r", 78, {{"", false}, {"", false}, {"", true}}},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(ReadPieces(c.text, c.width), c.want) << c.name;
}

TEST(StoredMessageReadLine, ControlLineOfAnyLengthComesInPieces) {
  // The first piece breaks after the blank as "\x01INTL ", then the 5000 digits come as 64 pieces
  // of 78 and one of 8. Blanks stay with their piece, so joining them must restore the line
  // exactly.
  std::string line = "\001INTL " + std::string(5000, '9');
  auto pieces = ReadPieces(line + "\rend\r", 78);
  std::string joined;
  // Leaves out the last two pieces, "end" and the empty one after its CR. Adding to i, not
  // subtracting from size(), avoids unsigned wraparound.
  for (size_t i = 0; i + 2 < pieces.size(); ++i) {
    EXPECT_LE(pieces[i].text.size(), 78u);
    joined += pieces[i].text;
  }
  EXPECT_EQ(joined, line);
  EXPECT_EQ(pieces[pieces.size() - 2].text, "end");
}

// The old reader stopped at 33001 bytes and mail lost its end.
TEST(StoredMessageLoad, ReadsALongMessageWhole) {
  std::string text;
  for (int i = 0; i < 4000; ++i) text += "Line " + std::to_string(i) + "\r";
  text += "The very end\r";
  // Guards the test itself: the text comes to 38903 bytes, and a shorter one would prove nothing
  // about the old limit.
  ASSERT_GT(text.size(), 33001u);
  auto pieces = ReadPieces(text, 78);
  ASSERT_GE(pieces.size(), 2u);
  EXPECT_EQ(pieces[pieces.size() - 2].text, "The very end");
  // 4000 numbered lines, the closing line, and the empty piece after the final CR.
  EXPECT_EQ(pieces.size(), 4002u);
}

TEST(StoredMessageLoad, BadFilesReadAsWhatTheyHoldOrEmpty) {
  TempDir t;
  MsgHeader h;
  h.From = "Sender";
  h.OrigNet = 250;
  // With all attribute bits set, a flag that survives from one load into the next shows up below.
  h.Attribute = 0xFFFF;
  std::string full = EncodeMsgHeader(h);
  t.Write("1.msg", full.substr(0, 100));    // shorter than the header
  t.Write("2.msg", full + "Text, no NUL");  // no NUL at all
  t.Write("3.msg", "");                     // empty
  t.MakeDir("4.msg");                       // a folder
  t.Write("5.msg", full);                   // header only
  HostFileSystem fs;
  // One object loads every file in turn, so each load must also clear what the previous one left.
  StoredMessage msg(fs);

  msg.LoadNumber(t.path(), 1);
  EXPECT_EQ(msg.GetFrom(), "Sender");
  // The sender's name lies within the first 100 bytes and survives, while net, node and attribute
  // lie beyond the cut and must read as 0.
  EXPECT_EQ(msg.GetOrigNetNode(), (NetNode{0, 0}));
  EXPECT_FALSE(msg.IsPrivate());
  EXPECT_EQ(msg.Text(), "");

  msg.LoadNumber(t.path(), 2);
  EXPECT_EQ(msg.Text(), "Text, no NUL");
  EXPECT_EQ(msg.GetOrigNetNode(), (NetNode{250, 0}));
  EXPECT_TRUE(msg.IsPrivate() && msg.IsCrash() && msg.IsReceived() &&
              msg.IsSent() && msg.IsFileAttach() && msg.IsKillSent() &&
              msg.IsLocal() && msg.IsFileRequest());

  msg.LoadNumber(t.path(), 3);
  EXPECT_EQ(msg.GetFrom(), "");
  EXPECT_EQ(msg.ReadLine(78), "");
  EXPECT_TRUE(msg.EndOfText());

  // The folder is not a message: number 4 selects the next file, 5.
  msg.LoadNumber(t.path(), 4);
  EXPECT_EQ(msg.number(), 5u);
  EXPECT_EQ(msg.GetFrom(), "Sender");
  EXPECT_EQ(msg.Text(), "");
}

TEST(StoredMessageLoad, FolderNamedLikeTheOnlyMessageReadsEmpty) {
  TempDir t;
  t.MakeDir("5.MSG");
  HostFileSystem fs;
  StoredMessage msg(fs);
  msg.LoadNumber(t.path(), 5);
  // Number 0 means that no message is selected, and the fields then read as empty.
  EXPECT_EQ(msg.number(), 0u);
  EXPECT_EQ(msg.GetFrom(), "");
  EXPECT_FALSE(msg.IsReceived());
}

// Names are matched whatever the case of their extension, a name that is not a number and a folder
// are passed over, and numbers may exceed 16 bits. Seeking 5 therefore skips the folder and gives
// 8, and seeking above 70000 gives 0.
TEST(StoredMessageSeek, SelectsTheFirstNumberAtOrAbove) {
  TempDir t;
  t.Write("3.msg", NamedMsg(3));
  t.Write("8.MSG", NamedMsg(8));
  t.Write("ABC.MSG", NamedMsg(99));
  t.MakeDir("5.msg");
  t.Write("70000.Msg", NamedMsg(70000));
  HostFileSystem fs;
  StoredMessage msg(fs);
  msg.SetDirectory(t.path());
  const struct {
    uint32_t seek;
    uint32_t want;
  } kCases[] = {{1, 3}, {3, 3}, {4, 8}, {5, 8}, {9, 70000}, {70001, 0}};
  for (const auto& c : kCases) {
    msg.SeekTo(c.seek);
    EXPECT_EQ(msg.number(), c.want) << c.seek;
    msg.SelectNumber(c.seek);
    EXPECT_EQ(msg.number(), c.want) << "SelectNumber " << c.seek;
  }
  msg.SeekTo(1);
  std::vector<uint32_t> walked;
  // SeekNext moves to number 0 after the last message, which ends the walk.
  for (; msg.number() != 0; msg.SeekNext()) walked.push_back(msg.number());
  EXPECT_EQ(walked, (std::vector<uint32_t>{3, 8, 70000}));
}

TEST(StoredMessageSeek, PlainNameWinsOverLeadingZeros) {
  TempDir t;
  // The contents say 1007, so the sender's name reveals which of the two files for number 7 was
  // opened.
  t.Write("007.msg", NamedMsg(1007));
  t.Write("7.MSG", NamedMsg(7));
  t.Write("008.msg", NamedMsg(8));
  HostFileSystem fs;
  EXPECT_EQ(ReadMsgFrom(fs, 7, t.path()), "From 7");
  // Found by the listing, read under its own name.
  EXPECT_EQ(ReadMsgFrom(fs, 8, t.path()), "From 8");
  StoredMessage msg(fs);
  msg.SetDirectory(t.path());
  msg.SeekTo(7);
  EXPECT_EQ(msg.file_name(), "7.MSG");
}

TEST(MsgByNumber, ReadsTheSelectedMessage) {
  TempDir t;
  t.Write("3.msg", NamedMsg(3));
  MsgHeader h;
  h.From = "Sysop";
  h.To = "All";
  h.Subject = "Hello";
  h.Attribute = kMsgReceived;
  t.Write("8.msg", MsgBytes(h, "x\r"));
  HostFileSystem fs;
  // The trailing slash is deliberate: other tests pass the directory without one, and both forms
  // must work.
  const std::string dir = t.path() + "/";
  // There is no message 5, so the next one up, 8, answers. Nothing lies at or above 9, which gives
  // empty names and "not received".
  EXPECT_EQ(ReadMsgNames(fs, 5, dir), (MsgNames{"Sysop", "All", "Hello"}));
  EXPECT_EQ(ReadMsgNames(fs, 9, dir), MsgNames());
  EXPECT_EQ(ReadMsgFrom(fs, 3, dir), "From 3");
  EXPECT_EQ(ReadMsgTo(fs, 3, dir), "To 3");
  EXPECT_EQ(ReadMsgSubject(fs, 3, dir), "Subject 3");
  EXPECT_FALSE(IsMsgReceived(fs, 3, dir));
  EXPECT_TRUE(IsMsgReceived(fs, 8, dir));
  EXPECT_FALSE(IsMsgReceived(fs, 9, dir));
}

// A scan over thousands of messages must not list the directory once per
// message it reads.
TEST(MsgByNumber, ExistingFileIsReadWithoutListing) {
  TempDir t;
  t.Write("5.msg", NamedMsg(5));
  t.Write("9.msg", NamedMsg(9));
  CountingFileSystem fs;
  EXPECT_EQ(ReadMsgFrom(fs, 5, t.path()), "From 5");
  EXPECT_FALSE(IsMsgReceived(fs, 9, t.path()));
  // Messages 5 and 9 exist under their plain names and are opened directly. Only the missing 6
  // below needs a listing, and just one, to find 9.
  EXPECT_EQ(fs.finds, 0);
  EXPECT_EQ(ReadMsgFrom(fs, 6, t.path()), "From 9");
  EXPECT_EQ(fs.finds, 1);
}

TEST(StoredMessageCompose, DateAndTimeTexts) {
  const struct {
    const char* date;
    const char* time;
    const char* want;
  } kCases[] = {
      {"12-25-94", "09:30:15", "25 Dec 94  09:30:15"},
      {"13-01-95", "14:05", "01 ??? 95  14:05:00"},
      {"01-15-80", "00:00:00", "15 Jan 80  00:00:00"},
  };
  HostFileSystem fs;
  for (const auto& c : kCases) {
    StoredMessage msg(fs);
    msg.Clear();
    msg.SetDate(c.date);
    msg.SetTime(c.time);
    TempDir t;
    msg.SetDirectory(t.path());
    // Differs from every date in the table, so a header text taken from the clock instead of the
    // set texts would fail.
    FixedClock clock({1994, 3, 5, 14, 2, 9});
    ASSERT_EQ(msg.SaveNew(clock), 0);
    EXPECT_EQ(DecodeMsgHeader(t.Read("2.msg")).DateTime, c.want) << c.date;
  }
}

// The high 16 bits hold years since 1980, month and day, the low 16 hours and minutes. 01-15-80
// 10:20 gives 0x002F and 0x5280, stored as bytes 00 2F 52 80. A two-digit year below 80 belongs to
// 20xx, so 79 counts as 99 years after 1980.
TEST(StoredMessageCompose, DateWrittenFromTheTextsMostSignificantFirst) {
  const struct {
    const char* date;
    const char* time;
    uint32_t want;
  } kCases[] = {
      // 1980-01-15 10:20:00
      {"01-15-80", "10:20",
       (0u << 9 | 1 << 5 | 15) << 16 | (10 << 11 | 20 << 5)},
      // 2079-01-15 00:00:00
      {"01-15-79", "00:00", (99u << 9 | 1 << 5 | 15) << 16},
      // 1994-12-25 09:30, seconds left out
      {"12-25-94", "09:30:15",
       (14u << 9 | 12 << 5 | 25) << 16 | (9 << 11 | 30 << 5)},
      // Parts that are not numbers count as 0: 2000-00-00.
      {"xx-yy-zz", "ab:cd", 20u << 9 << 16},
  };
  for (const auto& c : kCases) {
    TempDir t;
    HostFileSystem fs;
    StoredMessage msg(fs);
    msg.SetDirectory(t.path());
    // Clearing after SetDirectory must keep the directory, or the save below would not land in it.
    msg.Clear();
    msg.SetDate(c.date);
    msg.SetTime(c.time);
    // The time saved counts seconds in steps of two, so second 9 is stored as 4 and reads back as
    // 8.
    FixedClock clock({1994, 3, 5, 14, 2, 9});
    ASSERT_EQ(msg.SaveNew(clock), 0);
    std::string bytes = t.Read("2.msg");
    EXPECT_EQ(GetU32Be(bytes, 176), c.want) << c.date;
    // Date saved: 1994-03-05 14:02:08, as bytes 1C 65 70 44.
    EXPECT_EQ(bytes.substr(180, 4), "\x1C\x65\x70\x44") << c.date;
  }
}

// TOPT and FMPT appear for a nonzero point of the destination and the origin. INTL appears in the
// cases where both zones are known, even when they are equal, and not where the destination zone
// is 0. One literal writes \001 before FMPT because F would extend a \x escape.
TEST(StoredMessageCompose, AddressLines) {
  const struct {
    FtnAddress dest, orig;
    const char* want;
  } kCases[] = {
      {{1, 234, 56, 7},
       {2, 345, 67, 0},
       "\x01TOPT 7\r\x01INTL 1:234/56.7 2:345/67\r"},
      {{0, 234, 56, 0}, {2, 345, 67, 0}, ""},
      {{1, 234, 56, 7},
       {1, 234, 78, 3},
       "\x01TOPT 7\r\001FMPT 3\r\x01INTL 1:234/56.7 1:234/78.3\r"},
      {{0, 234, 56, 7}, {0, 234, 78, 0}, "\x01TOPT 7\r"},
  };
  HostFileSystem fs;
  for (const auto& c : kCases) {
    StoredMessage msg(fs);
    msg.Clear();
    msg.SetDest(c.dest);
    msg.SetOrig(c.orig);
    EXPECT_EQ(msg.GetDestNetNode(), (NetNode{c.dest.net, c.dest.node}));
    EXPECT_EQ(msg.GetOrigNetNode(), (NetNode{c.orig.net, c.orig.node}));
    TempDir t;
    msg.SetDirectory(t.path());
    FixedClock clock({1994, 3, 5, 14, 2, 9});
    ASSERT_EQ(msg.SaveNew(clock), 0);
    EXPECT_EQ(t.Read("2.msg").substr(190), std::string(c.want) + '\0')
        << c.want;
  }
}

TEST(StoredMessageCompose, SavedFileIsHeaderTextAndOneNul) {
  TempDir t;
  HostFileSystem fs;
  StoredMessage msg(fs);
  msg.SetDirectory(t.path());
  msg.Clear();
  // The field is 36 bytes and the last must stay NUL, so 35 characters of the name are kept.
  msg.SetFrom("A name far longer than the thirty-five bytes of the field");
  msg.SetTo("Sysop");
  msg.SetSubject("Test");
  msg.SetPrivate(true);
  // Switching Local on, off and on again must leave the Private bit alone.
  msg.SetLocal(true);
  msg.SetLocal(false);
  msg.SetLocal(true);
  msg.WriteLine("Hi");
  FixedClock clock({1994, 3, 5, 14, 2, 9});
  ASSERT_EQ(msg.SaveNew(clock), 0);
  EXPECT_EQ(msg.number(), 2u);
  std::string bytes = t.Read("2.msg");
  ASSERT_EQ(bytes.size(), 190u + 4);
  // The explicit length keeps the NUL, at which a plain literal would be cut.
  EXPECT_EQ(bytes.substr(190), std::string("Hi\r\0", 4));
  MsgHeader h = DecodeMsgHeader(bytes);
  EXPECT_EQ(h.From, "A name far longer than the thirty-f");
  EXPECT_EQ(bytes[35], '\0');
  EXPECT_EQ(h.To, "Sysop");
  EXPECT_EQ(h.Attribute, kMsgPrivate | kMsgLocal);
  // The OR is 0 only if all four fields are 0.
  EXPECT_EQ(h.TimesRead | h.Cost | h.ReplyTo | h.NextReply, 0);
}

TEST(StoredMessageCompose, TextIsCutAtTheComposeLimit) {
  TempDir t;
  HostFileSystem fs;
  StoredMessage msg(fs);
  msg.SetDirectory(t.path());
  msg.Clear();
  // Each line adds 61 bytes with its CR, 61000 in all, which is more than the limit allows.
  for (int i = 0; i < 1000; ++i) msg.WriteLine(std::string(60, 'a'));
  FixedClock clock({1994, 3, 5, 14, 2, 9});
  ASSERT_EQ(msg.SaveNew(clock), 0);
  std::string bytes = t.Read("2.msg");
  // The limit covers the whole file, header and closing NUL included, so text is given up to make
  // room for the NUL.
  EXPECT_EQ(bytes.size(), kComposeLimit);
  EXPECT_EQ(bytes.back(), '\0');
  EXPECT_EQ(bytes.find('\0', 190), bytes.size() - 1);
}

// The highest number is found by value and not by name order, so 9 is followed by 10, and 65535 by
// 65536. An empty directory starts at 2, as does one whose files have no number.
TEST(StoredMessageSaveNew, NumbersHighestPlusOneNeverOne) {
  const struct {
    std::vector<std::string> existing;
    const char* want;
  } kCases[] = {
      {{}, "2.msg"},
      {{"1.msg"}, "2.msg"},
      {{"1.msg", "2.msg", "3.msg", "4.msg", "5.MSG", "6.msg", "7.msg", "8.msg",
        "9.Msg"},
       "10.msg"},
      {{"65535.msg"}, "65536.msg"},
      {{"65536.msg"}, "65537.msg"},
      {{"ABC.MSG", "note.txt"}, "2.msg"},
  };
  for (const auto& c : kCases) {
    TempDir t;
    for (const auto& name : c.existing) t.Write(name, "old");
    HostFileSystem fs;
    StoredMessage msg(fs);
    msg.SetDirectory(t.path());
    msg.Clear();
    msg.WriteLine("new");
    FixedClock clock({1994, 3, 5, 14, 2, 9});
    ASSERT_EQ(msg.SaveNew(clock), 0) << c.want;
    EXPECT_EQ(t.Read(c.want).substr(190), std::string("new\r\0", 5)) << c.want;
    for (const auto& name : c.existing) EXPECT_EQ(t.Read(name), "old");
  }
}

// Hides the names in `hidden` from every listing, as a listing taken just
// before another program wrote them would.
class HidingFileSystem : public FileSystemWrapper {
 public:
  HidingFileSystem(FileSystem& inner, std::set<std::string> hidden)
      : FileSystemWrapper(inner), hidden_(std::move(hidden)) {}
  NameList FindNames(std::string_view pattern, uint8_t allowed,
                     int* error = nullptr) override {
    NameList out;
    for (auto e : inner().FindNames(pattern, allowed, error))
      if (!hidden_.count(std::string(e.name))) out.Add(e.name, e.attr);
    return out;
  }

 private:
  std::set<std::string> hidden_;
};

// A wrong answer about the highest number must not cost an existing
// message: the name is taken, so the next free one is used.
TEST(StoredMessageSaveNew, NeverOverwritesAnExistingName) {
  TempDir t;
  t.Write("1.msg", "one");
  t.MakeDir("2.msg");
  t.Write("3.MSG", "three");
  HostFileSystem host;
  // The listing says the highest is 1.
  HidingFileSystem fs(host, {"3.MSG"});
  StoredMessage msg(fs);
  msg.SetDirectory(t.path());
  msg.Clear();
  msg.WriteLine("new");
  FixedClock clock({1994, 3, 5, 14, 2, 9});
  ASSERT_EQ(msg.SaveNew(clock), 0);
  EXPECT_EQ(msg.number(), 4u);
  EXPECT_EQ(t.Read("3.MSG"), "three");
  EXPECT_TRUE(host.IsDirectory(t / "2.msg"));
  EXPECT_FALSE(t.Read("4.msg").empty());

  // A folder that the listing of message files does not show.
  TempDir u;
  u.MakeDir("2.MSG");
  msg.SetDirectory(u.path());
  ASSERT_EQ(msg.SaveNew(clock), 0);
  EXPECT_EQ(msg.number(), 3u);
  EXPECT_TRUE(host.IsDirectory(u / "2.MSG"));
}

TEST(StoredMessageSaveNew, MissingDirectoryReportsTheError) {
  TempDir t;
  HostFileSystem fs;
  StoredMessage msg(fs);
  msg.SetDirectory(t / "none");
  msg.Clear();
  FixedClock clock({1994, 3, 5, 14, 2, 9});
  // A failed save is reported through the return value, where 0 means success.
  EXPECT_EQ(msg.SaveNew(clock), kPathNotFound);
}

// The low attribute byte is replaced, not combined: 0xFF also becomes 0x0A, which an OR could not
// give. The high byte at 187 and the rest of the file must stay as they were. The file is opened
// as "1.MSG" to show that letter case does not matter.
TEST(AttributeByte, MarkMovedSent) {
  const struct {
    unsigned char low, high;
  } kCases[] = {{0x00, 0x00}, {0xFF, 0xFF}, {0x81, 0x01}, {0x0A, 0x08}};
  for (const auto& c : kCases) {
    TempDir t;
    std::string bytes = MsgBytes("text\r");
    bytes[186] = static_cast<char>(c.low);
    bytes[187] = static_cast<char>(c.high);
    std::string path = t.Write("1.msg", bytes);
    HostFileSystem fs;
    MarkMovedSent(fs, t / "1.MSG");
    std::string want = bytes;
    want[186] = 0x0A;
    EXPECT_EQ(t.Read("1.msg"), want) << int(c.low);
  }
}

// The accepted values have bit 0x20 together with 0x01, 0x80 or both. 0x20 alone is refused, 0x81
// lacks it, and 0xA3 is refused although it differs from the accepted 0xA1 only by bit 0x02.
TEST(AttributeByte, IsStripCandidate) {
  const struct {
    unsigned char low;
    bool want;
  } kCases[] = {{0xA1, true},  {0xA0, true},  {0x21, true},
                {0x81, false}, {0xA3, false}, {0x20, false},
                {0x00, false}, {0xFF, false}, {0x01, false}};
  for (const auto& c : kCases) {
    TempDir t;
    std::string bytes = MsgBytes("");
    bytes[186] = static_cast<char>(c.low);
    bytes[187] = 0x01;
    t.Write("1.msg", bytes);
    HostFileSystem fs;
    EXPECT_EQ(IsStripCandidate(fs, t / "1.msg"), c.want) << int(c.low);
  }
}

TEST(AttributeByte, ShortFilesAreLeftAloneAndMissingOnesFail) {
  TempDir t;
  // 100 bytes end before the attribute byte at 186, so there is nothing to test or patch, and the
  // file must not grow either.
  t.Write("short.msg", std::string(100, 'x'));
  HostFileSystem fs;
  EXPECT_FALSE(IsStripCandidate(fs, t / "short.msg"));
  MarkMovedSent(fs, t / "short.msg");
  EXPECT_EQ(t.Read("short.msg"), std::string(100, 'x'));
  EXPECT_THROW(MarkMovedSent(fs, t / "none.msg"), RunError);
  EXPECT_THROW(IsStripCandidate(fs, t / "none.msg"), RunError);
}

// Every ReadLine of `msg` at `width`, up to and including the one that
// reaches the end of the text.
std::vector<std::string> AllLines(StoredMessage& msg, int width) {
  std::vector<std::string> lines;
  do {
    lines.push_back(msg.ReadLine(width));
  } while (!msg.EndOfText());
  return lines;
}

// The lines of message `n` of `t` read whole (Load), for comparison.
std::vector<std::string> WholeLoadLines(FileSystem& fs, const TempDir& t,
                                        uint32_t n, int width) {
  StoredMessage whole(fs);
  whole.LoadNumber(t.path(), n);
  EXPECT_TRUE(whole.TextInMemory());
  return AllLines(whole, width);
}

// Message `n` of `t` as the scan pass reads and loads it.
void LoadScanned(FileSystem& fs, const TempDir& t, uint32_t n,
                 StoredMessage& msg, bool want_whole) {
  MessageFile file;
  int error = -1;
  ASSERT_EQ(ReadMessageFile(fs, t.path() + "/", MsgFileName(n), &file, &error),
            ReadOutcome::kRead);
  ASSERT_EQ(file.whole, want_whole);
  msg.LoadFile(file, n);
}

// A message of several times the scan pass's read: its text is read on
// from the file, to its very end, and the header is the file's.
TEST(StoredMessageLoadFile, ATextLongerThanTheReadIsReadOn) {
  TempDir t;
  MsgHeader h;
  h.From = "Sender";
  h.Subject = "Long";
  std::string text;
  for (int i = 0; text.size() < 3 * kMessageReadLimit; ++i)
    text += "Line " + std::to_string(i) + " " + std::string(i % 90, 'x') + "\r";
  text += "The very end\r";
  t.Write("5.msg", MsgBytes(h, text));
  HostFileSystem fs;
  StoredMessage msg(fs);
  LoadScanned(fs, t, 5, msg, /*want_whole=*/false);
  EXPECT_FALSE(msg.FileWhole());
  EXPECT_FALSE(msg.TextInMemory());
  EXPECT_EQ(msg.GetFrom(), "Sender");
  EXPECT_EQ(msg.GetSubject(), "Long");
  EXPECT_EQ(msg.number(), 5u);
  std::vector<std::string> lines = AllLines(msg, 78);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "The very end");
  EXPECT_EQ(lines, WholeLoadLines(fs, t, 5, 78));
  // A message within the read is whole from the start.
  t.Write("6.msg", MsgBytes(h, "short\r"));
  LoadScanned(fs, t, 6, msg, /*want_whole=*/true);
  EXPECT_TRUE(msg.FileWhole());
  EXPECT_TRUE(msg.TextInMemory());
  EXPECT_EQ(msg.Text(), "short\r");
}

// Where the read ends, and where every later piece ends, a line reads as
// in a whole load: the end of the read falls at each byte of a run of the
// bytes the reader joins, drops or wraps at (CR LF, lone LF, soft CR,
// blanks at a wrap), and the run repeats past it so that the later pieces
// end within it too.
TEST(StoredMessageLoadFile, LinesAcrossPieceEndsAreAsInAWholeLoad) {
  const std::string run =
      "ab\r\ncd\n\x8D"
      "ef words and words  gh\r"
      "\r\n\r"
      "  lead\x8D\n";
  HostFileSystem fs;
  for (size_t k = 0; k <= run.size(); ++k) {
    SCOPED_TRACE("read ends " + std::to_string(k) + " bytes into the run");
    TempDir t;
    // Filler up to the run, so that the read ends k bytes into it.
    std::string text;
    const size_t run_at = kMessageReadLimit - kMsgHeaderSize - k;
    while (text.size() < run_at) text += std::string(999, 'f') + "\r";
    text.resize(run_at);
    while (text.size() < kMessageReadLimit + 300000) text += run;
    text += "last\r";
    t.Write("1.msg", MsgBytes(text));
    for (int width : {13, 78}) {
      StoredMessage msg(fs);
      LoadScanned(fs, t, 1, msg, /*want_whole=*/false);
      std::vector<std::string> lines = AllLines(msg, width);
      ASSERT_EQ(lines, WholeLoadLines(fs, t, 1, width)) << "width " << width;
    }
  }
}

// A NUL ends the text wherever it is: in the first piece, the rest of a
// long file is never read; in a later one, the text ends there.
TEST(StoredMessageLoadFile, ANulEndsTheText) {
  TempDir t;
  std::string after;
  while (after.size() < 2 * kMessageReadLimit) after += "after the end\r";
  t.Write("1.msg", MsgBytes("first\rsecond\r" + std::string(1, '\0') + after));
  std::string before;
  while (before.size() < kMessageReadLimit + 100000)
    before += "before the end\r";
  t.Write("2.msg",
          MsgBytes(before + "last\r" + std::string(1, '\0') + after));
  HostFileSystem fs;
  StoredMessage msg(fs);
  LoadScanned(fs, t, 1, msg, /*want_whole=*/false);
  EXPECT_FALSE(msg.FileWhole());
  EXPECT_TRUE(msg.TextInMemory());
  EXPECT_EQ(msg.Text(), "first\rsecond\r");
  EXPECT_EQ(AllLines(msg, 78),
            (std::vector<std::string>{"first", "second", ""}));

  LoadScanned(fs, t, 2, msg, /*want_whole=*/false);
  std::vector<std::string> lines = AllLines(msg, 78);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "last");
  EXPECT_EQ(lines.back(), "");
  EXPECT_EQ(lines, WholeLoadLines(fs, t, 2, 78));
  EXPECT_TRUE(msg.TextInMemory());  // all of it read now
  EXPECT_EQ(msg.Text(), before + "last\r");
}

// After a read far into a long text (whose start the message let go),
// RewindText reads from the start again: the lines are the same each time,
// after a whole read and after half of one.
TEST(StoredMessageLoadFile, RewindTextAfterALongRead) {
  TempDir t;
  std::string text;
  for (int i = 0; text.size() < 6 * kMessageReadLimit; ++i)
    text += "Line " + std::to_string(i) + " of a long message\r";
  t.Write("3.msg", MsgBytes(text));
  HostFileSystem fs;
  const std::vector<std::string> want = WholeLoadLines(fs, t, 3, 78);
  StoredMessage msg(fs);
  LoadScanned(fs, t, 3, msg, /*want_whole=*/false);
  EXPECT_EQ(AllLines(msg, 78), want);
  msg.RewindText();
  EXPECT_FALSE(msg.EndOfText());
  EXPECT_EQ(AllLines(msg, 78), want);
  msg.RewindText();
  for (size_t i = 0; i < want.size() / 2; ++i)
    ASSERT_EQ(msg.ReadLine(78), want[i]) << i;
  msg.RewindText();
  EXPECT_EQ(AllLines(msg, 78), want);
}

}  // namespace
}  // namespace postlark
