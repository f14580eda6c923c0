#include "netmail/tracking.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "msgbase/address.h"
#include "msgbase/control_lines.h"
#include "msgbase/msg_header.h"
#include "msgbase/msgid_serials.h"
#include "netmail/pack_test_support.h"
#include "nodelist/node_record_format.h"
#include "platform/run_error.h"
#include "platform/temp_dir.h"
#include "support/text.h"

namespace postlark {
namespace {

// The texts a bounce is made of, written out here byte for byte.
const std::string kSenderHead =
    "\rBounced Message follows\r\xFF\r\xFF"
    "In the Nodelist Database of my System isn't listed the SENDER of this "
    "msg addressed to you :-(\r\xFF\r"
    "Please, do not reply Via this system, because your NetMail will came "
    "back!\r\xFF\r"
    "=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=";
// Must stand before kDestinationHead and kTail: constants of one source file are initialized from
// top to bottom, and both are built from this one.
const std::string kSeparator65 =
    "=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=";
// Differs from the sender's head in more than wording: a single FF stands before the first
// sentence, and the separator is 65 characters long with CR and FF after it, where the sender's is
// 53 with nothing after it.
const std::string kDestinationHead =
    "\rBounced Message follows\r\xFF\r"
    "In the Nodelist Database of my System isn't listed the DESTINATION of "
    "your msg :-(\r\xFF\r"
    "Please, check before to send again a NetMail to him...\r\xFF\r" +
    kSeparator65 + "\r\xFF";
// The name in the greeting is Bed's SysopName; change the two together.
const std::string kTail =
    kSeparator65 + "\r\xFF\r Greetings! Joe Sysop\r\xFF\r\xFF";
const std::string kRule = std::string(71, '-') + "\r";
// Bed stores this text unchanged in NodelistsChecked, which the bounce quotes. The notification
// builds its own list from NodelistSegments, so the names here and the segments set in Bed have to
// agree.
const std::string kChecked = "Nodelists checked :\r#NODELIST\r#REGION24\r";

// A stored message as read back: its header and its text lines.
struct Msg {
  MsgHeader header;
  std::vector<std::string> lines;  // the text up to its NUL, split at CR
};

// Splits the text so that a CR ends a line and does not start another: "a\r\rb\r" gives "a", ""
// and "b". Empty lines in the middle are kept, because the bounce texts begin with one and are
// checked by index.
Msg ParseMsg(const std::string& bytes) {
  Msg m;
  m.header = DecodeMsgHeader(bytes);
  // substr throws when its start lies past the end, so a file shorter than a header yields no
  // lines instead of an exception.
  std::string text = bytes.size() > kMsgHeaderSize
                         ? bytes.substr(kMsgHeaderSize)
                         : std::string();
  text = text.substr(0, text.find('\0'));
  size_t start = 0;
  while (start < text.size()) {
    size_t cr = text.find('\r', start);
    // Text after the last CR still counts as a line; start then moves past the end and the loop
    // stops.
    if (cr == std::string::npos) cr = text.size();
    m.lines.push_back(text.substr(start, cr - start));
    start = cr + 1;
  }
  return m;
}

// The lines of a composed message after its PID, MSGID and note lines, up
// to its tear line.
std::vector<std::string> BodyOf(const Msg& m) {
  std::vector<std::string> out;
  // The flag is raised after the push, which keeps the note line itself out of the result. A
  // message without a note line gives an empty body, so callers check the size before they index.
  bool in_body = false;
  for (const auto& l : m.lines) {
    if (l == "--- Postlark 1.05+") break;
    if (in_body) out.push_back(l);
    if (l.starts_with("\x01NOTE")) in_body = true;
  }
  return out;
}

// The bytes of a composed message between its note line and its tear
// line: the body as it was composed, every line ended by a CR.
std::string BodyBytes(const std::string& composed) {
  size_t note = composed.find("\x01NOTE");
  if (note == std::string::npos) return "";
  size_t start = composed.find('\r', note) + 1;
  size_t tear = composed.find("--- Postlark 1.05+\r", start);
  if (tear == std::string::npos) return "";
  return composed.substr(start, tear - start);
}

// A working directory with netmail, bad, out and nodelist folders, a run
// context on it, and an index that lists 2:250/7, 2:250/101, 2:250/1 and
// 1:234/5. The system is 2:250/1 and 1:234/5.
struct Bed {
  Bed() : screen(backend), ctx(fs, clock, reporter, screen) {
    for (const char* d : {"netmail", "bad", "out", "nodelist"}) t.MakeDir(d);
    fs.jail = t.path() + "/";
    SetupRecord& s = ctx.setup;
    s.NetmailDir = t / "netmail/";
    s.BadNetmailDir = t / "bad/";
    s.OutboundDir = t / "out/";
    s.NodelistDir = t / "nodelist/";
    s.SysopName = "Joe Sysop";
    s.SystemName = "Lark BBS";
    s.ViaText = "Via Postlark 1.05";
    s.Addresses[0] = "2:250/1.0";
    s.Addresses[1] = "1:234/5.0";
    s.NodelistSegments[0] = "NODELIST";
    s.NodelistSegments[1] = "REGION24";
    s.NodelistsChecked = kChecked;
    ctx.MainZone = 2;
    ctx.StartDir = t.path() + "/";
    ctx.options.Track = true;
    SetOriginAddress(ctx.origin, s.Addresses[0]);
    WriteIndex({{2, 250, 7}, {2, 250, 101}, {2, 250, 1}, {1, 234, 5}});
    // Mail for the system itself, which tracking never reaches: it sets
    // the numbers of new netmail apart from the tracked message.
    WriteMsg(7, "Al Sender", "Joe Sysop", "For us", {2, 250, 7, 0},
             {2, 250, 1, 0}, kMsgPrivate);
  }

