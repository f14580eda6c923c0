/*
 * Composes netmail into a temporary directory through the host file system and compares the stored
 * bytes with the expected text. The fixture fixes the clock and the names, so a test varies just
 * the addresses, body, subject or serial. GoogleTest builds a new fixture for each test, so
 * numbering starts afresh, and the first message in the empty directory is number 2.
 */
#include "msgbase/composer.h"

#include <gtest/gtest.h>

#include <cstring>

#include "msgbase/address.h"
#include "msgbase/msg_files.h"
#include "msgbase/msg_header.h"
#include "msgbase/msgid_serials.h"
#include "platform/host_file_system.h"
#include "platform/run_error.h"
#include "platform/temp_dir.h"

namespace postlark {
namespace {

// The odd second is deliberate input for the packed time, which counts in steps of two seconds:
// 14:02:09 comes out as 14:02:08 in the expected texts.
const LocalTime kNow{1994, 3, 5, 14, 2, 9};

// Composes into <temp>/net from the body text `body`; Saved(n) gives the
// bytes of message n.
class ComposerTest : public ::testing::Test {
 protected:
  // The members are constructed before this body runs, so t_ and fs_ can be used although they are
  // declared further down.
  ComposerTest() { fs_.MakeDirectory(t_ / "net"); }

  // Returns what ComposeNetmail returns, 0 for success. The MSGID origin text is derived from
  // `orig`, and the default serial begins with zeros so that lost padding would show.
  int Compose(const FtnAddress& dest, const FtnAddress& orig,
              std::string_view body, std::string_view subject = "Test",
              std::string* saved_path = nullptr,
              uint32_t serial = 0x00C0FFEE) {
    return ComposeNetmail(fs_, clock_, dest, orig, "Postlark", "Sysop",
                          subject, t_ / "net/", body, FormatAddress(orig),
                          serial, saved_path);
  }
  std::string Saved(uint32_t n) { return t_.Read("net/" + MsgFileName(n)); }
  // The text starts after the 190 header bytes. A file that is missing or too short gives "",
  // since substr past the end would throw.
  std::string SavedText(uint32_t n) {
    std::string bytes = Saved(n);
    return bytes.size() > 190 ? bytes.substr(190) : "";
  }

