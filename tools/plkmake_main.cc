// plkmake: writes the system's own files through the system's own code,
// for the demo, the whole-program tests and sysops without a terminal.
//
//   plkmake setup --dir DIR [--log FILE] [--netmail D] [--bad D]
//                 [--outbound D] [--inbound D] [--nodelist D]
//                 [--sysop NAME] [--system NAME]
//                 [--address A]... [--segment NAME]...
//     Writes DIR/SETUP.PLD: the defaults of a new configuration made in
//     DIR, with the given fields; directories get a trailing "/". The
//     addresses are completed and normalised as a save does.
//
//   plkmake msg --dir DIR --from NAME --to NAME --subject TEXT
//               --orig ADDR --dest ADDR [--number N] [--attr WORD]
//               [--flags TEXT] [--msgid] [--body TEXT]...
//     Writes one stored message as a mail editor leaves it: the header,
//     ^AINTL (and ^AFMPT/^ATOPT for points), ^AMSGID with --msgid, ^AFLAGS
//     TEXT, then one text line per --body. The number defaults to the
//     highest in DIR plus 1; the attribute word (0x0101: private, local)
//     may be given in decimal or 0x hex.
//
//   plkmake show [--dir DIR] [--passwords] [setup|route]
//   plkmake route [--dir DIR] list|add|edit|password|delete ...
//     Show SETUP.PLD and pack.pld as text, and edit the routing table
//     (tools/plkmake_route.h).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/setup_file.h"
#include "msgbase/address.h"
#include "msgbase/msg_files.h"
#include "msgbase/msg_header.h"
#include "platform/clock.h"
#include "platform/host_file_system.h"
#include "platform/run_error.h"
#include "support/text.h"
#include "tools/plkmake_route.h"

namespace postlark {
namespace {

int Usage() {
  std::fprintf(
      stderr,
      "usage: plkmake setup --dir DIR [--log FILE] [--netmail D] "
      "[--bad D] [--outbound D] [--inbound D] [--nodelist D] "
      "[--sysop NAME] [--system NAME] [--address A]... "
      "[--segment NAME]...\n"
      "       plkmake msg --dir DIR --from NAME --to NAME --subject TEXT "
      "--orig ADDR --dest ADDR [--number N] [--attr WORD] "
      "[--flags TEXT] [--msgid] [--body TEXT]...\n"
      "%s",
      kShowRouteUsage);
  return 2;
}

int MakeSetup(const std::vector<std::string>& args) {
  std::string dir;
  for (size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == "--dir") dir = args[i + 1];
  if (dir.empty()) return Usage();
  SetupRecord r = DefaultSetup(dir);
  std::vector<std::string> addresses, segments;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i + 1 >= args.size()) return Usage();
    const std::string& key = args[i];
    const std::string& value = args[++i];
    auto directory = [&](std::string& field) { field = AddBackslash(value); };
    if (key == "--dir") continue;
    if (key == "--log")
      r.LogFile = value;
    else if (key == "--netmail")
      directory(r.NetmailDir);
    else if (key == "--bad")
      directory(r.BadNetmailDir);
    else if (key == "--outbound")
      directory(r.OutboundDir);
    else if (key == "--inbound")
      directory(r.InboundDir);
    else if (key == "--nodelist")
      directory(r.NodelistDir);
    else if (key == "--sysop")
      r.SysopName = value;
    else if (key == "--system")
      r.SystemName = value;
    else if (key == "--address")
      addresses.push_back(value);
    else if (key == "--segment")
      segments.push_back(value);
    else
      return Usage();
  }
  for (size_t k = 0; k < addresses.size() && k < r.Addresses.size(); ++k)
    r.Addresses[k] = addresses[k];
  if (!segments.empty()) {
    r.NodelistSegments.fill("");
    for (size_t k = 0; k < segments.size() && k < r.NodelistSegments.size();
         ++k)
      r.NodelistSegments[k] = segments[k];
  }
  HostFileSystem fs;
  SaveSetup(fs, dir, r);
  return 0;
}

int MakeMsg(const std::vector<std::string>& args) {
  std::string dir, from, to, subject, orig_text, dest_text, flags;
  uint32_t number = 0;
  uint16_t attr = 0x0101;
  bool msgid = false;
  std::vector<std::string> body;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& key = args[i];
    if (key == "--msgid") {
      msgid = true;
      continue;
    }
    if (i + 1 >= args.size()) return Usage();
    const std::string& value = args[++i];
    if (key == "--dir")
      dir = value;
    else if (key == "--from")
      from = value;
    else if (key == "--to")
      to = value;
    else if (key == "--subject")
      subject = value;
    else if (key == "--orig")
      orig_text = value;
    else if (key == "--dest")
      dest_text = value;
    else if (key == "--number")
      number = static_cast<uint32_t>(NumberOr0(value));
    else if (key == "--attr") {
      char* end = nullptr;
      unsigned long v = std::strtoul(value.c_str(), &end, 0);
      if (value.empty() || *end != '\0' || v > 0xFFFF) return Usage();
      attr = static_cast<uint16_t>(v);
    } else if (key == "--flags")
      flags = value;
    else if (key == "--body")
      body.push_back(value);
    else
      return Usage();
  }
  if (dir.empty()) return Usage();
  HostFileSystem fs;
  FtnAddress orig = ParseFullAddress(orig_text);
  FtnAddress dest = ParseFullAddress(dest_text);
  if (number == 0) number = HighestMsgNumber(fs, dir) + 1;
  SystemClock clock;
  LocalTime now = clock.Now();
  MsgHeader h;
  h.From = from;
  h.To = to;
  h.Subject = subject;
  h.DateTime = DateText(now) + "  " + TimeText(now);
  h.OrigNode = orig.node;
  h.OrigNet = orig.net;
  h.DestNode = dest.node;
  h.DestNet = dest.net;
  h.DateWritten = h.DateSaved = PackLocalTime(now);
  h.Attribute = attr;
  auto node_text = [](const FtnAddress& a) {
    return NumberText(a.zone) + ":" + NumberText(a.net) + "/" +
           NumberText(a.node);
  };
  std::string text =
      "\x01INTL " + node_text(dest) + " " + node_text(orig) + "\r";
  if (orig.point)
    text +=
        "\x01"
        "FMPT " +
        NumberText(orig.point) + "\r";
  if (dest.point) text += "\x01TOPT " + NumberText(dest.point) + "\r";
  if (msgid)
    text += "\x01MSGID: " + FormatAddress(orig) + " " +
            Hex4(static_cast<uint16_t>(number >> 16)) +
            Hex4(static_cast<uint16_t>(number)) + "\r";
  if (!flags.empty())
    text +=
        "\x01"
        "FLAGS " +
        flags + "\r";
  for (const auto& line : body) text += line + "\r";
  fs.WriteFile(MsgFilePath(dir, number),
               EncodeMsgHeader(h) + text + std::string(1, '\0'));
  std::printf("%s\n", MsgFilePath(dir, number).c_str());
  return 0;
}

}  // namespace
}  // namespace postlark

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return postlark::Usage();
  std::string verb = args[0];
  args.erase(args.begin());
  try {
    if (verb == "setup") return postlark::MakeSetup(args);
    if (verb == "msg") return postlark::MakeMsg(args);
    if (verb == "show") return postlark::ShowCommand(args);
    if (verb == "route") return postlark::RouteCommand(args);
  } catch (const postlark::RunError& e) {
    std::fprintf(stderr, "plkmake: %s\n", e.what());
    return 1;
  }
  return postlark::Usage();
}
