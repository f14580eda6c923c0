// plkmake: writes the system's own files through the system's own code,
// for the demo, the whole-program tests and sysops without a terminal.
//
//   plkmake setup [--dir DIR] [--log FILE] [--netmail D] [--bad D]
//                 [--outbound D] [--inbound D] [--nodelist D]
//                 [--sysop NAME] [--system NAME]
//                 [--address A]... [--segment NAME]...
//     Changes the given fields of DIR/SETUP.PLD (DIR defaults to the
//     current directory) and keeps every other byte (a new one starts
//     from the defaults of a configuration made in DIR). Paths are made
//     absolute from the current directory and folders get a trailing "/".
//     --address and --segment, when given, replace the whole list. Each
//     value goes through the rule of its field (config/field_rules.h); one
//     that the rule refuses is named with the reason, exit 2, and nothing
//     is written. The folders given are made as the setup program makes
//     them; one that cannot be made is named, exit 1, and SETUP.PLD is
//     not written. The addresses are completed and normalised as a save
//     does.
//
//   plkmake msg --dir DIR --from NAME --to NAME --subject TEXT
//               --orig ADDR --dest ADDR [--number N] [--attr WORD]
//               [--flags TEXT] [--msgid] [--body TEXT]...
//     Writes one stored message as a mail editor leaves it: the header,
//     ^AINTL (and ^AFMPT/^ATOPT for points), ^AMSGID with --msgid, ^AFLAGS
//     TEXT, then one text line per --body. The number defaults to the
//     highest in DIR plus 1; the attribute word (0x0101: private, local)
//     may be given in decimal or 0x hex. An address that does not read, a
//     number that is not one, and a name longer than its header field are
//     refused, exit 2, and nothing is written. The MSGID serial comes from
//     the moment and the number.
//
//   plkmake show [--dir DIR] [--passwords] [setup|route]
//   plkmake route [--dir DIR] list|add|edit|password|delete ...
//     Show SETUP.PLD and pack.pld as text, and edit the routing table
//     (tools/plkmake_route.h).
//
// Every verb answers --help (or -h) with its usage on standard output,
// exit 0. Exit codes: 0 done; 2 bad input (an unknown verb or option, a
// missing value, a value refused), nothing written; 1 a file that cannot
// be read or written, or a folder that cannot be made.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/field_rules.h"
#include "config/setup_file.h"
#include "config/setup_folders.h"
#include "msgbase/address.h"
#include "msgbase/msg_files.h"
#include "msgbase/msg_header.h"
#include "platform/clock.h"
#include "platform/host.h"
#include "platform/host_file_system.h"
#include "platform/run_error.h"
#include "screen/screen.h"
#include "support/file_utils.h"
#include "support/text.h"
#include "tools/plkmake_outbound.h"
#include "tools/plkmake_route.h"
#include "tools/plkmake_usage.h"

