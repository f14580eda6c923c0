#include "run/log_file.h"

#include "platform/run_error.h"
#include "support/text.h"

namespace postlark {

std::string LogSafeText(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    unsigned char b = static_cast<unsigned char>(c);
    if ((b >= 32 && b != 127) || b == kLogTriangle) {
      out += c;
      continue;
    }
    out += "\\x";
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

std::string FormatLogLine(char mark, const LocalTime& t,
                          std::string_view text) {
  std::string line(1, mark);
  line += ' ';
  line += DateText(t).substr(0, 7);
  line += TimeText(t);
  line += " POSTLRK ";
  line += LogSafeText(text);
  return line;
}

void RunReporter::LogLine(char mark, std::string_view text) {
  if (log_file_.empty()) return;
  try {
    // Only the opening lines create the log; earlier lines are lost.
    auto f = fs_.Open(log_file_, OpenMode::kAppendExisting);
    f->Write(FormatLogLine(mark, clock_.Now(), text) + "\r\n");
    f->Close();
  } catch (const RunError&) {
    // A log line that cannot be written is lost; the run goes on.
  }
}

void RunReporter::StatusLine(std::string_view text) {
  screen_.WriteLn(" " + TimeText(clock_.Now()) + std::string(text));
  screen_.Present();
}

bool LogBegin(FileSystem& fs, Clock& clock, const std::string& log_file,
              const RunOptions& o, int* open_error) {
  std::unique_ptr<FileHandle> f;
  try {
    f = fs.Open(log_file, OpenMode::kAppendFollowLink);
  } catch (const RunError& e) {
    if (open_error) *open_error = e.dos_error;
    return false;
  }
  LocalTime t = clock.Now();
  std::string out = "\r\n" + FormatLogLine('+', t, "Begin, Postlark 1.05") +
                    "\r\n";
  const std::pair<bool, const char*> kOps[] = {
      {o.Scan, "SCAN"},       {o.Pack, "PACK"},     {o.Track, "TRACK"},
      {o.MoveSent, "MOVESNT"}, {o.ChkOld, "CHKOLD"}, {o.Recover, "RECOVER"},
  };
  for (const auto& [set, name] : kOps)
    if (set)
      out += FormatLogLine('>', t, std::string("op : ") + name + " activated") +
             "\r\n";
  f->Write(out);
  f->Close();
  return true;
}

void LogEnd(FileSystem& fs, Clock& clock, const std::string& log_file) {
  fs.AppendFile(log_file,
                FormatLogLine('+', clock.Now(), "End, Postlark 1.05") +
                    "\r\n\r\n");
}

}  // namespace postlark
