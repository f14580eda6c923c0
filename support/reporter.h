// The two reporting channels of every operation: LogLine into the log file
// (a mark character and a text) and StatusLine into the status window. The
// run supplies the real one; tests keep the lines to compare.
#ifndef POSTLARK_SUPPORT_REPORTER_H_
#define POSTLARK_SUPPORT_REPORTER_H_

#include <string>
#include <string_view>
#include <vector>

namespace postlark {

class Reporter {
 public:
  virtual ~Reporter() = default;
  // Appends one log line; a log that cannot be written loses it silently.
  virtual void LogLine(char mark, std::string_view text) = 0;
  // One line into the status window (a blank and the time go before it).
  virtual void StatusLine(std::string_view text) = 0;
  // Called between units of work (before each message of the scan pass):
  // a log that was renamed or removed since the last call, as a log
  // rotation does, gets the next line in a fresh file under its name.
  virtual void CheckLogFile() {}
  // While held, log lines are kept and written out together, in one
  // write, at the next FlushLog: before the next change to the disk (the
  // file system's before-change hook), between units of work, and when
  // the hold ends. Unheld, each line is written at once.
  virtual void HoldLog(bool hold) { (void)hold; }
  virtual void FlushLog() {}
  // FlushLog, whose write may still be under way when it returns (beside
  // a write of the run's own bookkeeping, the journal): it is complete
  // before the next change to the disk.
  virtual void FlushLogSoon() { FlushLog(); }
};

struct LoggedLine {
  char mark;
  std::string text;
  bool operator==(const LoggedLine&) const = default;
};

// Keeps every line, for tests.
class RecordingReporter : public Reporter {
 public:
  void LogLine(char mark, std::string_view text) override {
    log.push_back({mark, std::string(text)});
  }
  void StatusLine(std::string_view text) override {
    status.emplace_back(text);
  }
  bool Logged(char mark, std::string_view text) const {
    for (const auto& l : log)
      if (l.mark == mark && l.text == text) return true;
    return false;
  }
  bool Shown(std::string_view text) const {
    for (const auto& s : status)
      if (s == text) return true;
    return false;
  }

  std::vector<LoggedLine> log;
  std::vector<std::string> status;
};

}  // namespace postlark

#endif  // POSTLARK_SUPPORT_REPORTER_H_
