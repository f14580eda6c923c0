// Packets written by the packet writer, tossed by the real crashmail into
// a *.MSG netmail area: every message must arrive with its names, subject,
// addresses and whole text, and the packet password must be the one
// crashmail checks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "msgbase/control_lines.h"
#include "msgbase/msg_files.h"
#include "netmail/outbound_names.h"
#include "netmail/pack_test_support.h"
#include "netmail/packet_writer.h"
#include "platform/host_file_system.h"
#include "platform/temp_dir.h"
#include "screen/screen.h"
#include "support/bytes.h"
#include "support/text.h"

namespace postlark {
namespace {

constexpr char kCrashmail[] = "/usr/bin/crashmail";
constexpr char kVia[] =
    "\x01Via Postlark 1.05+ on 2:250/7.0 05 Mar 26 14:02:09";

// A message as crashmail stored it.
struct Tossed {
  std::string from, to, subject, date;
  uint16_t orig_net, orig_node, dest_net, dest_node;
  std::string text;                // the bytes up to the NUL
  std::vector<std::string> lines;  // text lines, CR-ended
  MsgInfo info;                    // as the scan pass reads the message
};

std::string Field(std::string_view b, size_t at, size_t size) {
  std::string_view f = b.substr(at, size);
  return std::string(f.substr(0, f.find('\0')));
}

Tossed ReadTossed(std::string_view b) {
  Tossed m;
  m.from = Field(b, 0, 36);
  m.to = Field(b, 36, 36);
  m.subject = Field(b, 72, 72);
  m.date = Field(b, 144, 20);
  m.dest_node = GetU16Le(b, 166);
  m.orig_node = GetU16Le(b, 168);
  m.orig_net = GetU16Le(b, 172);
  m.dest_net = GetU16Le(b, 174);
  std::string text = Field(b, 190, std::string_view::npos);
  m.text = text;
  size_t start = 0;
  while (start < text.size()) {
    size_t cr = text.find('\r', start);
    if (cr == std::string::npos) cr = text.size();
    m.lines.push_back(text.substr(start, cr - start));
    start = cr + 1;
  }
  return m;
}

// "" when `got` equals `want`, else where they first differ, with a few
// bytes of each around it (a whole megabyte would bury the point).
std::string FirstDifference(const std::string& got, const std::string& want) {
  if (got == want) return "";
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  size_t from = at < 20 ? 0 : at - 20;
  return "sizes " + std::to_string(got.size()) + " and " +
         std::to_string(want.size()) + ", first difference at " +
         std::to_string(at) + ": got \"" + got.substr(from, 60) +
         "\", want \"" + want.substr(from, 60) + "\"";
}

class CrashmailToss : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(kCrashmail))
      GTEST_SKIP() << "crashmail is not installed";
    for (const char* d : {"in", "cmout", "tmp", "netmail", "bad", "out"})
      t_.MakeDir(d);
    ctx_.StartDir = t_.path() + "/";
    setup_.ViaText = "Via Postlark 1.05";
    setup_.Addresses[0] = "2:250/7.0";
  }

  // Packs one message the way packing does: names the outbound packet of
  // `target` and commits the message with its stored text, lines ended by
  // CR and its own date, written the evening before.
  std::string Pack(PacketMessage m, const std::vector<std::string>& body,
                   std::string_view password) {
    std::string text;
    for (const auto& line : body) text += line + "\r";
    m.date = std::string("04 Mar 26  21:30:00\0", 20);
    OutboundPaths paths =
        OutboundNames(fs_, t_ / "out/", 2, m.target, false, false, false);
    CommitPacketMessage(ctx_, paths, password, now_, 0, m, text);
    // What crashmail stores: the identification line, the text as it was,
    // the Via line with its CR.
    wanted_[m.subject] = {
        m, "\x01TID: Postlark 1.05\r" + text + kVia + "\r"};
    return paths.packet;
  }

  // Hands a packet to crashmail's inbound as the mailer would: the packet
  // leaves the outbound.
  void Deliver(const std::string& packet, const std::string& name) {
    std::filesystem::rename(packet, t_ / ("in/" + name));
  }

  std::string Toss() {
    std::string d = t_.path();
    t_.Write("cm.prefs",
             "SYSOP \"Test Sysop\"\n"
             "LOGFILE \"" +
                 d +
                 "/crashmail.log\"\n"
                 "LOGLEVEL 6\n"
                 "DUPEFILE \"" +
                 d +
                 "/dupes\" 200\n"
                 "DUPEMODE IGNORE\n"
                 "DEFAULTZONE 2\n"
                 "INBOUND \"" +
                 d +
                 "/in\"\n"
                 "OUTBOUND \"" +
                 d +
                 "/cmout\"\n"
                 "TEMPDIR \"" +
                 d +
                 "/tmp\"\n"
                 "CREATEPKTDIR \"" +
                 d +
                 "/tmp\"\n"
                 "PACKETDIR \"" +
                 d +
                 "/cmout\"\n"
                 "STATSFILE \"" +
                 d +
                 "/stats\"\n"
                 "NOROUTE\n"
                 "AKA 2:250/101.0\n"
                 "DOMAIN \"FidoNet\"\n"
                 "NODE 2:250/7.0 \"\" \"SECRET\"\n"
                 "NETMAIL \"NETMAIL\" 2:250/101.0 MSG \"" +
                 d +
                 "/netmail\"\n"
                 "AREA \"BAD\" 2:250/101.0 MSG \"" +
                 d + "/bad\"\n");
    std::string cmd = "cd '" + d + "' && " + kCrashmail + " SETTINGS '" + d +
                      "/cm.prefs' TOSS >'" + d + "/toss.out' 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << t_.Read("toss.out");
    return t_.Read("crashmail.log");
  }

  std::map<std::string, Tossed> TossedBySubject() {
    std::map<std::string, Tossed> out;
    for (const auto& e : fs_.Find(t_ / "netmail/*.msg", 0)) {
      Tossed m = ReadTossed(t_.Read("netmail/" + e.name));
      m.info = ReadMsgInfo(fs_, MsgNumberOfName(e.name).value_or(0),
                           t_ / "netmail/");
      out[m.subject] = m;
    }
    return out;
  }

  TempDir t_;
  HostFileSystem fs_;
  LocalTime now_{2026, 3, 5, 14, 2, 9, 0};
  FixedClock clock_{now_};
  RecordingReporter reporter_;
  HeadlessBackend backend_;
  Screen screen_{backend_};
  NetmailContext ctx_{fs_, clock_, reporter_, screen_};
  SetupRecord& setup_ = ctx_.setup;
  std::map<std::string, std::pair<PacketMessage, std::string>> wanted_;
};

