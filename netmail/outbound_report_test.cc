#include "netmail/outbound_report.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "netmail/outbound_report_text.h"
#include "platform/host.h"
#include "platform/host_file_system.h"
#include "platform/run_error.h"
#include "platform/temp_dir.h"
#include "support/text.h"

namespace postlark {
namespace {

// A file system that removes each file named in `vanish` just before it
// is opened, as the mailer removes what it has sent, refuses to open the
// files named in `refuse`, and keeps every call that would change the
// disk.
class WatchedFileSystem : public FileSystemWrapper {
 public:
  WatchedFileSystem(FileSystem& inner, std::vector<std::string> vanish)
      : FileSystemWrapper(inner), vanish_(std::move(vanish)) {}

  std::unique_ptr<FileHandle> Open(std::string_view path, OpenMode mode,
                                   unsigned perms) override {
    if (mode != OpenMode::kRead) changes.push_back("open " + Text(path));
    for (const auto& name : vanish_)
      if (BaseName(path) == name) inner().Remove(path);
    for (const auto& name : refuse)
      if (BaseName(path) == name) throw RunError(kAccessDenied, Text(path));
    return inner().Open(path, mode, perms);
  }
  void Remove(std::string_view path) override {
    changes.push_back("remove " + Text(path));
  }
  void Rename(std::string_view from, std::string_view) override {
    changes.push_back("rename " + Text(from));
  }
  RenameResult RenameIfFree(std::string_view from, std::string_view,
                            int*) override {
    changes.push_back("rename " + Text(from));
    return RenameResult::kFailed;
  }
  bool MakeDirectory(std::string_view path) override {
    changes.push_back("mkdir " + Text(path));
    return false;
  }
  void SetMode(std::string_view path, unsigned) override {
    changes.push_back("chmod " + Text(path));
  }
  LinkResult Link(std::string_view from, std::string_view) override {
    changes.push_back("link " + Text(from));
    return LinkResult::kUnsupported;
  }

  std::vector<std::string> changes;
  // Names whose open is refused as access denied (another user's file).
  std::vector<std::string> refuse;

 protected:
  LinkResult CreateNamed(std::string_view path, std::string_view, bool,
                         unsigned) override {
    changes.push_back("create " + Text(path));
    return LinkResult::kUnsupported;
  }

 private:
  static std::string Text(std::string_view s) { return std::string(s); }
  std::vector<std::string> vanish_;
};

class OutboundReportTest : public ::testing::Test {
 protected:
  OutboundReportTest() : clock_({2026, 3, 5, 14, 2, 9, 0}) {}

  // A file of `size` bytes changed `age` seconds before now.
  std::string Aged(const std::string& name, int64_t age, size_t size) {
    return AgedText(name, age, std::string(size, 'x'));
  }
  std::string AgedText(const std::string& name, int64_t age,
                       const std::string& data) {
    std::string path = t_.Write(name, data);
    t_.SetTime(name, static_cast<long>(clock_.NowSeconds() - age));
    return path;
  }
  // `text` with each "@" standing for the temporary folder.
  std::string WithRoot(std::string text) const {
    std::string out;
    for (char c : text) out += c == '@' ? t_.path() : std::string(1, c);
    return out;
  }