  // Writes zone, net and node but no point, so a point can be looked up by its node alone. The
  // nodes go in as given, unsorted.
  void WriteIndex(const std::vector<FtnAddress>& nodes) {
    std::string bytes;
    for (const auto& a : nodes)
      AppendNodeRecord(bytes, {static_cast<int16_t>(a.zone),
                               static_cast<int16_t>(a.net),
                               static_cast<int16_t>(a.node)});
    t.Write("nodelist/NODELIST.PLD", bytes);
  }

  // Writes netmail/<n>.msg as a mail editor leaves it and returns its bytes.
  std::string WriteMsg(int n, const std::string& from, const std::string& to,
                       const std::string& subject, const FtnAddress& orig,
                       const FtnAddress& dest, uint16_t attr,
                       const std::string& body = "Hello there\r") {
    // The header is given net and node numbers alone. Zones and points travel in the control lines
    // written below, and those are what tracking goes by.
    MsgHeader h;
    h.From = from;
    h.To = to;
    h.Subject = subject;
    h.DateTime = "03 Jan 97  11:00:00";
    h.OrigNet = orig.net;
    h.OrigNode = orig.node;
    h.DestNet = dest.net;
    h.DestNode = dest.node;
    h.Attribute = attr;
    auto node = [](const FtnAddress& a) {
      return NumberText(a.zone) + ":" + NumberText(a.net) + "/" +
             NumberText(a.node);
    };
    // Destination first, then origin, with one blank between: TrackMessage splits the text at that
    // blank and takes the halves in this order.
    std::string text = "\x01INTL " + node(dest) + " " + node(orig) + "\r";
    if (orig.point) text += "\x01" "FMPT " + NumberText(orig.point) + "\r";
    if (dest.point) text += "\x01TOPT " + NumberText(dest.point) + "\r";
    text += "\x01MSGID: " + node(orig) + " 1234abcd\r" + body;
    std::string bytes = EncodeMsgHeader(h) + text + '\0';
    t.Write("netmail/" + std::to_string(n) + ".msg", bytes);
    return bytes;
  }

  // What the scan pass does for message `n`, in a pass of its own.
  void Track(uint32_t n) { DriveMessages(ctx, PassStep::kTrack, {n}); }
  // What the next run does first: settles the journal the last one left,
  // on a context of its own.
  bool SettleAsNextRun() {
    NetmailContext next(fs, clock, reporter, screen);
    next.setup = ctx.setup;
    next.StartDir = ctx.StartDir;
    next.MainZone = ctx.MainZone;
    return SettleJournal(next);
  }
  // True when the working directory holds anything but its folders and
  // the MSGID serials' state: a temporary file, or a journal.
  bool StrayFileLeft() {
    for (const auto& e : std::filesystem::directory_iterator(t.path()))
      if (!e.is_directory() && e.path().filename() != kMsgIdFileName)
        return true;
    return false;
  }

  // The names in a folder of the working directory, in directory order.
  std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> out;
    // The order is the one Find returns, and the expected lists rely on it: 3.msg comes before
    // 7.msg although it is written later, and 10.msg comes after 9.msg, so it is neither order of
    // creation nor plain alphabetical order.
    for (const auto& e : fs.Find(t / (dir + "/*.*"), kAttrAny))
      out.push_back(e.name);
    return out;
  }
  // Every file under out/, with its path below out/.
  std::vector<std::string> Outbound() {
    std::vector<std::string> out;
    for (const auto& e :
         std::filesystem::recursive_directory_iterator(t / "out"))
      if (e.is_regular_file())
        out.push_back(
            std::filesystem::relative(e.path(), t / "out").string());
    // The standard leaves the order of a directory iterator open; sorting makes the lists
    // comparable.
    std::sort(out.begin(), out.end());
    return out;
  }
  Msg Netmail(int n) {
    return ParseMsg(t.Read("netmail/" + std::to_string(n) + ".msg"));
  }
  // Joins mark and text with a blank. The tracking line starts with a blank of its own, hence the
  // two in ":  Tracking 3.MSG".
  std::vector<std::string> Log() const {
    std::vector<std::string> out;
    for (const auto& l : reporter.log)
      out.push_back(std::string(1, l.mark) + " " + l.text);
    return out;
  }

