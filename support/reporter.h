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
  // Called between batches of work (after each commit of the scan pass):
  // a log that was renamed or removed since the last call, as a log
  // rotation does, gets the next line in a fresh file under its name.
  virtual void CheckLogFile() {}
  // While held, log lines are kept and written out together, in one
  // write, at the next FlushLog (the scan pass's commits call it before
  // they write what the lines tell of) or when the hold ends; a "!" line
  // goes out at once, with the lines before it. Unheld, each line is
  // written at once.
  virtual void HoldLog(bool hold) { (void)hold; }
  virtual void FlushLog() {}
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