  TempDir t_;
  HostFileSystem host_;
  FixedClock clock_;
};

constexpr int64_t kMinute = 60, kHour = 3600, kDay = 86400;

// Every kind of file the outbound holds, in the root, a point folder and a
// zone folder; one flow file vanishes between the listing and its reading.
TEST_F(OutboundReportTest, EveryKindOfFileInBothForms) {
  t_.MakeDir("files");
  Aged("files/report.txt", 2 * kDay, 300);
  // 2:250/101: crash mail, a request, a line whose file is gone, a sent
  // line, a short line, orphans, the flag of a live mailer.
  Aged("out/00fa0065.cut", 9 * kDay + kHour, 120);
  AgedText("out/00fa0065.clo", kHour,
           WithRoot("^@/files/report.txt\r\n@/files/gone.zip\r\n"
                    "~@/files/sent.zip\r\n\r\nab\r\n"));
  Aged("out/00fa0065.mo0", 20 * kDay, 500);
  Aged("out/00fa0065.pkt", kDay, 80);
  Aged("out/00fa0065.txt", kDay, 7);
  Aged("out/00fa0065.req", kHour, 24);
  const std::string pid = NumberText(CurrentProcessId());
  t_.Write("out/00fa0065.bsy", pid + " binkd\n");
  // Its point 7, hold mail.
  Aged("out/00fa0065.pnt/00000007.hut", 5 * kMinute + 30, 90);
  Aged("out/00fa0065.pnt/00000007.we2", kMinute, 40);
  t_.Write("out/00fa0065.pnt/00000007.hlo",
           WithRoot("#@/out/00fa0065.pnt/00000007.we2\r\n"));
  // 2:250/102: immediate mail, an empty packet (no mail: its 30 days do
  // not count), a flow file that is a link, the flag of a run that has
  // ended.
  Aged("out/00fa0066.iut", kHour + 20 * kMinute, 60);
  Aged("out/00fa0066.out", 30 * kDay, 0);
  t_.Write("files/elsewhere.dlo", WithRoot("^@/files/report.txt\r\n"));
  std::filesystem::create_symlink(t_ / "files/elsewhere.dlo",
                                  t_ / "out/00fa0066.dlo");
  t_.Write("out/00fa0066.bsy", "2147483647 postlark\n");
  // 2:250/103: a bundle listed from a normal flow file; the hold flow
  // file goes while the report is made.
  Aged("out/00fa0067.hut", 3 * kDay, 200);
  Aged("out/0000fff1.tu1", 2 * kDay, 700);
  t_.Write("out/00fa0067.flo", WithRoot("^@/out/0000fff1.tu1\r\n"));
  t_.Write("out/00fa0067.hlo", WithRoot("^@/out/0000fff1.tu1\r\n"));
  Aged("out/00fa0067.mo1", kDay, 9);
  // 2:250/104: a request alone; 2:250/105: a flow file alone, and it goes.
  Aged("out/00fa0068.req", kDay, 10);
  t_.Write("out/00fa0069.hlo", "");
  // Zone 1: direct mail long waiting. Zone 3: a folder that is a link.
  Aged("out.001/00010002.DUT", 8 * kDay, 150);
  t_.MakeDir("elsewhere");
  t_.Write("elsewhere/00010002.cut", "x");
  std::filesystem::create_symlink(t_ / "elsewhere", t_ / "out.003");

  WatchedFileSystem fs(host_, {"00fa0067.hlo", "00fa0069.hlo"});
  OutboundReport report = ReadOutboundReport(fs, t_ / "out/", 2);
  EXPECT_TRUE(fs.changes.empty()) << fs.changes[0];
  EXPECT_FALSE(std::filesystem::exists(t_ / "out/00fa0067.hlo"));
  EXPECT_FALSE(std::filesystem::exists(t_ / "out/00fa0069.hlo"));
  EXPECT_EQ(report.notes,
            std::vector<std::string>{WithRoot("@/out.003 is a symbolic link, "
                                              "not read")});

  const std::time_t now = clock_.NowSeconds();
  EXPECT_EQ(OutboundReportText(report, clock_.Now(), now, 7),
            WithRoot("Outbound @/out, main zone 2, 2026-03-05 14:02:09\n"
                     "Nodes with files waiting: 6; not collecting (mail "
                     "waiting over 7 days): 2\n"
                     "\n"
                     "1:1/2 (out.001)  NOT COLLECTING\n"
                     "  mail        150 bytes, oldest 8d 0h\n"
                     "  direct      packet 150 bytes\n"
                     "\n"
                     "2:250/101 (out)  NOT COLLECTING\n"
                     "  mail        420 bytes, oldest 9d 1h\n"
                     "  crash       packet 120 bytes; flow file: 1 file, "
                     "300 bytes\n"
                     "  request     00fa0065.req, 24 bytes\n"
                     "  missing     00fa0065.clo: @/files/gone.zip\n"
                     "  orphan      00fa0065.mo0, 500 bytes\n"
                     "  orphan      00fa0065.pkt, 80 bytes\n"
                     "  busy        00fa0065.bsy: process " +
                     pid +
                     " binkd, running\n"
                     "\n"
                     "2:250/101.7 (out/00fa0065.pnt)\n"
                     "  mail        130 bytes, oldest 5m\n"
                     "  hold        packet 90 bytes; flow file: 1 file, "
                     "40 bytes\n"
                     "\n"
                     "2:250/102 (out)\n"
                     "  mail        60 bytes, oldest 1h 20m\n"
                     "  immediate   packet 60 bytes\n"
                     "  normal      packet empty\n"
                     "  not plain   00fa0066.dlo: a symbolic link, not "
                     "read\n"
                     "  busy        00fa0066.bsy: process 2147483647 "
                     "postlark, not running\n"
                     "\n"
                     "2:250/103 (out)\n"
                     "  mail        900 bytes, oldest 3d 0h\n"
                     "  normal      flow file: 1 file, 700 bytes\n"
                     "  hold        packet 200 bytes\n"
                     "  orphan      00fa0067.mo1, 9 bytes\n"
                     "\n"
                     "2:250/104 (out)\n"
                     "  mail        none\n"
                     "  request     00fa0068.req, 10 bytes\n"));

  const std::string kHeader =
      "address\tfolder\toldest_age\tnot_collecting\tmail_bytes\t"
      "crash_packet_bytes\tcrash_files\tcrash_file_bytes\t"
      "immediate_packet_bytes\timmediate_files\timmediate_file_bytes\t"
      "direct_packet_bytes\tdirect_files\tdirect_file_bytes\t"
      "normal_packet_bytes\tnormal_files\tnormal_file_bytes\t"
      "hold_packet_bytes\thold_files\thold_file_bytes\t"
      "requests\trequest_bytes\tmissing\torphans\torphan_bytes\t"
      "empty_packets\tnot_plain\tunreadable\tbusy\tbusy_pid\tbusy_program\n";
  // Fields after the folder, flavour by flavour (packet, files, bytes).
  EXPECT_EQ(
      OutboundReportMachine(report, now, 7),
      kHeader + WithRoot("1:1/2.0\t@/out.001\t691200\t1\t150\t"
                         "-\t-\t-\t-\t-\t-\t150\t-\t-\t-\t-\t-\t-\t-\t-\t"
                         "0\t0\t0\t0\t0\t0\t0\t0\t-\t-\t-\n"
                         "2:250/101.0\t@/out\t781200\t1\t420\t"
                         "120\t1\t300\t-\t-\t-\t-\t-\t-\t-\t-\t-\t-\t-\t-\t"
                         "1\t24\t1\t2\t580\t0\t0\t0\talive\t" +
                         pid +
                         "\tbinkd\n"
                         "2:250/101.7\t@/out/00fa0065.pnt\t330\t0\t130\t"
                         "-\t-\t-\t-\t-\t-\t-\t-\t-\t-\t-\t-\t90\t1\t40\t"
                         "0\t0\t0\t0\t0\t0\t0\t0\t-\t-\t-\n"
                         "2:250/102.0\t@/out\t4800\t0\t60\t"
                         "-\t-\t-\t60\t-\t-\t-\t-\t-\t0\t-\t-\t-\t-\t-\t"
                         "0\t0\t0\t0\t0\t1\t1\t0\tdead\t2147483647\tpostlark\n"
                         "2:250/103.0\t@/out\t259200\t0\t900\t"
                         "-\t-\t-\t-\t-\t-\t-\t-\t-\t-\t1\t700\t200\t-\t-\t"
                         "0\t0\t0\t1\t9\t0\t0\t0\t-\t-\t-\n"
                         "2:250/104.0\t@/out\t-\t0\t0\t"
                         "-\t-\t-\t-\t-\t-\t-\t-\t-\t-\t-\t-\t-\t-\t-\t"
                         "1\t10\t0\t0\t0\t0\t0\t0\t-\t-\t-\n"));
}

// A flow file or busy flag of another user that may not be read is named,
// and the rest of the report is made.
TEST_F(OutboundReportTest, FilesTheHostRefusesAreNamed) {
  Aged("out/00fa0065.hut", kHour, 70);
  t_.Write("out/00fa0065.hlo", "^/x/00fa0065.mo0\r\n");
  t_.Write("out/00fa0065.bsy", "1 binkd\n");
  WatchedFileSystem fs(host_, {});
  fs.refuse = {"00fa0065.hlo", "00fa0065.bsy"};
  OutboundReport report = ReadOutboundReport(fs, t_ / "out", 2);
  const std::time_t now = clock_.NowSeconds();
  std::string text = OutboundReportText(report, clock_.Now(), now, 7);
  EXPECT_TRUE(
      text.ends_with("2:250/101 (out)\n"
                     "  mail        70 bytes, oldest 1h 0m\n"
                     "  hold        packet 70 bytes\n"
                     "  unreadable  00fa0065.hlo: cannot be read (error 5)\n"
                     "  busy        00fa0065.bsy: cannot be read (error 5)\n"))
      << text;
  std::string machine = OutboundReportMachine(report, now, 7);
  EXPECT_TRUE(machine.ends_with("\t0\t0\t1\tunknown\t-\t-\n")) << machine;
}

// Names and lines come from any program: a terminal escape in a flow-file
// line or a busy flag reaches neither the screen nor a script's fields.
TEST_F(OutboundReportTest, TextFromTheDiskCarriesNoControlCharacters) {
  t_.Write("out/00fa0065.hlo", "^/nowhere/\x1b]0;owned\x07.zip\r\n");
  const std::string pid = NumberText(CurrentProcessId());
  t_.Write("out/00fa0065.bsy", pid + "\tbinkd\x1b[2J\tx\n");
  OutboundReport report = ReadOutboundReport(host_, t_ / "out", 2);
  const std::time_t now = clock_.NowSeconds();
  std::string text = OutboundReportText(report, clock_.Now(), now, 7);
  EXPECT_NE(text.find("  missing     00fa0065.hlo: ^/nowhere/?]0;owned?.zip\n"
                      "  busy        00fa0065.bsy: process " +
                      pid + " binkd?[2J?x, running\n"),
            std::string::npos)
      << text;
  std::string machine = OutboundReportMachine(report, now, 7);
  EXPECT_TRUE(machine.ends_with("\talive\t" + pid + "\tbinkd?[2J?x\n"))
      << machine;
}

TEST(OutboundReportText, Ages) {
  const struct {
    int64_t seconds;
    const char* want;
  } kCases[] = {
      {0, "0m"},        {59, "0m"},       {60, "1m"},
      {3599, "59m"},    {3600, "1h 0m"},  {86399, "23h 59m"},
      {86400, "1d 0h"}, {90061, "1d 1h"}, {400 * 86400, "400d 0h"},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(AgeText(c.seconds), c.want) << c.seconds;
}

// Mail counts as not collected only once it has waited longer than the
// days given; a node without mail, or whose mail is dated after now (a
// clock set back), is collecting.
TEST(OutboundReportText, NotCollectingOnlyPastTheDays) {
  const std::time_t now = 1772715729;
  const struct {
    std::optional<int64_t> age;  // nullopt: no mail
    int days;
    bool want;
  } kCases[] = {
      {7 * kDay, 7, false}, {7 * kDay + 1, 7, true}, {0, 0, false},
      {1, 0, true},         {-100, 0, false},        {std::nullopt, 0, false},
  };
  for (const auto& c : kCases) {
    NodeReport n;
    if (c.age) n.oldest = now - *c.age;
    EXPECT_EQ(n.NotCollecting(now, c.days), c.want)
        << (c.age ? *c.age : -1) << " seconds, " << c.days << " days";
  }
}

}  // namespace
}  // namespace postlark