  TempDir t;
  GuardedFs fs;
  FixedClock clock{LocalTime{1997, 1, 3, 12, 0, 0, 0}};
  RecordingReporter reporter;
  HeadlessBackend backend;
  Screen screen;
  NetmailContext ctx;
};

using Lines = std::vector<std::string>;

// Regression: every local message was logged "!", the mark of errors (a
// line for each ordinary message of the system), and one to a node not in
// the nodelist was packed without a word of it.
TEST(TrackMessage, DecisionTable) {
  enum Want {
    kNothing,
    kLocalSkip,
    kLocalUnlisted,
    kSenderBounce,
    kDestinationBounce
  };
  const struct {
    const char* what;
    FtnAddress orig, dest;
    uint16_t attr;
    Want want;
    // For a bounce: its addressee, its address and the origin it comes from.
    const char* name;
    FtnAddress to;
    const char* origin_text;
  } kCases[] = {
      {"both listed",
       {2, 250, 7, 0},
       {2, 250, 101, 0},
       kMsgPrivate,
       kNothing,
       "",
       {},
       ""},
      {"a point counts as its node",
       {2, 250, 7, 4},
       {2, 250, 101, 3},
       0,
       kNothing,
       "",
       {},
       ""},
      {"sender unlisted",
       {2, 250, 99, 0},
       {2, 250, 101, 3},
       kMsgPrivate,
       kSenderBounce,
       "Bob Dest",
       {2, 250, 101, 3},
       "2:250/1"},
      {"destination unlisted",
       {2, 250, 7, 2},
       {1, 1, 999, 0},
       kMsgPrivate,
       kDestinationBounce,
       "Al Sender",
       {2, 250, 7, 2},
       "2:250/1"},
      {"both unlisted: one bounce, to the addressee",
       {2, 250, 99, 0},
       {1, 1, 999, 0},
       kMsgPrivate,
       kSenderBounce,
       "Bob Dest",
       {1, 1, 999, 0},
       "1:234/5"},
      {"local from an unlisted sender",
       {2, 250, 99, 0},
       {2, 250, 101, 0},
       kMsgPrivate | kMsgLocal,
       kLocalSkip,
       "",
       {},
       ""},
      {"local to an unlisted destination",
       {2, 250, 7, 0},
       {1, 1, 999, 0},
       kMsgLocal,
       kLocalUnlisted,
       "",
       {},
       ""},
      {"local, both unlisted",
       {2, 250, 99, 0},
       {2, 250, 999, 4},
       kMsgPrivate | kMsgLocal,
       kLocalUnlisted,
       "",
       {},
       ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Bed b;
    std::string original = b.WriteMsg(3, "Al Sender", "Bob Dest", "Hi there",
                                      c.orig, c.dest, c.attr);
    b.Track(3);
    if (c.want == kNothing || c.want == kLocalSkip ||
        c.want == kLocalUnlisted) {
      Lines log = {":  Tracking 3.msg"};
      Lines status = {" Tracking 3.msg"};
      if (c.want != kNothing) {
        log.push_back(": 3.msg Local message, skip!");
        status.push_back(" 3.msg Local message, skip!");
      }
      if (c.want == kLocalUnlisted) {
        const std::string unlisted =
            "Destination " +
            FormatAddress({c.dest.zone, c.dest.net, c.dest.node, 0}) +
            " of 3.msg is not in the nodelist";
        log.push_back("! " + unlisted);
        status.push_back(" " + unlisted);
      }
      EXPECT_EQ(b.Log(), log);
      EXPECT_EQ(b.reporter.status, status);
      EXPECT_EQ(b.Names("netmail"), (Lines{"3.msg", "7.msg"}));
      EXPECT_EQ(b.t.Read("netmail/3.msg"), original);
      EXPECT_EQ(b.Names("bad"), Lines{});
      continue;
    }
    // The message went to the bad folder whole, and left NetmailDir.
    EXPECT_EQ(b.Names("bad"), Lines{"1.msg"});
    EXPECT_EQ(b.t.Read("bad/1.msg"), original);
    EXPECT_EQ(b.Names("netmail"), (Lines{"7.msg", "8.msg", "9.msg"}));
    bool sender = c.want == kSenderBounce;
    std::string shown = b.t / "netmail/3.msg";
    std::string writing = "Writing 8.msg to " + std::string(c.name) + " " +
                          FullAddressText(c.to);
    EXPECT_EQ(b.Log(),
              (Lines{":  Tracking 3.msg",
                     sender ? ": Stripping BadMsg..." : ": Stripping msg...",
                     "* Moving " + shown + " in badmsg", ": " + writing}));
    EXPECT_EQ(b.reporter.status,
              (Lines{" Tracking 3.msg",
                     sender ? "  Stripping BAD msg..." : "  Stripping msg...",
                     " Moving " + shown + " in badmsg", " " + writing}));

    FtnAddress origin = ParseFullAddress(c.origin_text);
    Msg bounce = b.Netmail(8);
    EXPECT_EQ(bounce.header.From, "Postlark");
    EXPECT_EQ(bounce.header.To, c.name);
    EXPECT_EQ(bounce.header.Subject, "Msg Bounced on Lark BBS");
    EXPECT_EQ(bounce.header.DestNet, c.to.net);
    EXPECT_EQ(bounce.header.DestNode, c.to.node);
    EXPECT_EQ(bounce.header.OrigNet, origin.net);
    EXPECT_EQ(bounce.header.OrigNode, origin.node);
    EXPECT_EQ(bounce.header.Attribute, kMsgPrivate | kMsgLocal);
    // Composed INTL lines name both ends in display text, a point included.
    std::string intl = "\x01INTL " + FormatAddress(c.to) + " " + c.origin_text;
    Lines address_lines;
    if (c.to.point)
      address_lines.push_back("\x01TOPT " + NumberText(c.to.point));
    address_lines.push_back(intl);
    ASSERT_GT(bounce.lines.size(), address_lines.size() + 1);
    EXPECT_EQ(Lines(bounce.lines.begin(),
                    bounce.lines.begin() + address_lines.size()),
              address_lines);
    const std::string& msgid = bounce.lines[address_lines.size() + 1];
    EXPECT_TRUE(
        msgid.starts_with("\x01MSGID: " + std::string(c.origin_text) + " "))
        << msgid;
    Lines body = BodyOf(bounce);
    ASSERT_GE(body.size(), 4u);
    EXPECT_EQ(body[0], "");
    EXPECT_EQ(body[1], "Bounced Message follows");
    EXPECT_EQ(body[3],
              sender ? "\xFFIn the Nodelist Database of my System isn't "
                       "listed the SENDER of this msg addressed to you :-("
                     : "In the Nodelist Database of my System isn't listed "
                       "the DESTINATION of your msg :-(");

    Msg notice = b.Netmail(9);
    EXPECT_EQ(notice.header.To, "Joe Sysop");
    EXPECT_EQ(notice.header.From, "Postlark");
    EXPECT_EQ(notice.header.Subject, "Msg Bounced on Lark BBS");
    EXPECT_EQ(notice.header.DestNet, origin.net);
    EXPECT_EQ(notice.header.DestNode, origin.node);
    EXPECT_EQ(notice.lines[0], "\x01INTL " + std::string(c.origin_text) +
                                   " " + c.origin_text);
    // The origin stays switched to the zone of the last bounce.
    EXPECT_EQ(b.ctx.origin.text, c.origin_text);
    EXPECT_FALSE(b.StrayFileLeft());
  }
}

// A composed message's text ends every line with a CR: the operator's
// notice, written with CR LF, arrives with CR alone.
std::string WithCrEnds(std::string text) {
  for (size_t at; (at = text.find("\r\n")) != std::string::npos;)
    text.erase(at + 1, 1);
  return text;
}

// The bounce text of message `n` as the tracker makes it.
std::string BounceTextOf(Bed& b, uint32_t n, BounceCase c) {
  MessageFile file;
  int error = 0;
  EXPECT_EQ(ReadMessageFile(b.fs, b.ctx.setup.NetmailDir, MsgFileName(n),
                            &file, &error),
            ReadOutcome::kRead);
  StoredMessage msg(b.fs);
  msg.LoadFile(file, n);
  return BounceText(b.ctx, msg, c);
}

// The bounce and the operator's notice hold their texts byte for byte:
// the bounce's text as BounceText makes it, the notice's lines with CR
// ends, both between the note line and the tear line of the message.
TEST(TrackMessage, BounceComesFromTheOwnAddressOfItsZone) {
  const struct {
    const char* what;
    FtnAddress orig, dest;  // the sender unlisted: bounced to `dest`
    const char* origin_text;
  } kCases[] = {
      // The bounce of mail to 2:5020/545 came from the point 2:5020/1.77,
      // although the main address is of zone 2.
      {"the main address of the zone", {2, 5020, 99, 0}, {2, 5020, 545, 0},
       "2:5020/1234"},
      {"another zone: its highest slot", {1, 1, 99, 0}, {1, 1, 5, 0},
       "1:1/2"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Bed b;
    b.ctx.setup.Addresses[0] = "2:5020/1234.0";
    b.ctx.setup.Addresses[1] = "2:5020/1234.1";
    b.ctx.setup.Addresses[2] = "1:1/1.0";
    b.ctx.setup.Addresses[3] = "2:5020/1.77";
    b.ctx.setup.Addresses[4] = "1:1/2.0";
    SetOriginAddress(b.ctx.origin, b.ctx.setup.Addresses[0]);
    b.WriteIndex({{2, 5020, 545}, {1, 1, 5}});
    b.WriteMsg(3, "Al Sender", "Bob Dest", "Hi there", c.orig, c.dest,
               kMsgPrivate);
    b.Track(3);
    ASSERT_EQ(b.Names("netmail"), (Lines{"7.msg", "8.msg", "9.msg"}));
    Msg bounce = b.Netmail(8);
    ASSERT_GE(bounce.lines.size(), 3u);
    EXPECT_EQ(bounce.lines[0],
              "\x01INTL " + FormatAddress(c.dest) + " " + c.origin_text);
    EXPECT_TRUE(bounce.lines[2].starts_with("\x01MSGID: " +
                                            std::string(c.origin_text) + " "))
        << bounce.lines[2];
    Msg notice = b.Netmail(9);
    ASSERT_GE(notice.lines.size(), 1u);
    EXPECT_EQ(notice.lines[0], "\x01INTL " + std::string(c.origin_text) +
                                   " " + c.origin_text);
  }
}

// Two bounces of one run carried the same MSGID (2:250/1 9F366BA6): the
// identifier came from the moment and the names, the same for both.
TEST(TrackMessage, EveryBounceAndNoticeHasAMsgidOfItsOwn) {
  Bed b;
  const struct {
    const char* what;
    LocalTime clock;
  } kRuns[] = {
      {"first run", {1997, 1, 3, 12, 0, 0, 0}},
      {"the next run, same second", {1997, 1, 3, 12, 0, 0, 0}},
      {"a run whose clock is set back", {1996, 6, 1, 8, 0, 0, 0}},
  };
  std::map<std::string, std::string> seen;  // MSGID line, where
  uint32_t base = 100;
  for (const auto& r : kRuns) {
    b.clock.Set(r.clock);
    // A run of its own: its context reads what the last one left.
    NetmailContext run(b.fs, b.clock, b.reporter, b.screen);
    run.setup = b.ctx.setup;
    run.StartDir = b.ctx.StartDir;
    run.MainZone = b.ctx.MainZone;
    run.options.Track = true;
    SetOriginAddress(run.origin, run.setup.Addresses[0]);
    std::vector<uint32_t> numbers;
    for (uint32_t n = base; n < base + 6; ++n) {
      b.WriteMsg(static_cast<int>(n), "Cy Nobody", "Bob Dest", "Hi there",
                 {2, 250, 99, 0}, {2, 250, 101, 0}, kMsgPrivate);
      numbers.push_back(n);
    }
    DriveMessages(run, PassStep::kTrack, numbers);
    base += 100;
    for (const auto& name : b.Names("netmail")) {
      std::string text = b.t.Read("netmail/" + name);
      size_t at = text.find("\x01MSGID: ");
      if (name == "7.msg" || at == std::string::npos) continue;
      std::string line = text.substr(at, text.find('\r', at) - at);
      auto [it, fresh] = seen.emplace(line, name);
      EXPECT_TRUE(fresh || it->second == name)
          << r.what << ": " << name << " and " << it->second << " carry "
          << line.substr(1);
    }
  }
  // Six bounces and six notices a run.
  EXPECT_EQ(seen.size(), 36u);
}

TEST(TrackMessage, BounceTextsByteForByte) {
  Bed b;
  // Control lines, a zero byte inside the text and the closing NUL.
  b.WriteMsg(3, "Al Sender", "Bob Dest", "Hi there", {2, 250, 99, 0},
             {2, 250, 101, 3}, kMsgPrivate,
             std::string("Hello\r\x01PATH: 250/99\rsee\0you\r", 28));
  ASSERT_EQ(kSenderHead.size(), 255u);
  std::string quoted =
      ".INTL 2:250/101 2:250/99\r.TOPT 3\r.MSGID: 2:250/99 1234abcd\r"
      "Hello\r.PATH: 250/99\rseeyou\r";
  const std::string bounce_text = kSenderHead + "\r" + kChecked + "\r" +
                                  kRule +
                                  " From   : Al Sender\r To     : Bob Dest\r"
                                  " Subj   : Hi there\r" +
                                  kRule + quoted + kTail + "\r";
  const std::string notice_text =
      "\xFF\r\n"
      "Hi Joe Sysop\r\n\xFF\r\n"
      "I've bounced a NetMail Message on your system... \r\n\xFF\r\n"
      "From or To : Bob Dest\r\n"
      "INTL       : 2:250/101 2:250/99\r\n"
      "From Addr. : 2:250/101\r\n"
      "Point      : 3\r\n\xFF\r\n"
      "Nodelists checked :\r\n#NODELIST\r\n#REGION24\r\n\xFF\r\n"
      "This is UNLISTED here...\r\n\xFF\r\n"
      "Always your, Postlark!\r\n";
  EXPECT_EQ(BounceTextOf(b, 3, BounceCase::kSenderUnlisted), bounce_text);
  b.Track(3);
  EXPECT_EQ(BodyBytes(b.t.Read("netmail/8.msg")), bounce_text);
  EXPECT_EQ(BodyBytes(b.t.Read("netmail/9.msg")), WithCrEnds(notice_text));
  // The bounce and the notification carry the two texts line by line.
  Lines bounce_body = BodyOf(b.Netmail(8));
  EXPECT_EQ(bounce_body[0], "");
  EXPECT_EQ(bounce_body[5], "Please, do not reply Via this system, because "
                            "your NetMail will came back!");
  EXPECT_NE(std::find(bounce_body.begin(), bounce_body.end(),
                      ".INTL 2:250/101 2:250/99"),
            bounce_body.end());
  EXPECT_EQ(bounce_body.back(), "\xFF");
  EXPECT_EQ(BodyOf(b.Netmail(9)),
            (Lines{"\xFF", "Hi Joe Sysop", "\xFF",
                   "I've bounced a NetMail Message on your system... ",
                   "\xFF", "From or To : Bob Dest",
                   "INTL       : 2:250/101 2:250/99",
                   "From Addr. : 2:250/101", "Point      : 3", "\xFF",
                   "Nodelists checked :", "#NODELIST", "#REGION24", "\xFF",
                   "This is UNLISTED here...", "\xFF",
                   "Always your, Postlark!"}));
}

// The bounce of an unlisted destination ends without the extra CR of the
// other case: its last line is the FF alone, which the composed message
// ends as every line.
TEST(TrackMessage, DestinationBounceTextEndsWithoutTheExtraCr) {
  Bed b;
  b.WriteMsg(3, "Al Sender", "Bob Dest", "Hi", {2, 250, 7, 2}, {1, 1, 999, 0},
             kMsgPrivate, "Hi\r");
  const std::string bounce_text =
      kDestinationHead + "\r" + kChecked + "\r" + kRule +
      " From   : Al Sender\r To     : Bob Dest\r Subj   : Hi\r" + kRule +
      ".INTL 1:1/999 2:250/7\r.FMPT 2\r.MSGID: 2:250/7 1234abcd\r"
      "Hi\r" +
      kTail;
  EXPECT_EQ(BounceTextOf(b, 3, BounceCase::kDestinationUnlisted), bounce_text);
  b.Track(3);
  EXPECT_EQ(BodyBytes(b.t.Read("netmail/8.msg")), bounce_text + "\r");
  std::string notice = BodyBytes(b.t.Read("netmail/9.msg"));
  EXPECT_NE(notice.find("\rFrom or To : Al Sender\r"
                        "INTL       : 1:1/999 2:250/7\r"
                        "From Addr. : 2:250/7\rPoint      : 2\r"),
            std::string::npos)
      << notice;
}

TEST(TrackMessage, QuoteStopsAt8000BytesWhileTheBadCopyHoldsAll) {
  for (size_t body_size : {9000u, 40000u}) {
    SCOPED_TRACE(body_size);
    Bed b;
    std::string body;
    while (body.size() < body_size) body += std::string(79, 'x') + "\r";
    std::string original =
        b.WriteMsg(3, "Al Sender", "Bob Dest", "Long", {2, 250, 99, 0},
                   {2, 250, 101, 0}, kMsgPrivate, body);
    std::string whole_quote = kSenderHead + "\r" + kChecked + "\r" + kRule +
                              " From   : Al Sender\r To     : Bob Dest\r"
                              " Subj   : Long\r" +
                              kRule +
                              ".INTL 2:250/101 2:250/99\r"
                              ".MSGID: 2:250/99 1234abcd\r" +
                              body;
    const std::string bounce_text =
        whole_quote.substr(0, 8000) + kTail + "\r";
    EXPECT_EQ(BounceTextOf(b, 3, BounceCase::kSenderUnlisted), bounce_text);
    b.Track(3);
    EXPECT_EQ(BodyBytes(b.t.Read("netmail/8.msg")), bounce_text);
    EXPECT_EQ(b.t.Read("bad/1.msg"), original);
  }
}

TEST(TrackMessage, ArcMailIsNeitherTrackedNorPacked) {
  // Several spellings, because the sender is compared in upper case. The address 2:250/99 is
  // unlisted and packing is on, so without the early return the message would be bounced.
  for (const char* from : {"ARCMAIL", "ArcMail", "arcmail"}) {
    SCOPED_TRACE(from);
    Bed b;
    b.ctx.options.Pack = true;
    std::string original = b.WriteMsg(3, from, "Bob Dest", "x.arc",
                                      {2, 250, 99, 0}, {2, 250, 101, 0}, 0);
    b.Track(3);
    EXPECT_EQ(b.Log(), Lines{});
    EXPECT_EQ(b.reporter.status, Lines{});
    EXPECT_EQ(b.t.Read("netmail/3.msg"), original);
    EXPECT_EQ(b.Outbound(), Lines{});
  }
}

// A local message is packed whoever is unlisted; an unlisted destination
// is said once, with "!", and nothing else changes.
TEST(TrackMessage, LocalMessageIsSkippedThenPacked) {
  const struct {
    const char* what;
    FtnAddress orig, dest;
    const char* packet;
    const char* warning;  // the "!" line, if any
  } kCases[] = {
      {"from an unlisted sender",
       {2, 250, 99, 0},
       {2, 250, 101, 0},
       "00fa0065.hut",
       nullptr},
      {"to an unlisted destination",
       {2, 250, 7, 0},
       {2, 250, 999, 0},
       "00fa03e7.hut",
       "! Destination 2:250/999 of 3.msg is not in the nodelist"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Bed b;
    b.ctx.options.Pack = true;
    b.WriteMsg(3, "Joe Sysop", "Bob Dest", "Hi", c.orig, c.dest,
               kMsgPrivate | kMsgLocal | kMsgKillSent);
    b.Track(3);
    Lines log = b.Log();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[0], ":  Tracking 3.msg");
    EXPECT_EQ(log[1], ": 3.msg Local message, skip!");
    Lines warnings;
    for (const auto& l : log) {
      EXPECT_EQ(l.find("Stripping"), std::string::npos);
      if (l[0] == '!') warnings.push_back(l);
    }
    EXPECT_EQ(warnings, c.warning ? Lines{c.warning} : Lines{});
    if (c.warning) {
      EXPECT_EQ(log[2], c.warning);
    }
    EXPECT_EQ(b.Names("netmail"), Lines{"7.msg"});
    EXPECT_EQ(b.Names("bad"), Lines{});
    EXPECT_EQ(b.Outbound(), Lines{c.packet});
  }
}

// An index too old to tell bounces nothing: what would have bounced is
// packed as if listed, with a ":" line naming the message and its
// unlisted ends; listed and local mail is tracked as ever.
TEST(TrackMessage, StaleIndexPacksUnlistedMailAsListed) {
  const struct {
    const char* what;
    FtnAddress orig, dest;
    uint16_t attr;
    const char* packet;
    Lines log;  // after the " Tracking" line
  } kCases[] = {
      {"sender unlisted",
       {2, 250, 99, 0},
       {2, 250, 101, 0},
       kMsgPrivate,
       "00fa0065.hut",
       {": 3.msg Sender 2:250/99 not in the old nodelist, not bounced"}},
      {"destination unlisted",
       {2, 250, 7, 0},
       {2, 250, 999, 0},
       kMsgPrivate,
       "00fa03e7.hut",
       {": 3.msg Destination 2:250/999 not in the old nodelist, not "
        "bounced"}},
      {"both unlisted",
       {2, 250, 99, 0},
       {2, 250, 999, 3},
       kMsgPrivate,
       "00fa03e7.pnt/00000003.hut",
       {": 3.msg Sender 2:250/99 and destination 2:250/999 not in the old "
        "nodelist, not bounced"}},
      {"both listed",
       {2, 250, 7, 0},
       {2, 250, 101, 0},
       kMsgPrivate,
       "00fa0065.hut",
       {}},
      {"local to an unlisted destination",
       {2, 250, 7, 0},
       {2, 250, 999, 0},
       kMsgPrivate | kMsgLocal,
       "00fa03e7.hut",
       {": 3.msg Local message, skip!",
        "! Destination 2:250/999 of 3.msg is not in the nodelist"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Bed b;
    b.ctx.options.Pack = true;
    b.ctx.stale_index = true;
    b.WriteMsg(3, "Al Sender", "Bob Dest", "Hi", c.orig, c.dest,
               c.attr | kMsgKillSent);
    b.Track(3);
    Lines log = b.Log();
    ASSERT_GE(log.size(), 1u);
    EXPECT_EQ(log[0], ":  Tracking 3.msg");
    // The lines of the tracking step; packing's follow them.
    Lines tracked;
    for (const auto& l : log) {
      EXPECT_EQ(l.find("Stripping"), std::string::npos);
      if (l.starts_with(": 3.msg ") || l[0] == '!') tracked.push_back(l);
    }
    EXPECT_EQ(tracked, c.log);
    for (const auto& l : c.log) EXPECT_TRUE(b.reporter.Shown(l.substr(1))) << l;
    EXPECT_EQ(b.Names("netmail"), Lines{"7.msg"});
    EXPECT_EQ(b.Names("bad"), Lines{});
    EXPECT_EQ(b.Outbound(), Lines{c.packet});
  }
}

TEST(TrackMessage, WithPackTheBounceIsPackedAndTheBouncedMessageIsNot) {
  Bed b;
  b.ctx.options.Pack = true;
  std::string original =
      b.WriteMsg(3, "Al Sender", "Bob Dest", "Hi there", {2, 250, 99, 0},
                 {2, 250, 101, 0}, kMsgPrivate | kMsgKillSent);
  b.Track(3);
  EXPECT_EQ(b.Outbound(), Lines{});
  EXPECT_EQ(b.t.Read("bad/1.msg"), original);
  EXPECT_EQ(b.Names("netmail"), (Lines{"7.msg", "8.msg", "9.msg"}));

  // The pass reaches the bounce: written here, so local; it is packed for
  // the addressee. The notification is for the system itself and stays.
  b.reporter.log.clear();
  b.Track(8);
  b.Track(9);
  Lines log = b.Log();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[0], ":  Tracking 8.msg");
  EXPECT_EQ(log[1], ": 8.msg Local message, skip!");
  EXPECT_EQ(b.Outbound(), Lines{"00fa0065.hut"});
  std::string packet = b.t.Read("out/00fa0065.hut");
  EXPECT_NE(packet.find("Msg Bounced on Lark BBS"), std::string::npos);
  EXPECT_NE(packet.find("Bounced Message follows"), std::string::npos);
  EXPECT_EQ(b.Names("netmail"), (Lines{"7.msg", "9.msg"}));
  EXPECT_EQ(log.back(), ": 9.msg Local message, skip!");
}

// The bounced message had the highest number. Its bounce, written while
// the message is still there (so that a stopped run never loses it),
// takes the next number; it stays in NetMail for the pass to reach and is
// not packed in the message's place, with the message's INTL, to the
// unlisted peer.
TEST(TrackMessage, BounceThatTakesTheNumberOfTheMessageIsNotPackedForIt) {
  const struct {
    const char* what;
    FtnAddress orig, dest;
  } kCases[] = {
      {"destination unlisted", {2, 250, 101, 0}, {2, 250, 99, 0}},
      {"sender unlisted", {2, 250, 99, 0}, {2, 250, 101, 0}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Bed b;
    b.ctx.options.Pack = true;
    // Number 8 puts the message above the fixture's 7 and makes it the highest in the folder.
    std::string original = b.WriteMsg(8, "Al Sender", "Bob Dest", "Hi there",
                                      c.orig, c.dest, kMsgPrivate);
    b.Track(8);
    EXPECT_EQ(b.Outbound(), Lines{});
    EXPECT_EQ(b.t.Read("bad/1.msg"), original);
    // 8.msg is still in place when the new messages are numbered, so they get 9 and 10, and 8 is
    // left free.
    EXPECT_EQ(b.Names("netmail"), (Lines{"7.msg", "9.msg", "10.msg"}));
    EXPECT_EQ(b.Netmail(9).header.Subject, "Msg Bounced on Lark BBS");
  }
}

// The index is looked at once per batch: an index that goes away while a
// batch is made still answers for the batch; from the next batch on its
// loss turns tracking off for the rest of the run.
TEST(TrackMessage, MissingIndexTurnsTrackingOffFromTheNextBatch) {
  Bed b;
  b.WriteMsg(3, "Cy Unlisted", "Bob Dest", "One", {2, 250, 99, 0},
             {2, 250, 101, 0}, kMsgPrivate);
  b.WriteMsg(4, "Cy Unlisted", "Bob Dest", "Two", {2, 250, 99, 0},
             {2, 250, 101, 0}, kMsgPrivate);
  b.WriteMsg(5, "Cy Unlisted", "Bob Dest", "Three", {2, 250, 99, 0},
             {2, 250, 101, 0}, kMsgPrivate);
  b.WriteMsg(6, "Cy Unlisted", "Bob Dest", "Four", {2, 250, 99, 0},
             {2, 250, 101, 0}, kMsgPrivate);
  {
    CommitBatch batch(b.ctx);
    StepMessage(b.ctx, batch, PassStep::kTrack, 3);
    // The index goes away during the run.
    b.fs.Remove(b.t / "nodelist/NODELIST.PLD");
    StepMessage(b.ctx, batch, PassStep::kTrack, 4);
    batch.Commit();
    StepMessage(b.ctx, batch, PassStep::kTrack, 5);
    StepMessage(b.ctx, batch, PassStep::kTrack, 6);
    batch.Finish();
  }
  const char* kMissing =
      "Nodelist file missing... Please compile! Aborting /TRACK!";
  Lines log = b.Log();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(Lines(log.end() - 2, log.end()),
            (Lines{":  Tracking 5.msg", std::string("! ") + kMissing}));
  EXPECT_EQ(b.reporter.status.back(), std::string(" ") + kMissing);
  EXPECT_FALSE(b.ctx.options.Track);
  EXPECT_EQ(b.Names("bad"), (Lines{"1.msg", "2.msg"}));
  EXPECT_EQ(b.Names("netmail"),
            (Lines{"5.msg", "6.msg", "7.msg", "8.msg", "9.msg", "10.msg",
                   "11.msg"}));
}

TEST(TrackMessage, MissingIndexStillPacksTheMessageInHand) {
  Bed b;
  b.ctx.options.Pack = true;
  b.fs.Remove(b.t / "nodelist/NODELIST.PLD");
  b.WriteMsg(4, "Cy Unlisted", "Bob Dest", "One", {2, 250, 99, 0},
             {2, 250, 101, 0}, kMsgPrivate | kMsgKillSent);
  // The failed lookup switches tracking off but does not end the call: the same message goes on to
  // packing, although its sender is in no index.
  b.Track(4);
  EXPECT_EQ(b.Names("netmail"), Lines{"7.msg"});
  EXPECT_EQ(b.Outbound(), Lines{"00fa0065.hut"});
}

TEST(TrackMessage, HeadlessRunCreatesAMissingBadFolder) {
  Bed b;
  // The folder is still empty, so this plain remove works. TrackMessage has to offer to create it
  // before StripMessage runs, which makes no copy unless the folder exists.
  std::filesystem::remove(b.t / "bad");
  std::string original = b.WriteMsg(3, "Al Sender", "Bob Dest", "Hi",
                                    {2, 250, 99, 0}, {2, 250, 101, 0}, 0);
  b.Track(3);
  EXPECT_TRUE(b.reporter.Logged(
      '!', b.t / "bad/" +
               " Not Exist! Create? (Y/n) : no terminal, took the default "
               "answer Y and created it"))
      << ::testing::PrintToString(b.Log());
  EXPECT_EQ(b.t.Read("bad/1.msg"), original);
  EXPECT_EQ(b.Names("netmail"), (Lines{"7.msg", "8.msg", "9.msg"}));
}

// A bad/sent folder that cannot be made holds the message unbounced, and
// packing does not send it on to its unlisted peer.
TEST(TrackMessage, BadFolderThatCannotBeMadeHoldsTheMessage) {
  const struct {
    const char* what;
    FtnAddress orig, dest;
  } kCases[] = {{"sender unlisted", {2, 250, 99, 0}, {2, 250, 101, 0}},
                {"destination unlisted", {2, 250, 7, 0}, {1, 1, 999, 0}}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Bed b;
    b.ctx.options.Pack = true;
    b.t.Write("afile", "in the way");
    b.ctx.setup.BadNetmailDir = b.t / "afile/bad/";
    // Kill/sent: packing would send it on and delete it.
    std::string original = b.WriteMsg(3, "Al Sender", "Bob Dest", "Hi",
                                      c.orig, c.dest,
                                      kMsgPrivate | kMsgKillSent);
    b.Track(3);
    EXPECT_EQ(b.t.Read("netmail/3.msg"), original);
    EXPECT_EQ(b.Names("netmail"), (Lines{"3.msg", "7.msg"}));
    EXPECT_EQ(b.Outbound(), Lines{});
    EXPECT_TRUE(b.reporter.Logged('!', "Cannot copy 3.msg into " +
                                           b.t / "afile/bad/" +
                                           ", it stays in NetMail"))
        << ::testing::PrintToString(b.Log());
  }
}

// A bounce whose files cannot be written (the bad/sent folder, which takes
// the message by a copy, is full; NetmailDir, which takes the bounce and
// the notice, is full) fails the commit before the message leaves: what
// the batch wrote is taken back, the message stays unbounced, and the next
// run bounces it once.
TEST(TrackMessage, BounceThatCannotBeWrittenIsTakenBack) {
  for (const char* full : {"bad/", "netmail/"}) {
    SCOPED_TRACE(full);
    Bed b;
    b.ctx.options.Pack = true;
    std::string original = b.WriteMsg(3, "Al Sender", "Bob Dest", "Hi",
                                      {2, 250, 99, 0}, {2, 250, 101, 0},
                                      kMsgPrivate | kMsgKillSent);
    b.fs.full_under = b.t / full;
    try {
      b.Track(3);
      ADD_FAILURE() << "no run-time failure";
    } catch (const RunError& e) {
      EXPECT_EQ(e.dos_error, kDiskWriteError);
    }
    EXPECT_EQ(b.t.Read("netmail/3.msg"), original);
    EXPECT_EQ(b.Names("netmail"), (Lines{"3.msg", "7.msg"}));
    EXPECT_EQ(b.Names("bad"), Lines{});
    EXPECT_EQ(b.Outbound(), Lines{});
    b.fs.full_under.clear();
    EXPECT_TRUE(b.SettleAsNextRun());
    b.Track(3);
    EXPECT_EQ(b.Names("netmail"), (Lines{"7.msg", "8.msg", "9.msg"}));
    EXPECT_EQ(b.Names("bad"), Lines{"1.msg"});
    EXPECT_EQ(b.t.Read("bad/1.msg"), original);
    EXPECT_EQ(b.Outbound(), Lines{});
    EXPECT_FALSE(b.StrayFileLeft());
  }
}

// With no bad/sent directory configured ("/") the bad copy would have been
// written into the root of the disk.
TEST(TrackMessage, NoBadDirectoryHoldsTheMessage) {
  Bed b;
  b.ctx.options.Pack = true;
  // Counts as no directory at all. StripMessage gives up before it writes a bounce text or a
  // journal, and the message is not packed either.
  b.ctx.setup.BadNetmailDir = "/";
  std::string original = b.WriteMsg(3, "Al Sender", "Bob Dest", "Hi",
                                    {2, 250, 99, 0}, {2, 250, 101, 0},
                                    kMsgPrivate);
  b.Track(3);
  EXPECT_EQ(b.t.Read("netmail/3.msg"), original);
  EXPECT_EQ(b.Outbound(), Lines{});
  EXPECT_TRUE(b.reporter.Logged(
      '!', "No BadNetmail directory configured, 3.msg stays in NetMail"))
      << ::testing::PrintToString(b.Log());
}

// A run that fails (or is stopped) once the bounce and the notice are on
// the disk but before the bounced message has left: the next run finishes
// its leaving, so that the message is bounced once.
TEST(TrackMessage, BounceStoppedBeforeTheMessageLeftIsWrittenOnce) {
  Bed b;
  std::string original = b.WriteMsg(3, "Al Sender", "Bob Dest", "Hi",
                                    {2, 250, 99, 0}, {2, 250, 101, 0}, 0);
  b.fs.keep_under = b.t / "netmail/";
  EXPECT_THROW(b.Track(3), RunError);
  b.fs.keep_under.clear();
  EXPECT_TRUE(b.SettleAsNextRun());
  b.Track(3);
  int bounces = 0;
  for (const auto& name : b.Names("netmail"))
    if (name != "7.msg") {
      Msg m = ParseMsg(b.t.Read("netmail/" + name));
      EXPECT_EQ(m.header.Subject, "Msg Bounced on Lark BBS") << name;
      ++bounces;
    }
  EXPECT_EQ(bounces, 2);  // the bounce and the operator's notice
  EXPECT_EQ(b.Names("bad"), Lines{"1.msg"});
  EXPECT_EQ(b.t.Read("bad/1.msg"), original);
  EXPECT_FALSE(b.StrayFileLeft());
}

TEST(TrackMessage, EmptyIntlDoesNothing) {
  Bed b;
  b.ctx.options.Pack = true;
  b.WriteMsg(3, "Al Sender", "Bob Dest", "Hi", {2, 250, 99, 0},
             {2, 250, 101, 0}, 0);
  {
    CommitBatch batch(b.ctx);
    MessageFile file;
    int error = 0;
    ASSERT_EQ(ReadMessageFile(b.fs, b.ctx.setup.NetmailDir, "3.msg", &file,
                              &error),
              ReadOutcome::kRead);
    StoredMessage msg(b.fs);
    msg.LoadFile(file, 3);
    MsgInfo info = ReadMsgInfo(msg, 2);
    info.Intl.clear();
    MessageCommit commit;
    commit.path = file.path();
    commit.entry = file.entry;
    TrackMessage(b.ctx, batch, msg, commit, info);
    EXPECT_FALSE(commit.Leaves());
    EXPECT_TRUE(commit.files.empty());
    EXPECT_EQ(commit.node, nullptr);
    batch.Finish();
  }
  EXPECT_EQ(b.Log(), Lines{});
  EXPECT_EQ(b.Names("netmail"), (Lines{"3.msg", "7.msg"}));
  EXPECT_EQ(b.Outbound(), Lines{});
}

}  // namespace
}  // namespace postlark