namespace postlark {
namespace {

constexpr char kSetupUsage[] =
    "plkmake setup [--dir DIR] [--log FILE] [--netmail D] [--bad D] "
    "[--outbound D] [--inbound D] [--nodelist D] [--sysop NAME] "
    "[--system NAME] [--address A]... [--segment NAME]...\n";
constexpr char kMsgUsage[] =
    "plkmake msg --dir DIR --from NAME --to NAME --subject TEXT --orig ADDR "
    "--dest ADDR [--number N] [--attr WORD] [--flags TEXT] [--msgid] "
    "[--body TEXT]...\n";

// The usage of every verb, or of `verb` alone, on `out`: stderr after a
// usage error (exit 2), stdout when it was asked for with --help (exit 0),
// with the exit codes.
int Usage(std::FILE* out = stderr, std::string_view verb = {}) {
  std::string lines;
  if (verb.empty() || verb == "setup") lines += kSetupUsage;
  if (verb.empty() || verb == "msg") lines += kMsgUsage;
  if (verb.empty() || verb == "show") lines += kShowUsage;
  if (verb.empty() || verb == "route") lines += kRouteUsage;
  if (verb.empty() || verb == "outbound") lines += kOutboundUsage;
  if (verb.empty()) lines += "plkmake [VERB] --help | -h\nplkmake --version\n";
  std::fputs(UsageText(lines).c_str(), out);
  if (out == stdout) std::fputs(kExitCodesText, out);
  return out == stderr ? kExitBadInput : 0;
}

bool IsHelp(const std::string& arg) { return arg == "--help" || arg == "-h"; }

// --- plkmake setup -------------------------------------------------------

constexpr size_t kMaxAddresses = kAddressSlots;
constexpr size_t kMaxSegments = kNodelistSegments;

// Says that a value was refused by its rule: named, with the reason.
// Returns false, for the callers that answer so.
bool RefusedValue(const char* verb, const std::string& key,
                  const std::string& value, const std::string& why) {
  std::fprintf(stderr, "plkmake %s: %s \"%s\": %s\n", verb, key.c_str(),
               value.c_str(), why.c_str());
  return false;
}

// A text for a header field of a message: one too long is refused, not
// cut.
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
// their own directories. "\" alone (no folder configured) and an empty
// text stay.
std::string SetupPath(const std::string& value) {
  if (value == "\\" || value.empty()) return value;
  return AbsolutePath(HostPath(value));
}

std::string SetupDirectory(const std::string& value) {
  return AddBackslash(SetupPath(value));
}

enum class SetupValue { kFolder, kLogFile, kName };

// The options of plkmake setup that set one text field.
struct SetupOption {
  const char* key;
  std::string SetupRecord::*field;
  SetupValue kind;
};
constexpr SetupOption kSetupOptions[] = {
    {"--log", &SetupRecord::LogFile, SetupValue::kLogFile},
    {"--netmail", &SetupRecord::NetmailDir, SetupValue::kFolder},
    {"--bad", &SetupRecord::BadNetmailDir, SetupValue::kFolder},
    {"--outbound", &SetupRecord::OutboundDir, SetupValue::kFolder},
    {"--inbound", &SetupRecord::InboundDir, SetupValue::kFolder},
    {"--nodelist", &SetupRecord::NodelistDir, SetupValue::kFolder},
    {"--sysop", &SetupRecord::SysopName, SetupValue::kName},
    {"--system", &SetupRecord::SystemName, SetupValue::kName},
};

// What the command line of plkmake setup asks for.
struct SetupRequest {
  std::vector<std::string> addresses, segments;
  std::vector<std::string SetupRecord::*> folders;  // the folders given
};

// Applies one "--key value" to `r`; false (after a message) when its rule
// refuses the value.
bool ApplySetupField(SetupRecord& r, const SetupOption& option,
                     const std::string& value, SetupRequest& request) {
  std::string why;
  switch (option.kind) {
    case SetupValue::kFolder: {
      std::string text = SetupDirectory(value);
      if (!CheckFolder(text, &why))
        return RefusedValue("setup", option.key, text, why);
      r.*(option.field) = text;
      request.folders.push_back(option.field);
      return true;
    }
    case SetupValue::kLogFile: {
      std::string text = SetupPath(value);
      if (!CheckLogFile(text, &why))
        return RefusedValue("setup", option.key, text, why);
      r.*(option.field) = text;
      return true;
    }
    case SetupValue::kName:
      if (!CheckName(value, &why))
        return RefusedValue("setup", option.key, value, why);
      r.*(option.field) = value;
      return true;
  }
  return false;
}

// Applies the "--key value" pairs of `args` (--dir aside) to `r`; the exit
// code of a refusal, or 0.
int ApplySetupArgs(const std::vector<std::string>& args, SetupRecord& r,
                   SetupRequest& request) {
  std::string why;
  for (size_t i = 0; i < args.size(); i += 2) {
    const std::string& key = args[i];
    if (i + 1 >= args.size()) {
      std::fprintf(stderr, "plkmake setup: %s needs a value\n", key.c_str());
      return Usage(stderr, "setup");
    }
    const std::string& value = args[i + 1];
    if (key == "--dir") continue;
    const SetupOption* option = nullptr;
    for (const auto& o : kSetupOptions)
      if (key == o.key) option = &o;
    if (option) {
      if (!ApplySetupField(r, *option, value, request)) return kExitBadInput;
    } else if (key == "--address") {
      if (!CheckOwnAddress(value, &why)) {
        RefusedValue("setup", key, value, why);
        return kExitBadInput;
      }
      request.addresses.push_back(value);
    } else if (key == "--segment") {
      if (!CheckSegmentName(value, &why)) {
        RefusedValue("setup", key, value, why);
        return kExitBadInput;
      }
      request.segments.push_back(value);
    } else {
      std::fprintf(stderr, "plkmake setup: unknown option %s\n", key.c_str());
      return Usage(stderr, "setup");
    }
  }
  auto too_many = [](const char* key, size_t given, size_t most) {
    std::fprintf(stderr,
                 "plkmake setup: %s given %zu times; the list holds %zu\n",
                 key, given, most);
    return kExitBadInput;
  };
  if (request.addresses.size() > kMaxAddresses)
    return too_many("--address", request.addresses.size(), kMaxAddresses);
  if (request.segments.size() > kMaxSegments)
    return too_many("--segment", request.segments.size(), kMaxSegments);
  return 0;
}

// Makes the folders given, as the setup program makes them after its paths
// form; false (after a message) when one is not a folder afterwards.
bool MakeGivenFolders(FileSystem& fs, SetupRecord& r,
                      const SetupRequest& request) {
  HeadlessBackend backend;
  Screen screen(backend);
  RecordingReporter quiet;  // what the folder question logs: said below
  for (const SetupFolder& folder : kSetupFolders) {
    bool given = false;
    for (auto field : request.folders) given |= field == folder.field;
    if (!given) continue;
    CheckSetupFolder(fs, screen, quiet, r, folder);
    const std::string& setting = r.*folder.field;
    if (NoDirectoryConfigured(setting) ||
        fs.IsDirectory(StripTrailingBackslash(setting)))
      continue;
    for (const auto& o : kSetupOptions)
      if (o.field == folder.field)
        std::fprintf(stderr, "plkmake setup: %s \"%s\": %s\n", o.key,
                     setting.c_str(),
                     fs.Exists(StripTrailingBackslash(setting))
                         ? "is a file, not a folder"
                         : "the folder could not be made");
    return false;
  }
  return true;
}

// Writes DIR/SETUP.PLD: the record already there (the defaults of a new
// one when there is none) with only the given fields changed, after the
// folders given are made. Exit 2 on a refusal or a usage error, 1 when a
// folder cannot be made; nothing is written then.
int MakeSetup(const std::vector<std::string>& args) {
  std::string dir;
  for (size_t i = 0; i < args.size(); i += 2) {
    if (IsHelp(args[i])) return Usage(stdout, "setup");
    if (args[i] == "--dir" && i + 1 < args.size()) dir = args[i + 1];
  }
  if (dir.empty()) dir = ".";  // the working directory, as show and route
  dir = SetupPath(dir);
  HostFileSystem fs;
  SetupRecord r = fs.FileExists(JoinPath(dir, kSetupFileName))
                      ? LoadSetup(fs, dir)
                      : DefaultSetup(dir);
  SetupRequest request;
  if (int code = ApplySetupArgs(args, r, request)) return code;
  if (!request.addresses.empty()) {
    r.Addresses.fill("0:0/0.0");
    for (size_t k = 0; k < request.addresses.size(); ++k)
      r.Addresses[k] = request.addresses[k];
  }
  if (!request.segments.empty()) {
    r.NodelistSegments.fill("");
    for (size_t k = 0; k < request.segments.size(); ++k)
      r.NodelistSegments[k] = request.segments[k];
  }
  if (!MakeGivenFolders(fs, r, request)) return kExitFileError;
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
  std::string why;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& key = args[i];
    if (IsHelp(key)) return Usage(stdout, "msg");
    if (key == "--msgid") {
      msgid = true;
      continue;
    }
    if (i + 1 >= args.size()) {
      std::fprintf(stderr, "plkmake msg: %s needs a value\n", key.c_str());
      return Usage(stderr, "msg");
    }
    const std::string& value = args[++i];
    if (key == "--dir") {
      dir = value;
    } else if (key == "--from") {
      from = value;
    } else if (key == "--to") {
      to = value;
    } else if (key == "--subject") {
      subject = value;
    } else if (key == "--orig") {
      orig_text = value;
    } else if (key == "--dest") {
      dest_text = value;
    } else if (key == "--number") {
      int64_t n = 0;
      if (!CheckNumber(value, 1, kMaxMsgNumber, &n, &why)) {
        RefusedValue("msg", key, value, why);
        return kExitBadInput;
      }
      number = static_cast<uint32_t>(n);
    } else if (key == "--attr") {
      char* end = nullptr;
      unsigned long v = std::strtoul(value.c_str(), &end, 0);
      if (value.empty() || *end != '\0' || v > 0xFFFF) {
        RefusedValue("msg", key, value,
                     "not a word from 0 to 65535 (decimal, or 0x and hex)");
        return kExitBadInput;
      }
      attr = static_cast<uint16_t>(v);
    } else if (key == "--flags") {
      flags = value;
    } else if (key == "--body") {
      body.push_back(value);
    } else {
      std::fprintf(stderr, "plkmake msg: unknown option %s\n", key.c_str());
      return Usage(stderr, "msg");
    }
  }
  if (dir.empty()) {
    std::fprintf(stderr, "plkmake msg: --dir DIR (the netmail folder) is "
                         "required\n");
    return kExitBadInput;
  }
  for (const auto& [key, text] : {std::pair{"--orig", &orig_text},
                                  std::pair{"--dest", &dest_text}})
    if (!CheckNodeAddress(*text, &why)) {
      RefusedValue("msg", key, *text, why);
      return kExitBadInput;
    }
  if (!FitsField("--from", from, kMsgFromChars) ||
      !FitsField("--to", to, kMsgToChars) ||
      !FitsField("--subject", subject, kMsgSubjectChars))
    return kExitBadInput;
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
  if (postlark::IsHelp(verb)) return postlark::Usage(stdout);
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
    return postlark::kExitFileError;
  }
  std::fprintf(stderr, "plkmake: unknown verb %s\n", verb.c_str());
  return postlark::Usage();
}