  TempDir t_;
  HostFileSystem fs_;
  FixedClock clock_{kNow};
};

TEST_F(ComposerTest, WholeMessageByteForByte) {
  ASSERT_EQ(Compose({1, 234, 56, 7}, {1, 234, 78, 0},
                    "Line one\r\nLine two\r\n", "Msg Bounced on Lark BBS"),
            0);
  std::string bytes = Saved(2);
  MsgHeader h = DecodeMsgHeader(bytes);
  // Fields not set below keep their defaults and are compared too, so an unexpected value in one
  // of them fails the test.
  MsgHeader want;
  want.From = "Postlark";
  want.To = "Sysop";
  want.Subject = "Msg Bounced on Lark BBS";
  want.DateTime = "05 Mar 94  14:02:08";
  want.DestNet = 234;
  want.DestNode = 56;
  want.OrigNet = 234;
  want.OrigNode = 78;
  // The high word 0x1C65 is the date: 14 years after 1980, month 3, day 5. The low word 0x7040 is
  // hour 14, minute 2, second 0. The saved time ends in 4 units of two seconds, which makes 8
  // seconds.
  want.DateWritten = 0x1C657040;  // 1994-03-05 14:02:00
  want.DateSaved = 0x1C657044;    // 1994-03-05 14:02:08
  want.Attribute = kMsgPrivate | kMsgLocal;
  EXPECT_EQ(h, want);
  // The MSGID digits are the serial given, with its leading zeros.
  EXPECT_EQ(bytes.substr(190),
            std::string("\x01TOPT 7\r"
                        "\x01INTL 1:234/56.7 1:234/78\r"
                        "\x01PID: Postlark 1.05+\r"
                        "\x01MSGID: 1:234/78 00C0FFEE\r"
                        "\x01NOTE: This message was generated automatically "
                        "by Postlark 1.05+, written by wren taskel\r"
                        "Line one\r"
                        "Line two\r"
                        "--- Postlark 1.05+\r"
                        "\x01Via Postlark 1.05+ on 03-05-94 14:02:08\r") +
                '\0');
}

// TOPT and FMPT depend on their own point, but INTL depends on the destination's zone alone: an
// origin in zone 2 writes none when the destination's zone is 0. FMPT is spelled with the octal
// "\001" because a hex escape would take the F as a further digit.
TEST_F(ComposerTest, AddressLines) {
  const struct {
    const char* name;
    FtnAddress dest, orig;
    const char* want;
  } kCases[] = {
      {"point destination",
       {1, 234, 56, 7},
       {1, 234, 78, 0},
       "\x01TOPT 7\r\x01INTL 1:234/56.7 1:234/78\r"},
      {"zone 0, no points", {0, 234, 56, 0}, {0, 234, 78, 0}, ""},
      {"both points",
       {2, 250, 1, 4},
       {2, 250, 7, 3},
       "\x01TOPT 4\r\001FMPT 3\r\x01INTL 2:250/1.4 2:250/7.3\r"},
      {"zone 0 destination, origin with a zone",
       {0, 5, 6, 0},
       {2, 7, 8, 0},
       ""},
  };
  uint32_t n = 2;
  for (const auto& c : kCases) {
    ASSERT_EQ(Compose(c.dest, c.orig, ""), 0) << c.name;
    std::string text = SavedText(n++);
    // PID is the first line Compose writes itself, so what stands before it is the address lines.
    EXPECT_EQ(text.substr(0, text.find("\x01PID:")), c.want) << c.name;
  }
}

// A body_size of 0 means the length is taken with strlen. The NUL case gives 4, because strlen
// would stop after the "a". The literals are split after "\xFF" so that the B is not read as part
// of the escape.
TEST_F(ComposerTest, BodyTexts) {
  const struct {
    const char* name;
    const char* body;
    size_t body_size;
    std::string want;  // what comes between the note line and the tear line
  } kCases[] = {
      {"empty body", "", 0, ""},
      {"CR, byte 255, CR LF",
       "A\r\xFF"
       "B\r\n",
       0,
       "A\r\xFF"
       "B\r"},
      {"LF line ends", "one\ntwo\n", 0, "one\rtwo\r"},
      {"Ctrl-Z ends the file", "one\r\x1Arest\r", 0, "one\r"},
      {"last line without an end", "one\rtwo", 0, "one\rtwo\r"},
      {"empty lines kept", "\r\n\r\nx\r\n", 0, "\r\rx\r"},
      {"NUL bytes left out", "a\0b\r", 4, "ab\r"},
  };
  uint32_t n = 2;
  for (const auto& c : kCases) {
    std::string body_text(c.body,
                          c.body_size ? c.body_size : std::strlen(c.body));
    // Here n is the serial as well as the number expected for the file. The directory is given
    // without a closing slash, unlike in the fixture's Compose.
    ASSERT_EQ(ComposeNetmail(fs_, clock_, {2, 250, 1, 0}, {2, 250, 7, 0},
                             "Postlark", "Sysop", "Test", t_ / "net",
                             body_text, "2:250/7", n),
              0);
    std::string text = SavedText(n++);
    size_t note_end = text.find('\r', text.find("\x01NOTE")) + 1;
    size_t tear = text.find("--- Postlark 1.05+\r");
    // Must hold before the subtraction below, which would otherwise work on npos.
    ASSERT_NE(tear, std::string::npos) << c.name;
    EXPECT_EQ(text.substr(note_end, tear - note_end), c.want) << c.name;
  }
}

// The 45 bytes beyond the limit are dropped, not carried over to a line of their own: "next"
// follows directly.
TEST_F(ComposerTest, LongBodyLinesAreCutAt255) {
  std::string line(300, 'x');
  ASSERT_EQ(Compose({2, 250, 1, 0}, {2, 250, 7, 0}, line + "\rnext\r"), 0);
  std::string text = SavedText(2);
  EXPECT_NE(text.find("\r" + std::string(255, 'x') + "\rnext\r"),
            std::string::npos);
  EXPECT_EQ(text.find(std::string(256, 'x')), std::string::npos);
}

// An empty directory starts at 2, not 1, and a second message takes the number after the highest.
TEST_F(ComposerTest, NumberedAboveTheHighestAtLeastTwo) {
  ASSERT_EQ(Compose({2, 250, 1, 0}, {2, 250, 7, 0}, ""), 0);
  EXPECT_FALSE(Saved(2).empty());
  EXPECT_TRUE(Saved(1).empty());
  ASSERT_EQ(Compose({2, 250, 1, 0}, {2, 250, 7, 0}, ""), 0);
  EXPECT_FALSE(Saved(3).empty());

  TempDir u;
  // The files hold no valid message, so their names alone decide. Going from 9 to 10 shows that
  // numbers are compared by value, as "10.msg" sorts before "9.msg" as text.
  for (int n = 1; n <= 9; ++n) u.Write(MsgFileName(n), "old");
  ASSERT_EQ(ComposeNetmail(fs_, clock_, {2, 250, 1, 0}, {2, 250, 7, 0},
                           "Postlark", "Sysop", "Test", u.path(), "",
                           "2:250/7", 1),
            0);
  EXPECT_FALSE(u.Read("10.msg").empty());
}

// Two messages of one second with the same texts had the same MSGID.
TEST_F(ComposerTest, SameSecondSameTextsDifferentIdentifiers) {
  RecordingReporter reporter;
  MsgIdSerials serials(fs_, clock_, reporter);
  const std::string state = t_ / kMsgIdFileName;
  // Clock, addresses and texts are the same in both rounds, so the serial is the one thing that
  // can make the two identifiers differ.
  for (int i = 0; i < 2; ++i)
    ASSERT_EQ(Compose({2, 250, 1, 0}, {2, 250, 7, 0}, "a\r", "Test", nullptr,
                      serials.Next(state)),
              0);
  // Gives the MSGID line of message n without its closing CR.
  auto msgid = [&](uint32_t n) {
    std::string text = SavedText(n);
    size_t at = text.find("\x01MSGID: ");
    return text.substr(at, text.find('\r', at) - at);
  };
  EXPECT_NE(msgid(2), msgid(3));
  EXPECT_EQ(msgid(2).size(), std::string("\x01MSGID: 2:250/7 ").size() + 8);
}

TEST_F(ComposerTest, BodyBeyondTheComposeLimitIsCut) {
  std::string body;
  // The body would take 1000 * 71 = 71000 bytes once stored with a CR per line, well over the
  // limit.
  for (int i = 0; i < 1000; ++i) body += std::string(70, 'b') + "\r\n";
  ASSERT_EQ(Compose({2, 250, 1, 0}, {2, 250, 7, 0}, body), 0);
  std::string bytes = Saved(2);
  // Less the 190 header bytes and the closing NUL, this leaves 32810 bytes of text. The next check
  // shows that the cut text still ends in exactly one NUL.
  EXPECT_EQ(bytes.size(), 33001u);
  EXPECT_EQ(bytes.find('\0', 190), bytes.size() - 1);
}

// The directory "none" was never made, and composing does not create it: the DOS error comes back
// as the return value.
TEST_F(ComposerTest, MissingDirectoryGivesTheErrorNotAThrow) {
  int error = ComposeNetmail(fs_, clock_, {2, 250, 1, 0}, {2, 250, 7, 0},
                             "Postlark", "Sysop", "Test", t_ / "none/", "",
                             "2:250/7", 1);
  EXPECT_EQ(error, kPathNotFound);
}

// The bytes given for a message to be sent elsewhere are the bytes a save
// writes, and making them writes nothing; the save names its file.
TEST_F(ComposerTest, BytesAreTheSavedMessage) {
  const std::string body = "Line one\r\nLine two\r\n";
  std::string bytes =
      ComposeNetmailBytes(fs_, clock_, {1, 234, 56, 7}, {1, 234, 78, 0},
                          "Postlark", "Sysop", "Subject", body, "1:234/78",
                          0x00C0FFEE);
  // Has to come before the save below, which puts a file there.
  EXPECT_TRUE(fs_.Find(t_ / "net/*", kAttrAny).empty());
  std::string saved_path;
  ASSERT_EQ(Compose({1, 234, 56, 7}, {1, 234, 78, 0}, body, "Subject",
                    &saved_path),
            0);
  EXPECT_EQ(saved_path, t_ / "net/2.msg");
  // Equality relies on the fixed clock and on the fixture's default serial being the one passed
  // above.
  EXPECT_EQ(Saved(2), bytes);
  EXPECT_EQ(bytes.back(), '\0');
}

}  // namespace
}  // namespace postlark
