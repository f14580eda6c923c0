/*
 * Turns a finished report into its two text forms without touching the disk. Each form walks the
 * report's nodes in the order they stand there: one builds a block of labelled rows per node, the
 * other a list of fields joined by tabs. Both hand the caller's `now` and `days` down to the
 * node's own age and collecting checks, so ages and verdicts within one output refer to the same
 * moment. Text and machine output share the byte totals and the control character filter, but
 * build their lines separately.
 */
#include "netmail/outbound_report_text.h"

#include <cstdio>
#include <string_view>
#include <vector>

#include "msgbase/address.h"
#include "support/text.h"

namespace postlark {
namespace {

// Only exactly 1 takes the singular, so zero reads "0 bytes".
std::string Plural(int64_t n, const char* one, const char* many) {
  return NumberText(n) + " " + (n == 1 ? one : many);
}

std::string Bytes(int64_t n) { return Plural(n, "byte", "bytes"); }

// The fields joined by tabs.
std::string JoinFields(const std::vector<std::string>& fields) {
  std::string out;
  // The tab goes before each field but the first, so a line has no trailing tab and an empty field
  // still keeps its column.
  for (size_t i = 0; i < fields.size(); ++i) out += (i ? "\t" : "") + fields[i];
  return out;
}

std::string LocalTimeText(const LocalTime& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.year,
                t.month, t.day, t.hour, t.minute, t.second);
  return buf;
}

// "  <label>  <text>": the label in a column of its own.
std::string Row(std::string_view label, std::string_view text) {
  // The longest label used here, "unreadable", has 10 characters, so padding to 12 still leaves
  // two spaces before the text.
  return "  " + PadText(label, ' ', 12) + std::string(text) + "\n";
}

// What one flavour holds: "packet 1234 bytes; flow file: 2 files, 10000
// bytes"; "" when it holds nothing.
std::string FlavourText(const FlavourFiles& f) {
  std::string packets;
  // A single packet is shown without a count, and one of 0 bytes reads "packet empty" rather than
  // "0 bytes"; two packets of 300 bytes in all read "2 packets, 300 bytes".
  if (f.packets == 1)
    packets = f.packet_bytes ? "packet " + Bytes(f.packet_bytes)
                             : std::string("packet empty");
  else if (f.packets > 1)
    packets =
        Plural(f.packets, "packet", "packets") + ", " + Bytes(f.packet_bytes);
  std::string flow;
  // The count before "flow files" is of the flow files themselves, the one after the colon of the
  // files they list. A flow file that lists nothing still shows, as "flow file: no files".
  if (f.flow_files) {
    flow = f.flow_files == 1 ? std::string("flow file: ")
                             : NumberText(f.flow_files) + " flow files: ";
    flow += f.listed ? Plural(f.listed, "file", "files") + ", " +
                           Bytes(f.listed_bytes)
                     : std::string("no files");
  }
  // Past this test at most one part has text, so joining them gives that part alone, or "" for a
  // flavour without files.
  if (!packets.empty() && !flow.empty()) return packets + "; " + flow;
  return packets + flow;
}

std::string BusyText(const BusyHolder& b) {
  std::string text = PrintableText(b.name) + ": ";
  // In this state there is no process to report, so the reason stands in place of the pid, program
  // and running state.
  if (b.state == BusyHolder::State::kUnknown) return text + b.why;
  text += "process " + NumberText(b.pid);
  if (!b.program.empty()) text += " " + PrintableText(b.program);
  return text +
         (b.state == BusyHolder::State::kAlive ? ", running" : ", not running");
}

// The node's block; its folder is shown from `parent` on (ending in "/").
std::string NodeText(const NodeReport& n, const std::string& parent,
                     std::time_t now, int days) {
  std::string folder = n.folder;
  // With parent "/x/", the folder "/x/out/00fa0065.pnt" shows as "out/00fa0065.pnt"; a folder
  // elsewhere keeps its full path.
  if (folder.starts_with(parent)) folder.erase(0, parent.size());
  std::string out =
      FormatAddress(n.address) + " (" + PrintableText(folder) + ")";
  if (n.NotCollecting(now, days)) out += "  NOT COLLECTING";
  out += "\n";
  auto age = n.OldestAge(now);
  out += Row("mail", age ? Bytes(n.MailBytes()) + ", oldest " + AgeText(*age)
                         : std::string("none"));
  // The index serves both as position in `flavours` and as the `Flavour` value, so the array must
  // stay in the order of the enum.
  for (int i = 0; i < kFlavourCount; ++i) {
    std::string text = FlavourText(n.flavours[i]);
    if (!text.empty()) out += Row(FlavourName(static_cast<Flavour>(i)), text);
  }
  for (const auto& f : n.requests)
    out += Row("request", PrintableText(f.name) + ", " + Bytes(f.size));
  for (const auto& f : n.missing)
    out += Row("missing", PrintableText(f.name) + ": " + PrintableText(f.text));
  for (const auto& f : n.orphans)
    out += Row("orphan", PrintableText(f.name) + ", " + Bytes(f.size));
  for (const auto& f : n.not_plain)
    out += Row("not plain", PrintableText(f.name) + ": " + f.text);
  for (const auto& f : n.unreadable)
    out += Row("unreadable", PrintableText(f.name) + ": " + f.text);
  if (n.busy) out += Row("busy", BusyText(*n.busy));
  return out;
}

// The fields of one flavour: packet bytes, files listed, their bytes.
void AddFlavourFields(const FlavourFiles& f, std::vector<std::string>& out) {
  // "-" and "0" differ: a flavour with only an empty packet gives "0", one without packets "-".
  // Likewise a flow file that lists nothing gives 0 files and 0 bytes.
  out.push_back(f.packets ? NumberText(f.packet_bytes) : "-");
  out.push_back(f.flow_files ? NumberText(f.listed) : "-");
  out.push_back(f.flow_files ? NumberText(f.listed_bytes) : "-");
}

int64_t SizeOf(const std::vector<NodeFile>& files) {
  int64_t bytes = 0;
  for (const auto& f : files) bytes += f.size;
  return bytes;
}

std::vector<std::string> MachineFields(const NodeReport& n, std::time_t now,
                                       int days) {
  auto count = [](const std::vector<NodeFile>& files) {
    return NumberText(static_cast<int64_t>(files.size()));
  };
  auto age = n.OldestAge(now);
  // The values must follow the order of the names in MachineHeader; nothing in the code checks
  // that the two agree.
  std::vector<std::string> out = {
      FullAddressText(n.address), PrintableText(n.folder),
      age ? NumberText(*age) : "-", n.NotCollecting(now, days) ? "1" : "0",
      NumberText(n.MailBytes())};
  for (const auto& f : n.flavours) AddFlavourFields(f, out);
  out.push_back(count(n.requests));
  out.push_back(NumberText(SizeOf(n.requests)));
  out.push_back(count(n.missing));
  out.push_back(count(n.orphans));
  out.push_back(NumberText(SizeOf(n.orphans)));
  out.push_back(count(n.empty_packets));
  out.push_back(count(n.not_plain));
  out.push_back(count(n.unreadable));
  const BusyHolder* b = n.busy ? &*n.busy : nullptr;
  // True only when there is a flag and its state is known, so the pid and program fields below may
  // use `b` without a null test of their own.
  const bool named = b && b->state != BusyHolder::State::kUnknown;
  out.push_back(!b ? "-"
                : named
                    ? (b->state == BusyHolder::State::kAlive ? "alive" : "dead")
                    : "unknown");
  out.push_back(named ? NumberText(b->pid) : "-");
  out.push_back(named && !b->program.empty() ? PrintableText(b->program) : "-");
  return out;
}

// With five flavours this gives 5 + 5 * 3 + 11 = 31 names. A field added here needs its value at
// the same place in MachineFields, or later columns shift under the wrong names.
std::string MachineHeader() {
  std::vector<std::string> names = {"address", "folder", "oldest_age",
                                    "not_collecting", "mail_bytes"};
  for (int i = 0; i < kFlavourCount; ++i) {
    std::string f = FlavourName(static_cast<Flavour>(i));
    names.push_back(f + "_packet_bytes");
    names.push_back(f + "_files");
    names.push_back(f + "_file_bytes");
  }
  for (const char* name : {"requests", "request_bytes", "missing", "orphans",
                           "orphan_bytes", "empty_packets", "not_plain",
                           "unreadable", "busy", "busy_pid", "busy_program"})
    names.push_back(name);
  return JoinFields(names);
}

}  // namespace

