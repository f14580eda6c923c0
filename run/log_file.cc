#include "run/log_file.h"

#include <algorithm>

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
    log_ = fs_.Open(log_file_, OpenMode::kAppendFollowLink);
    auto entry = log_->Stat();
    log_device_ = entry ? entry->device : 0;
    log_inode_ = entry ? entry->inode : 0;
  }
  return *log_;
}

void RunReporter::LogLine(char mark, std::string_view text) {
  if (log_file_.empty()) return;
  if (mark == '!') ++error_lines_;
  if (holding_ && begun_) {
    AppendLogLine(held_, mark, StampNow(), text);
    held_ += "\r\n";
    // The errors and warnings are told at once, with what came before.
    if (mark == '!') FlushLog();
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
  if (held_.empty()) return;
  std::string lines = std::move(held_);
  held_.clear();
  WriteLines(lines);
}

RunReporter::~RunReporter() { FlushLog(); }

void RunReporter::WriteLines(const std::string& lines) {
  if (!begun_) {
    // Outside the run's opening and closing lines a line goes only to a
    // log that exists; only the opening lines create it.
    try {
      auto f = fs_.Open(log_file_, OpenMode::kAppendExisting);
      f->Write(lines);
      f->Close();
    } catch (const RunError&) {
    }
    return;
  }
  // What a failed write left goes first, then a line that tells of it,
  // then the new lines.
  if (!unwritten_.empty()) {
    std::string late = std::move(unwritten_);
    unwritten_.clear();
    const int error = unwritten_error_;
    if (!Append(late)) {
      unwritten_error_ = error;  // the error the lines first met
      Keep(lines);
      return;
    }
    std::string out;
    AppendLogLine(out, '!', StampNow(),
                  "The lines above could not be written at once (error " +
                      NumberText(error) + ")");
    out += "\r\n";
    Append(out + lines);
    return;
  }
  Append(lines);
}

bool RunReporter::Append(const std::string& data) {
  int64_t before = -1;
  try {
    FileHandle& log = OpenLog();
    before = log.Size();
    log.Write(data);
    return true;
  } catch (const RunError& e) {
    // What the failed write put into the log, as its size now tells, is
    // not written again: a line cut short goes on where it stopped.
    size_t written = 0;
    if (log_ && before >= 0) {
      try {
        int64_t after = log_->Size();
        if (after > before)
          written = std::min(static_cast<size_t>(after - before), data.size());
      } catch (const RunError&) {
      }
    }
    // The next line opens the log again.
    log_.reset();
    if (write_error_ == 0) write_error_ = e.dos_error;
    if (unwritten_.empty()) unwritten_error_ = e.dos_error;
    Keep(data.substr(written));
    return false;
  }
}

void RunReporter::Keep(std::string_view lines) {
  // A log that stays unwritable keeps at most a few megabytes of lines.
  constexpr size_t kKeptAtMost = size_t{4} << 20;
  if (unwritten_.size() + lines.size() <= kKeptAtMost)
    unwritten_ += lines;
  else
    lost_lines_ +=
        static_cast<size_t>(std::count(lines.begin(), lines.end(), '\n'));
}

void RunReporter::CheckLogFile() {
  FlushLog();
  if (!log_) return;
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
  screen_.Update();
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
  WriteLines(FormatLogLine('+', clock_.Now(), "End, Postlark 1.05") +
             "\r\n\r\n");
  begun_ = false;
  std::unique_ptr<FileHandle> log = std::move(log_);
  if (log) log->Close();
}

}  // namespace postlark
