/*
 * Checks what is read out of a stored message's header and control lines. Each test writes a
 * message file with MsgBytes into a temporary folder, reads it back by number, and compares the
 * MsgInfo, the MsgFlags or the FLAGS text. The tables pin down the awkward rules: which of several
 * lines wins, values cut from a fixed column, lines without a closing CR, and where the zone of a
 * made-up Intl comes from. Messages that cannot be read must give empty results, not errors.
 */
#include "msgbase/control_lines.h"

#include <gtest/gtest.h>

#include "msgbase/msg_test_support.h"
#include "platform/run_error.h"
#include "platform/temp_dir.h"
#include "platform/test_data.h"
#include "support/bytes.h"

namespace postlark {
namespace {

// Destination 234/78 and origin 234/56 differ only in the node, so a made-up Intl with the two
// swapped would be noticed.
MsgHeader NetHeader() {
  MsgHeader h;
  h.From = "Sender";
  h.To = "Receiver";
  h.Subject = "Subject";
  h.DestNet = 234;
  h.DestNode = 78;
  h.OrigNet = 234;
  h.OrigNode = 56;
  return h;
}

// The own zone is left at 0 here, so a made-up Intl has a zone only when the MSGID names one.
MsgInfo InfoOf(std::string_view text, const MsgHeader& h = NetHeader()) {
  TempDir t;
  t.Write("1.msg", MsgBytes(h, text));
  HostFileSystem fs;
  return ReadMsgInfo(fs, 1, t.path());
}

// Mail within one zone needs no INTL: a message that names no zone at all
// is of the own zone given, and a zone that its INTL or MSGID names wins.
TEST(ReadMsgInfo, MessageWithoutAZoneIsOfTheOwnZone) {
  const struct {
    const char* name;
    std::string text;
    const char* intl;
    // Cases that give no header get this one; only the case without a destination replaces it.
    MsgHeader header = NetHeader();
  } kCases[] = {
      {"no INTL, no MSGID", "Hi\r", "2:234/78 2:234/56"},
      {"a header without a destination", "", "0/0 0/0", MsgHeader()},
      {"MSGID without a zone", "\x01MSGID: 234/56 3a1b0c2d\rHi\r",
       "2:234/78 2:234/56"},
      {"zone from the MSGID", "\x01MSGID: 1:234/56 3a1b0c2d\rHi\r",
       "1:234/78 1:234/56"},
      {"INTL", "\x01INTL 3:1/2 3:4/5\rHi\r", "3:1/2 3:4/5"},
  };
  for (const auto& c : kCases) {
    TempDir t;
    t.Write("1.msg", MsgBytes(c.header, c.text));
    HostFileSystem fs;
    EXPECT_EQ(ReadMsgInfo(fs, 1, t.path(), 2).Intl, c.intl) << c.name;
  }
  // A file of zero bytes has no header at all. It reads as destination 0/0, which keeps the own
  // zone 2 from being put in front.
  TempDir t;
  t.Write("1.msg", "");
  HostFileSystem fs;
  EXPECT_EQ(ReadMsgInfo(fs, 1, t.path(), 2).Intl, "0/0 0/0") << "empty file";
}

TEST(ReadMsgInfo, ControlLines) {
  // Values start at the 7th character of the line, wherever the keyword stands. In "see ^AINTL
  // 9:9/9" the 7th character is the N, hence "NTL 9:9/9 9:9/8"; in "^AXX^APID: Ed" it is the D. In
  // the last case the line is longer than 78, and its first piece ends at the blank before the run
  // of x, so the value keeps that blank and none of the x.
  const struct {
    const char* name;
    std::string text;
    const char* intl;
    const char* fmpt;
    const char* topt;
    const char* pid;
  } kCases[] = {
      {"INTL and TOPT", "\x01INTL 1:234/56 1:234/78\r\x01TOPT 3\rHi\r",
       "1:234/56 1:234/78", "0", "3", ""},
      {"the last INTL wins",
       "\x01INTL 1:1/1 1:1/2\r\x01INTL 2:2/2 2:2/3\r\001FMPT 4\r",
       "2:2/2 2:2/3", "4", "0", ""},
      {"keyword inside a body line", "see \x01INTL 9:9/9 9:9/8\r",
       "NTL 9:9/9 9:9/8", "0", "0", ""},
      {"no INTL, no MSGID", "Hi\r", "234/78 234/56", "0", "0", ""},
      {"no INTL, zone from the MSGID",
       "\x01MSGID: 1:234/56 3a1b0c2d\r\x01PID: Editor 1\r", "1:234/78 1:234/56",
       "0", "0", "Editor 1"},
      {"last line without CR is not examined", "Hi\r\x01INTL 1:2/3 1:2/4",
       "234/78 234/56", "0", "0", ""},
      {"keyword after a second ^A of the line",
       "\x01X \x01INTL 9:9/9 9:9/8\r\x01XX\x01PID: Ed\r", "TL 9:9/9 9:9/8", "0",
       "0", "D: Ed"},
      {"value cut where the first piece ends",
       "\x01INTL 1:234/56 1:234/78 " + std::string(80, 'x') + "\r",
       "1:234/56 1:234/78 ", "0", "0", ""},
  };
  for (const auto& c : kCases) {
    MsgInfo info = InfoOf(c.text);
    EXPECT_EQ(info.Intl, c.intl) << c.name;
    EXPECT_EQ(info.Fmpt, c.fmpt) << c.name;
    EXPECT_EQ(info.Topt, c.topt) << c.name;
    EXPECT_EQ(info.Pid, c.pid) << c.name;
  }
}

TEST(ReadMsgInfo, OwnViaLineOnlyWithItsCr) {
  const std::string via = "\x01via postlark 1.05+ on 1:234/56.0 03-05-94";
  // The keyword matches in lower case, and the line is kept whole, with its leading byte 1 and its
  // case as written.
  EXPECT_EQ(InfoOf("Hi\r" + via + "\r").OurVia, via);
  EXPECT_EQ(InfoOf("Hi\r" + via).OurVia, "");
  EXPECT_EQ(InfoOf("Hi\r\x01Via Other 1.0\r").OurVia, "");
}

TEST(ReadMsgInfo, HeaderAndAttributes) {
  MsgHeader h = NetHeader();
  h.Attribute = kMsgSent | kMsgFileRequest;
  MsgInfo info = InfoOf("Hi\r", h);
  EXPECT_EQ(info.From, "Sender");
  EXPECT_EQ(info.To, "Receiver");
  EXPECT_EQ(info.Subject, "Subject");
  EXPECT_TRUE(info.Sent);
  EXPECT_TRUE(info.FileRequest);
  EXPECT_FALSE(info.FileAttach);
  EXPECT_FALSE(info.Local);
  // The second header turns each of the four facts around, so a value stuck at true or false would
  // fail one half of the test.
  h.Attribute = kMsgFileAttach | kMsgLocal;
  info = InfoOf("", h);
  EXPECT_TRUE(info.FileAttach && info.Local && !info.Sent);
}

TEST(ReadMsgInfo, UnreadableMessageIsEmpty) {
  TempDir t;
  // A folder named like a message stands in the way of reading it; the missing directory below
  // must give the same result.
  t.MakeDir("1.msg");
  HostFileSystem fs;
  MsgInfo want;
  want.Intl = "0/0 0/0";
  EXPECT_EQ(ReadMsgInfo(fs, 1, t.path()), want);
  EXPECT_EQ(ReadMsgInfo(fs, 1, t / "missing"), want);
}

// A real netmail (python-ftn's sample, a packed message) stored as a
// tosser would store it.
TEST(ReadMsgInfo, RealNetmail) {
  HostFileSystem fs;
  std::string packed = fs.ReadFile(TestDataFile("packet/python-ftn/sample.msg"));
  ASSERT_EQ(GetU16Le(packed, 0), 2);
  MsgHeader h;
  h.OrigNode = GetU16Le(packed, 2);
  h.DestNode = GetU16Le(packed, 4);
  h.OrigNet = GetU16Le(packed, 6);
  h.DestNet = GetU16Le(packed, 8);
  h.Attribute = GetU16Le(packed, 10);
  // From here on the packed message holds strings ended by NUL, in the order to, from, subject,
  // text, so the calls of next() must keep that order.
  size_t at = 34;
  auto next = [&] {
    size_t nul = packed.find('\0', at);
    std::string s = packed.substr(at, nul - at);
    at = nul + 1;
    return s;
  };
  h.To = next();
  h.From = next();
  h.Subject = next();
  std::string text = next();
  TempDir t;
  // The upper-case name must be found as message 1 as well.
  t.Write("1.MSG", MsgBytes(h, text));
  MsgInfo info = ReadMsgInfo(fs, 1, t.path());
  EXPECT_EQ(info.From, "Lars");
  EXPECT_EQ(info.To, "Someone Else");
  EXPECT_EQ(info.Subject, "This is a sample message.");
  EXPECT_EQ(info.Intl, "99:99/99 1:322/761");
  EXPECT_EQ(info.Pid, "fidonet.makemsg");
  EXPECT_EQ(info.Fmpt, "0");
  EXPECT_EQ(info.OurVia, "");
}

TEST(MsgFlags, AttributeEntriesFromTheWordOthersKept) {
  TempDir t;
  t.Write("1.msg",
          MsgBytes("\001FLAGS IMM DIR\r",
                   kMsgCrash | kMsgReceived | kMsgFileRequest | kMsgPrivate |
                       kMsgLocal | kMsgKillSent | kMsgSent | kMsgFileAttach));
  t.Write("2.msg", MsgBytes("Hi\r", kMsgInTransit | kMsgHold));
  HostFileSystem fs;
  MsgFlags flags;
  // Set beforehand to show that ReadMsgFlags leaves them alone; the FLAGS line in the text must
  // not touch them either.
  flags.IMM = flags.DIR = true;
  flags.KFS = true;
  ReadMsgFlags(fs, 1, t.path(), flags);
  // The one false entry is TFS, which was not set before and which the attribute word does not
  // supply.
  MsgFlags want{true, true, false, true, true, true,
                true, true, true,  true, true};
  EXPECT_EQ(flags, want);
  // The same `flags` is used again: message 2 has none of the seven attributes, so all seven must
  // be cleared, not merely left unset.
  ReadMsgFlags(fs, 2, t.path(), flags);
  EXPECT_EQ(flags, (MsgFlags{true, true, false, false, false, false, false,
                             false, false, true, false}));
}

TEST(MsgFlags, FlagsText) {
  // Unlike INTL, the first FLAGS line wins. The value keeps its leading blank because the keyword
  // ends at the 6th character.
  const struct {
    const char* name;
    std::string text;
    const char* want;
  } kCases[] = {
      {"first FLAGS line", "Hi\r\001FLAGS IMM\r\001FLAGS DIR\r", " IMM"},
      {"none", "Hi\r", ""},
      {"last line without CR", "Hi\r\001FLAGS IMM", ""},
      {"FLAGS then more text", "\001FLAGS KFS\rHi", " KFS"},
  };
  for (const auto& c : kCases) {
    TempDir t;
    t.Write("1.msg", MsgBytes(c.text, kMsgCrash));
    HostFileSystem fs;
    EXPECT_EQ(ReadFlagsText(fs, 1, t.path()), c.want) << c.name;
    MsgFlags flags;
    EXPECT_EQ(ReadMsgFlagsAndText(fs, 1, t.path(), flags), c.want) << c.name;
    // Crash comes from the attribute word, so it is set even where no FLAGS text is found.
    EXPECT_TRUE(flags.Crash) << c.name;
  }
}

}  // namespace
}  // namespace postlark