std::string PrintableText(std::string_view text) {
  std::string out(text);
  // The cast matters where char is signed: bytes from 0x80 up would be negative, compare below
  // 0x20 and turn into "?". With it, UTF-8 names pass unchanged, and the length stays the same.
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return out;
}

std::string AgeText(int64_t seconds) {
  // Each division drops the remainder, so ages round down: 90061 seconds are 1501 minutes, 25
  // hours, 1 day, shown as "1d 1h" with the minute left out.
  const int64_t minutes = seconds / 60, hours = minutes / 60, days = hours / 24;
  if (days) return NumberText(days) + "d " + NumberText(hours % 24) + "h";
  if (hours) return NumberText(hours) + "h " + NumberText(minutes % 60) + "m";
  return NumberText(minutes) + "m";
}

std::string OutboundReportText(const OutboundReport& report,
                               const LocalTime& local, std::time_t now,
                               int days) {
  int not_collecting = 0;
  // The bool adds as 0 or 1.
  for (const auto& n : report.nodes)
    not_collecting += n.NotCollecting(now, days);
  std::string out = "Outbound " + PrintableText(report.root) + ", main zone " +
                    NumberText(report.main_zone) + ", " + LocalTimeText(local) +
                    "\n";
  out += "Nodes with files waiting: " +
         NumberText(static_cast<int64_t>(report.nodes.size())) +
         "; not collecting (mail waiting over " + Plural(days, "day", "days") +
         "): " + NumberText(not_collecting) + "\n";
  // The parent is used, not the root, so that zone folders beside the root, such as "out.001", are
  // shortened as well.
  const std::string parent = AddBackslash(DirName(report.root));
  for (const auto& n : report.nodes)
    out += "\n" + NodeText(n, parent, now, days);
  return out;
}

std::string OutboundReportMachine(const OutboundReport& report, std::time_t now,
                                  int days) {
  std::string out = MachineHeader() + "\n";
  // A report without nodes gives the header line alone.
  for (const auto& n : report.nodes)
    out += JoinFields(MachineFields(n, now, days)) + "\n";
  return out;
}

}  // namespace postlark