TEST_F(CrashmailToss, EveryMessageArrivesWhole) {
  const FtnAddress node7{2, 250, 7, 0}, point73{2, 250, 7, 3};
  const FtnAddress node101{2, 250, 101, 0}, point1015{2, 250, 101, 5};
  // Each packet goes to the inbound as soon as its messages are in, as a
  // mailer would send it; the next message for that node starts a new one.
  Pack({"Sysop Seven", "Joe User", "First", node7, node101, node101},
       {"\x01INTL 2:250/101 2:250/7", "\x01MSGID: 2:250/7 12345678",
        "Hello Joe,", "", "this is the first message."},
       "SECRET");
  Deliver(Pack({"Sysop Seven", "Ann User", "Second", node7, node101, node101},
               {"\x01INTL 2:250/101 2:250/7", "Second one, same packet."},
               "SECRET"),
          "0000a001.pkt");
  std::string to_point = Pack(
      {"Sysop Seven", "Point Five", "To a point", node7, point1015, point1015},
      {"\x01INTL 2:250/101 2:250/7", "\x01TOPT 5", "For the point."}, "SECRET");
  EXPECT_EQ(to_point, t_ / "out/00fa0065.pnt/00000005.hut");
  Deliver(to_point, "0000a002.pkt");
  std::vector<std::string> long_body = {"\x01INTL 2:250/101 2:250/7",
                                        "\x01"
                                        "FMPT 3"};
  for (int i = 0; i < 650; ++i)
    long_body.push_back("Line " + NumberText(i) + " " +
                        std::string(64, static_cast<char>('a' + i % 26)));
  std::string from_point = Pack(
      {"Point Three", "Joe User", "From a point", point73, node101, node101},
      long_body, "SECRET");
  ASSERT_GT(std::filesystem::file_size(from_point), 40000u);
  Deliver(from_point, "0000a003.pkt");
  Deliver(Pack({"Point Three", "Joe User", "Wrong password", point73, node101,
                node101},
               {"\x01INTL 2:250/101 2:250/7",
                "\x01"
                "FMPT 3",
                "Never tossed."},
               "OTHER"),
          "0000a004.pkt");

  std::string log = Toss();
  // Every packet names the node that made it, also when its first
  // message comes from a point: crashmail checks the password for it.
  size_t at = log.find("Tossing 0000a003.pkt");
  ASSERT_NE(at, std::string::npos) << log;
  std::string line = log.substr(at, log.find('\n', at) - at);
  EXPECT_NE(line.find(" from 2:250/7.0 (05-Mar-26 14:02:09) / pw, 4d"),
            std::string::npos)
      << line;
  EXPECT_NE(log.find("Wrong password"), std::string::npos) << log;
  EXPECT_TRUE(fs_.Exists(t_ / "in/0000a004.pkt.bad"));

  EXPECT_EQ(fs_.Find(t_ / "netmail/*.msg", 0).size(), 4u);
  auto tossed = TossedBySubject();
  EXPECT_EQ(tossed.count("Wrong password"), 0u);
  for (const auto& [subject, wanted] : wanted_) {
    if (subject == "Wrong password") continue;
    SCOPED_TRACE(subject);
    ASSERT_EQ(tossed.count(subject), 1u);
    const Tossed& got = tossed[subject];
    const PacketMessage& m = wanted.first;
    EXPECT_EQ(got.from, m.from_name);
    EXPECT_EQ(got.to, m.to_name);
    EXPECT_EQ(got.orig_net, m.origin.net);
    EXPECT_EQ(got.orig_node, m.origin.node);
    EXPECT_EQ(got.dest_net, m.destination.net);
    EXPECT_EQ(got.dest_node, m.destination.node);
    EXPECT_EQ(got.date, "04 Mar 26  21:30:00");
    // The Via line ran into the text's end without a CR: the scan pass
    // of a system that tossed it back in did not see this system's Via.
    EXPECT_EQ(FirstDifference(got.text, wanted.second), "");
    EXPECT_EQ(got.info.OurVia, kVia);
  }
  auto has_line = [&](const std::string& subject, const std::string& line) {
    const auto& lines = tossed[subject].lines;
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  EXPECT_TRUE(has_line("To a point", "\x01TOPT 5"));
  EXPECT_TRUE(has_line("From a point",
                       "\x01"
                       "FMPT 3"));
  EXPECT_TRUE(has_line("First", "\x01INTL 2:250/101 2:250/7"));
  EXPECT_EQ(tossed["From a point"].lines.size(), 650u + 4u);
}

}  // namespace
}  // namespace postlark
