#include "run/author_report.h"

#include <gtest/gtest.h>

#include "msgbase/address.h"
#include "msgbase/msg_header.h"
#include "msgbase/msgid_serials.h"
#include "platform/host_file_system.h"
#include "platform/refusing_file_system.h"
#include "platform/run_error.h"
#include "platform/temp_dir.h"
#include "support/text.h"

namespace postlark {
namespace {

using Lines = std::vector<std::string>;

struct Msg {
  MsgHeader header;
  Lines lines;  // the text up to its NUL, split at CR
};

// Passes every call on, and keeps the paths of every file it was asked
// to create, write, rename or link: the bodies are composed in memory, so
// that nothing but the message itself (and the first-run marker) is
// written.
class WritesFileSystem : public FileSystemWrapper {
 public:
  using FileSystemWrapper::FileSystemWrapper;
  std::unique_ptr<FileHandle> Open(std::string_view path, OpenMode mode,
                                   unsigned perms = kFileModeShared) override {
    if (mode != OpenMode::kRead) written.push_back(HostPath(path));
    return FileSystemWrapper::Open(path, mode, perms);
  }
  void Rename(std::string_view from, std::string_view to) override {
    written.push_back(HostPath(to));
    FileSystemWrapper::Rename(from, to);
  }
  RenameResult RenameIfFree(std::string_view from, std::string_view to,
                            int* error = nullptr) override {
    written.push_back(HostPath(to));
    return FileSystemWrapper::RenameIfFree(from, to, error);
  }
  LinkResult Link(std::string_view from, std::string_view to) override {
    written.push_back(HostPath(to));
    return FileSystemWrapper::Link(from, to);
  }
  std::vector<std::string> written;

 protected:
  LinkResult CreateNamed(std::string_view path, std::string_view data,
                         bool durable, unsigned perms) override {
    written.push_back(HostPath(path));
    return FileSystemWrapper::CreateNamed(path, data, durable, perms);
  }
};

// A working directory with a netmail folder and a run context on it.
struct Bed {
  Bed() : fs(host), screen(backend), ctx(fs, clock, reporter, screen) {
    t.MakeDir("netmail");
    ctx.StartDir = t.path() + "/";
    ctx.setup.NetmailDir = t / "netmail/";
    ctx.setup.SysopName = "Joe Sysop";
    ctx.setup.SystemName = "Lark BBS";
  }

  // Names come in the order Find gives them, which the test with two messages relies on.
  std::vector<std::string> Netmail() {
    std::vector<std::string> out;
    for (const auto& e : fs.Find(t / "netmail/*.*", kAttrAny))
      out.push_back(e.name);
    return out;
  }
  Msg Read(const std::string& name) {
    std::string bytes = t.Read("netmail/" + name);
    Msg m;
    m.header = DecodeMsgHeader(bytes);
    // substr throws when the file is shorter than a header, so a missing message cannot pass for
    // an empty one.
    std::string text = bytes.substr(kMsgHeaderSize);
    text = text.substr(0, text.find('\0'));
    // A CR ends a line rather than separating two: "a\r\rb\r" gives "a", "" and "b", with no empty
    // line at the end. A last line without a CR is still kept.
    for (size_t start = 0; start < text.size();) {
      size_t cr = text.find('\r', start);
      if (cr == std::string::npos) cr = text.size();
      m.lines.push_back(text.substr(start, cr - start));
      start = cr + 1;
    }
    return m;
  }

  // The files written outside the netmail folder, besides the MSGID
  // serials' state (and the temporary name it is written under).
  Lines WrittenOutside() const {
    Lines out;
    const std::string ids = kMsgIdFileName;
    for (const auto& path : fs.written) {
      std::string name = BaseName(path);
      if (DirName(path) == t / "netmail" || name == ids ||
          name.starts_with("." + ids + "."))
        continue;
      out.push_back(path);
    }
    return out;
  }

