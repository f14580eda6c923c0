// plkmake: writes the system's own files through the system's own code,
// for the demo, the whole-program tests and sysops without a terminal.
//
//   plkmake setup [--dir DIR] [--log FILE] [--netmail D] [--bad D]
//                 [--outbound D] [--inbound D] [--nodelist D]
//                 [--sysop NAME] [--system NAME]
//                 [--address A]... [--segment NAME]...
//     Changes the given fields of DIR/SETUP.PLD (DIR defaults to the
//     current directory) and keeps every other byte (a new one starts
//     from the defaults of a configuration made in DIR). Paths are made absolute from the current directory and
//     folders get a trailing "/". --address and --segment, when given,
//     replace the whole list. A value longer than its field (50 for paths
//     and names, 30 for an address, 8 for a segment) is refused, exit 2,
//     and nothing is written. The addresses are completed and normalised
//     as a save does.
//
//   plkmake msg --dir DIR --from NAME --to NAME --subject TEXT
//               --orig ADDR --dest ADDR [--number N] [--attr WORD]
//               [--flags TEXT] [--msgid] [--body TEXT]...
//     Writes one stored message as a mail editor leaves it: the header,
//     ^AINTL (and ^AFMPT/^ATOPT for points), ^AMSGID with --msgid, ^AFLAGS
//     TEXT, then one text line per --body. The number defaults to the
//     highest in DIR plus 1; the attribute word (0x0101: private, local)
//     may be given in decimal or 0x hex. An address that does not read and
//     a name longer than its header field are refused, exit 2, and nothing
//     is written. The MSGID serial comes from the moment and the number.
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

#include "config/route_edits.h"
#include "config/setup_file.h"
#include "msgbase/address.h"
#include "msgbase/msg_files.h"
#include "msgbase/msg_header.h"
#include "platform/clock.h"
#include "platform/host.h"
#include "platform/host_file_system.h"
#include "platform/run_error.h"
#include "support/text.h"
#include "tools/plkmake_outbound.h"
#include "tools/plkmake_route.h"

