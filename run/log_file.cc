#include "run/log_file.h"

#include "platform/run_error.h"
#include "support/text.h"

namespace postlark {

namespace {

// LogSafeText of `text`, appended to `out`.
void AppendLogSafeText(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  auto shown_as_is = [](char c) {
    unsigned char b = static_cast<unsigned char>(c);
    return (b >= 32 && b != 127) || b == kLogTriangle;
  };
  size_t at = 0;
  while (at < text.size()) {
    size_t run = at;
    while (run < text.size() && shown_as_is(text[run])) ++run;
    out.append(text.substr(at, run - at));
    if (run == text.size()) break;
    unsigned char b = static_cast<unsigned char>(text[run]);
    out += "\\x";
    out += kHex[b >> 4];
    out += kHex[b & 15];
    at = run + 1;
  }
}

}  // namespace

std::string LogSafeText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendLogSafeText(out, text);
  return out;
}

namespace {

// The log line of `text` after `stamp` (LogStamp), appended to `out`.
void AppendLogLine(std::string& out, char mark, std::string_view stamp,
                   std::string_view text) {
  out += mark;
  out += ' ';
  out += stamp;
  out += " POSTLRK ";
  AppendLogSafeText(out, text);
}

}  // namespace

std::string LogStamp(const LocalTime& t) {
  std::string stamp = DateText(t).substr(0, 7);
  stamp += TimeText(t);
  return stamp;
}

std::string FormatLogLine(char mark, const LocalTime& t,
                          std::string_view text) {
  std::string line;
  // Room for the line end the log adds.
  line.reserve(30 + text.size());
  AppendLogLine(line, mark, LogStamp(t), text);
  return line;
}

std::string_view RunReporter::StampNow() {
  LocalTime t = clock_.Now();
  if (stamp_.empty() || t.second != stamp_time_.second ||
      t.minute != stamp_time_.minute || t.hour != stamp_time_.hour ||
      t.day != stamp_time_.day || t.month != stamp_time_.month ||
      t.year != stamp_time_.year) {
    stamp_ = LogStamp(t);
    stamp_time_ = t;
  }
  return stamp_;
}

FileHandle& RunReporter::OpenLog() {
  if (!log_) {
    log_watch_.reset();  // a watch made for the log before
    log_ = fs_.Open(log_file_, OpenMode::kAppendFollowLink);
    log_->MarkBookkeeping();
    auto entry = log_->Stat();
    log_device_ = entry ? entry->device : 0;
    log_inode_ = entry ? entry->inode : 0;
  }
  return *log_;
}

void RunReporter::LogLine(char mark, std::string_view text) {
  if (log_file_.empty()) return;
  if (holding_ && begun_) {
    AppendLogLine(held_, mark, StampNow(), text);
    held_ += "\r\n";
    return;
  }
  std::string line;
  line.reserve(32 + text.size());
  AppendLogLine(line, mark, StampNow(), text);
  line += "\r\n";
  WriteLines(line);
}

void RunReporter::HoldLog(bool hold) {
  if (!hold) FlushLog();
  holding_ = hold;
}

void RunReporter::FlushLog() {
  if (held_.empty() || flushing_) return;
  flushing_ = true;
  WriteLines(held_);
  held_.clear();
  flushing_ = false;
}

void RunReporter::FlushLogSoon() {
  if (held_.empty() || flushing_ || !begun_) return FlushLog();
  fs_.FinishRemoveSoon();  // as in WriteLines
  flushing_ = true;
  try {
    OpenLog().WriteSoon(std::move(held_));
  } catch (const RunError&) {
    log_.reset();  // as WriteLines: these lines are lost
  }
  held_.clear();
  flushing_ = false;
}

RunReporter::~RunReporter() {
  try {
    FlushLog();
  } catch (const RunError&) {
    // A removal refused at the very end: the journal says what to undo.
  }
}

void RunReporter::WriteLines(const std::string& line) {
  // A removal the file system has under way is finished first, outside
  // the catch below: one refused fails the run (the journal still names
  // its message), it is not a log line lost.
  fs_.FinishRemoveSoon();
  try {
    if (!begun_) {
      // Outside the run's opening and closing lines a line goes only to a
      // log that exists; only the opening lines create it.
      auto f = fs_.Open(log_file_, OpenMode::kAppendExisting);
      f->Write(line);
      f->Close();
      return;
    }
    OpenLog().Write(line);
  } catch (const RunError&) {
    // A log line that cannot be written is lost; the run goes on, and the
    // next line opens the log again.
    log_.reset();
  }
}

void RunReporter::CheckLogFile() {
  FlushLog();
  if (!log_) return;
  // While its watch tells of nothing, the name is still the log's.
  if (log_watch_ && !log_watch_->Changed()) return;
  // Made before the look: what happens after the look is told. The
  // log's own lines do not count.
  log_watch_ = fs_.WatchNames({log_file_}, /*identity=*/true);
  auto now = fs_.Stat(log_file_);
  if (!now || now->device != log_device_ || now->inode != log_inode_)
    log_.reset();
}

void RunReporter::StatusLine(std::string_view text) {
  std::string& line = status_line_;
  line.clear();
  line += ' ';
  line += StampNow().substr(7);
  line += text;
  screen_.WriteLn(line);
  screen_.Present();
}

bool RunReporter::LogBegin(const RunOptions& o, int* open_error) {
  log_.reset();
  try {
    OpenLog();
  } catch (const RunError& e) {
    if (open_error) *open_error = e.dos_error;
    return false;
  }
  begun_ = true;
  LocalTime t = clock_.Now();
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
  log_->Write(out);
  return true;
}

void RunReporter::LogEnd() {
  FlushLog();
  CheckLogFile();
  begun_ = false;
  // Whatever happens below, no later line goes to this log.
  std::unique_ptr<FileHandle> log;
  if (log_) log = std::move(log_);
  if (!log) log = fs_.Open(log_file_, OpenMode::kAppendFollowLink);
  log->Write(FormatLogLine('+', clock_.Now(), "End, Postlark 1.05") +
             "\r\n\r\n");
  log->Close();
}

}  // namespace postlark