  TempDir t;
  RefusingFileSystem host;
  WritesFileSystem fs;
  FixedClock clock{LocalTime{1997, 1, 3, 12, 0, 0, 0}};
  RecordingReporter reporter;
  ScriptedBackend backend;
  Screen screen;
  RunContext ctx;
};

// The lines of a composed message between its note line and its tear line.
Lines BodyOf(const Msg& m) {
  Lines out;
  bool in_body = false;
  for (const auto& l : m.lines) {
    // The tear line is tested before the push and the note line after it, so neither ends up in
    // the result.
    if (l == "--- Postlark 1.05+") break;
    if (in_body) out.push_back(l);
    if (l.starts_with("\x01NOTE")) in_body = true;
  }
  return out;
}

// The address lines a message to `dest` from `orig` opens with.
Lines AddressLines(const FtnAddress& dest, const FtnAddress& orig) {
  Lines out;
  // A point of 0 gets no line. To 3:332/504.14 from 3:711/809.2 the lines are TOPT 14, FMPT 2,
  // then INTL.
  if (dest.point) out.push_back("\x01TOPT " + NumberText(dest.point));
  // The literal is split because F is a hex digit: unsplit, the escape would read as \x01F.
  if (orig.point) out.push_back("\x01" "FMPT " + NumberText(orig.point));
  out.push_back("\x01INTL " + FormatAddress(dest) + " " + FormatAddress(orig));
  return out;
}

// Checks the message `m` to the author: its header, address lines and
// MSGID origin text, for the own address slot `slot_text`.
void ExpectToAuthor(const Msg& m, const SetupRecord& setup,
                    const std::string& slot_text, const char* subject) {
  // The expected destination comes from the same function the report uses, so this checks that the
  // message follows the choice; the ZoneGroups test checks the choice itself. A failed ASSERT
  // leaves only this helper, and the calling test goes on.
  auto target = SelectAuthorTarget(setup);
  ASSERT_TRUE(target);
  FtnAddress orig = ParseFullAddress(slot_text);
  EXPECT_EQ(m.header.From, "Postlark");
  EXPECT_EQ(m.header.To, "wren taskel");
  EXPECT_EQ(m.header.Subject, subject);
  EXPECT_EQ(m.header.OrigNet, orig.net);
  EXPECT_EQ(m.header.OrigNode, orig.node);
  EXPECT_EQ(m.header.DestNet, target->destination.net);
  EXPECT_EQ(m.header.DestNode, target->destination.node);
  EXPECT_EQ(m.header.Attribute, kMsgPrivate | kMsgLocal);
  Lines want = AddressLines(target->destination, orig);
  // Keeps the index want.size() + 1 below in range. MSGID is expected there, one line past the
  // address lines; the line between them is not checked.
  ASSERT_GT(m.lines.size(), want.size() + 1);
  EXPECT_EQ(Lines(m.lines.begin(), m.lines.begin() + want.size()), want);
  EXPECT_TRUE(m.lines[want.size() + 1].starts_with("\x01MSGID: " + slot_text +
                                                   " "))
      << m.lines[want.size() + 1];
}

TEST(FirstRunNotice, WrittenOnceWithTheMarker) {
  Bed b;
  b.ctx.setup.Addresses[0] = "2:250/101.0";
  WriteFirstRunNotice(b.ctx);
  EXPECT_EQ(b.t.Read("postlark.dat"),
            "\x2D\x2D\x22\x40\x23\x5B\x20\x23\xF8\x87\x0D\x0A");
  ASSERT_EQ(b.Netmail(), Lines{"2.msg"});
  Msg m = b.Read("2.msg");
  ExpectToAuthor(m, b.ctx.setup, "2:250/101.0", "Thx him...");
  EXPECT_EQ(SelectAuthorTarget(b.ctx.setup)->destination.zone, 2);
  EXPECT_EQ(BodyOf(m), (Lines{"hi wren!", "\xFF",
                              "here Joe Sysop of Lark BBS is using me! :-)",
                              "\xFF", "Send him a netmail to thanx!", "\xFF",
                              "Regards", "    POSTLARK 1.05"}));
  EXPECT_EQ(b.WrittenOutside(), Lines{b.t / "postlark.dat"});
  EXPECT_EQ(b.reporter.status, Lines{" Writing a MSG to wren taskel"});
  EXPECT_EQ(b.reporter.log,
            (std::vector<LoggedLine>{{'#', " Writing a MSG to wren taskel"}}));

  // The second run finds the marker and writes nothing.
  b.reporter.log.clear();
  b.reporter.status.clear();
  WriteFirstRunNotice(b.ctx);
  EXPECT_EQ(b.Netmail(), Lines{"2.msg"});
  EXPECT_TRUE(b.reporter.log.empty());
  EXPECT_TRUE(b.reporter.status.empty());

  // Without the marker it is a first run again.
  b.fs.Remove(b.t / "postlark.dat");
  WriteFirstRunNotice(b.ctx);
  EXPECT_EQ(b.Netmail(), (Lines{"2.msg", "3.msg"}));
  EXPECT_EQ(b.t.Read("postlark.dat").size(), 12u);
}

TEST(FirstRunNotice, FirstOwnAddressInAZoneGroupSelects) {
  Bed b;
  b.ctx.setup.Addresses[0] = "21:1/1.0";
  // Slot 0 is in no group and is passed over. Slot 1 then wins over slot 2, although zone 2
  // belongs to an earlier row of the group table: slot order counts, not table order.
  b.ctx.setup.Addresses[1] = "57:100/5.0";
  b.ctx.setup.Addresses[2] = "2:250/101.0";
  WriteFirstRunNotice(b.ctx);
  ASSERT_EQ(b.Netmail(), Lines{"2.msg"});
  Msg m = b.Read("2.msg");
  ExpectToAuthor(m, b.ctx.setup, "57:100/5.0", "Thx him...");
  auto target = SelectAuthorTarget(b.ctx.setup);
  EXPECT_EQ(target->slot, 1);
  EXPECT_EQ(target->destination.zone, 57);
  EXPECT_EQ(target->destination.point, 0);
  // Both points are 0, so neither TOPT nor FMPT is written and INTL is the first line.
  EXPECT_TRUE(m.lines[0].starts_with("\x01INTL 57:")) << m.lines[0];
  EXPECT_TRUE(m.lines[0].ends_with(" 57:100/5")) << m.lines[0];
}

TEST(FirstRunNotice, OriginKeepsThePointOfTheOwnAddress) {
  Bed b;
  b.ctx.setup.Addresses[0] = "3:711/809.2";
  WriteFirstRunNotice(b.ctx);
  ASSERT_EQ(b.Netmail(), Lines{"2.msg"});
  Msg m = b.Read("2.msg");
  ExpectToAuthor(m, b.ctx.setup, "3:711/809.2", "Thx him...");
  // Looked for directly as well, so that the check does not rest on AddressLines alone.
  EXPECT_NE(std::find(m.lines.begin(), m.lines.end(), "\x01" "FMPT 2"),
            m.lines.end());
}

TEST(FirstRunNotice, ComesFromTheOwnAddressOfTheZone) {
  const struct {
    const char* what;
    std::vector<const char*> slots;
    const char* origin;
  } kCases[] = {
      {"the main address, AKAs of its zone after it",
       {"2:5020/1234.0", "2:5020/1234.1", "2:5020/1.77"}, "2:5020/1234.0"},
      // The slot that selects the zone group named the system, not the
      // highest address of its zone.
      {"main of another zone: the highest slot of the zone",
       {"21:1/1.0", "2:5020/1.77", "2:5020/1234.0"}, "2:5020/1234.0"},
      {"main of another zone, a point the highest slot",
       {"21:1/1.0", "57:100/5.0", "2:250/1.0", "57:100/5.3"}, "57:100/5.3"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Bed b;
    for (size_t k = 0; k < c.slots.size(); ++k)
      b.ctx.setup.Addresses[k] = c.slots[k];
    WriteFirstRunNotice(b.ctx);
    ASSERT_EQ(b.Netmail(), Lines{"2.msg"});
    ExpectToAuthor(b.Read("2.msg"), b.ctx.setup, c.origin, "Thx him...");
  }
}

TEST(FirstRunNotice, NoOwnAddressInAZoneGroupWritesNoMessage) {
  Bed b;
  b.ctx.setup.Addresses[0] = "21:1/1.0";
  b.ctx.setup.Addresses[1] = "7:1/1.0";
  WriteFirstRunNotice(b.ctx);
  EXPECT_EQ(b.Netmail(), Lines{});
  EXPECT_EQ(b.WrittenOutside(), Lines{b.t / "postlark.dat"});
  EXPECT_EQ(b.t.Read("postlark.dat").size(), 12u);
}

TEST(AuthorTarget, ZoneGroups) {
  // The zones of each group; every zone of a group gets the same author
  // address in its own zone.
  const std::vector<std::vector<int>> kGroups = {
      {1, 2, 3, 4, 5, 6}, {13}, {56, 57, 58, 59}, {91}, {111}};
  for (size_t g = 0; g < kGroups.size(); ++g) {
    std::optional<FtnAddress> first;
    for (int zone : kGroups[g]) {
      SetupRecord s;
      s.Addresses[0] = NumberText(zone) + ":1/1.0";
      auto target = SelectAuthorTarget(s);
      ASSERT_TRUE(target) << zone;
      EXPECT_EQ(target->slot, 0);
      EXPECT_EQ(target->destination.zone, zone);
      FtnAddress d = target->destination;
      // With the zone cleared, net, node and point can be compared across the group; the first
      // zone's result is the pattern for the others.
      d.zone = 0;
      if (!first) first = d;
      EXPECT_EQ(d, *first) << zone;
      // Only the first group's author address has a point.
      if (g > 0) {
        EXPECT_EQ(d.point, 0) << zone;
      }
    }
  }
  // Zones just outside each group's range, then texts without a usable zone; "2/1.0" has no colon,
  // so its 2 does not count as zone 2.
  for (const char* text : {"0:1/1.0", "7:1/1.0", "12:1/1.0", "14:1/1.0",
                           "55:1/1.0", "60:1/1.0", "90:1/1.0", "92:1/1.0",
                           "110:1/1.0", "112:1/1.0", "x:1/1.0", "2/1.0", ""}) {
    SetupRecord s;
    s.Addresses[0] = text;
    EXPECT_FALSE(SelectAuthorTarget(s)) << text;
  }
  // Up to the last of the twenty slots.
  SetupRecord s;
  // The slots before it are left unset and must be passed over, not end the search.
  s.Addresses[19] = "91:1/1.0";
  ASSERT_TRUE(SelectAuthorTarget(s));
  EXPECT_EQ(SelectAuthorTarget(s)->slot, 19);
}

TEST(ReportToAuthor, ErrorReport) {
  Bed b;
  b.ctx.setup.Addresses[0] = "2:250/101.0";
  ReportToAuthor(b.ctx, ReportKind::kErrorReport, 101);
  ASSERT_EQ(b.Netmail(), Lines{"2.msg"});
  Msg m = b.Read("2.msg");
  ExpectToAuthor(m, b.ctx.setup, "2:250/101.0", "Error...");
  EXPECT_EQ(BodyOf(m),
            (Lines{"hi wren!", "\xFF",
                   "here Joe Sysop of Lark BBS got a Runtime Error number "
                   "101! :-(",
                   "\xFF", "Send him a netmail to ask or explain!", "\xFF",
                   "Regards", "    POSTLARK 1.05"}));
  EXPECT_EQ(b.WrittenOutside(), Lines{});
  EXPECT_TRUE(b.reporter.status.empty());
  EXPECT_EQ(b.reporter.log,
            (std::vector<LoggedLine>{{'#', " Writing a MSG to wren taskel"}}));
}

// The composer reports a message it cannot save by its result; the report
// passed over it, so a failed report looked written.
TEST(ReportToAuthor, MessageThatCannotBeSavedIsARunTimeFailure) {
  Bed b;
  b.ctx.setup.Addresses[0] = "2:250/101.0";
  b.host.refuse = {{b.t / "netmail/", kAccessDenied}};
  try {
    ReportToAuthor(b.ctx, ReportKind::kErrorReport, 2);
    ADD_FAILURE() << "no run-time failure";
  } catch (const RunError& e) {
    EXPECT_EQ(e.dos_error, kAccessDenied);
  }
  EXPECT_EQ(b.WrittenOutside(), Lines{});
  EXPECT_EQ(b.Netmail(), Lines{});
  EXPECT_EQ(b.fs.Find(b.t / "netmail/*", kAttrAny).size(), 0u);
}

}  // namespace
}  // namespace postlark