namespace postlark {
namespace {

// The usage on `out`: stderr after a usage error (exit 2), stdout when it
// was asked for with --help (exit 0).
int Usage(std::FILE* out = stderr) {
  std::fprintf(
      out,
      "usage: plkmake setup [--dir DIR] [--log FILE] [--netmail D] "
      "[--bad D] [--outbound D] [--inbound D] [--nodelist D] "
      "[--sysop NAME] [--system NAME] [--address A]... "
      "[--segment NAME]...\n"
      "       plkmake msg --dir DIR --from NAME --to NAME --subject TEXT "
      "--orig ADDR --dest ADDR [--number N] [--attr WORD] "
      "[--flags TEXT] [--msgid] [--body TEXT]...\n"
      "%s%s",
      kShowRouteUsage, kOutboundUsage);
  return out == stderr ? 2 : 0;
}

// --- plkmake setup -------------------------------------------------------

constexpr size_t kPathField = 50;
constexpr size_t kAddressField = 30;
constexpr size_t kSegmentField = 8;

// A value the sysop gave: too long for its field is refused, not cut.
bool FitsField(const std::string& key, const std::string& value,
               size_t capacity) {
  if (value.size() <= capacity) return true;
  std::fprintf(stderr,
               "plkmake: %s %s is %zu characters long; the field holds %zu\n",
               key.c_str(), value.c_str(), value.size(), capacity);
  return false;
}

// A path from the command line, taken from the current directory as the
// shell means it: the mailer and the run resolve a relative path from
// their own directories. "\" alone (no folder configured) stays.
std::string SetupPath(const std::string& value) {
  if (value == "\\") return value;
  return AbsolutePath(HostPath(value));
}

std::string SetupDirectory(const std::string& value) {
  if (value == "\\") return value;
  return AddBackslash(SetupPath(value));
}

// Applies one "--key value" to `r`; false (after a message) when the value
// does not fit or the key is unknown.
bool ApplySetupField(SetupRecord& r, const std::string& key,
                     const std::string& value,
                     std::vector<std::string>& addresses,
                     std::vector<std::string>& segments) {
  const struct {
    const char* key;
    std::string SetupRecord::*field;
    bool directory;
  } kPaths[] = {
      {"--log", &SetupRecord::LogFile, false},
      {"--netmail", &SetupRecord::NetmailDir, true},
      {"--bad", &SetupRecord::BadNetmailDir, true},
      {"--outbound", &SetupRecord::OutboundDir, true},
      {"--inbound", &SetupRecord::InboundDir, true},
      {"--nodelist", &SetupRecord::NodelistDir, true},
  };
  for (const auto& p : kPaths) {
    if (key != p.key) continue;
    std::string text = p.directory ? SetupDirectory(value) : SetupPath(value);
    if (!FitsField(key, text, kPathField)) return false;
    r.*(p.field) = text;
    return true;
  }
  if (key == "--sysop" || key == "--system") {
    if (!FitsField(key, value, kPathField)) return false;
    (key == "--sysop" ? r.SysopName : r.SystemName) = value;
    return true;
  }
  if (key == "--address") {
    // The save completes "2:250/101" to "2:250/101.0": that must fit too.
    std::string full = value;
    if (full.find('.') == std::string::npos)
      full += ".0";
    else if (full.back() == '.')
      full += "0";
    if (!FitsField(key, full, kAddressField)) return false;
    addresses.push_back(value);
    return true;
  }
  if (key == "--segment") {
    if (!FitsField(key, value, kSegmentField)) return false;
    segments.push_back(value);
    return true;
  }
  Usage();
  return false;
}

// Writes DIR/SETUP.PLD: the record already there (the defaults of a new
// one when there is none) with only the given fields changed. Paths are
// made absolute; a value longer than its field is refused and nothing is
// written. Exit 2 on a refusal or a usage error.
int MakeSetup(const std::vector<std::string>& args) {
  std::string dir;
  for (size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == "--dir") dir = args[i + 1];
  if (dir.empty()) dir = ".";  // the working directory, as show and route
  dir = SetupPath(dir);
  HostFileSystem fs;
  SetupRecord r = fs.FileExists(JoinPath(dir, kSetupFileName))
                      ? LoadSetup(fs, dir)
                      : DefaultSetup(dir);
  std::vector<std::string> addresses, segments;
  for (size_t i = 0; i < args.size(); i += 2) {
    if (i + 1 >= args.size()) return Usage();
    if (args[i] == "--dir") continue;
    if (!ApplySetupField(r, args[i], args[i + 1], addresses, segments))
      return 2;
  }
  if (!addresses.empty()) {
    if (addresses.size() > r.Addresses.size()) return Usage();
    r.Addresses.fill("0:0/0.0");
    for (size_t k = 0; k < addresses.size(); ++k) r.Addresses[k] = addresses[k];
  }
  if (!segments.empty()) {
    if (segments.size() > r.NodelistSegments.size()) return Usage();
    r.NodelistSegments.fill("");
    for (size_t k = 0; k < segments.size(); ++k)
      r.NodelistSegments[k] = segments[k];
  }
  SaveSetup(fs, dir, r);
  return 0;
}

// --- plkmake msg ---------------------------------------------------------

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
  if (dir.empty()) {
    std::fprintf(stderr, "plkmake msg: --dir DIR (the netmail folder) is "
                         "required\n");
    return 2;
  }
  std::string why;
  for (const auto& [key, text] : {std::pair{"--orig", &orig_text},
                                  std::pair{"--dest", &dest_text}})
    if (!CheckRouteVia(*text, &why)) {
      std::fprintf(stderr, "plkmake: %s %s\n", key, why.c_str());
      return 2;
    }
  if (!FitsField("--from", from, kMsgFromChars) ||
      !FitsField("--to", to, kMsgToChars) ||
      !FitsField("--subject", subject, kMsgSubjectChars))
    return 2;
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
  if (msgid) {
    // The serial mixes the moment with the message number: the number
    // alone came back as 1 once the folder had been packed empty, and
    // every such message had the MSGID of the one before. Within one
    // moment the numbers keep the serials apart.
    uint32_t serial = PackLocalTime(now) ^ (number * 2654435761u);
    text += "\x01MSGID: " + FormatAddress(orig) + " " +
            Hex4(static_cast<uint16_t>(serial >> 16)) +
            Hex4(static_cast<uint16_t>(serial)) + "\r";
  }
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
  postlark::OpenStandardStreams();
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return postlark::Usage();
  std::string verb = args[0];
  if (verb == "--help" || verb == "-h") return postlark::Usage(stdout);
  if (verb == "--version") {
    std::printf("plkmake 1.05\n");
    return 0;
  }
  args.erase(args.begin());
  try {
    if (verb == "setup") return postlark::MakeSetup(args);
    if (verb == "msg") return postlark::MakeMsg(args);
    if (verb == "show") return postlark::ShowCommand(args);
    if (verb == "route") return postlark::RouteCommand(args);
    if (verb == "outbound") return postlark::OutboundCommand(args);
  } catch (const postlark::RunError& e) {
    std::fprintf(stderr, "plkmake: %s\n", e.what());
    return 1;
  }
  return postlark::Usage();
}
