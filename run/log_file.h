// The log file and the run's reporter. The log is plain text, CR LF lines,
// opened for appending and closed again for every line:
//   mark, blank, "05 Mar " (day, month), "14:02:09", " POSTLRK ", text.
// Status lines go into the status window as a blank, the time and the text;
// headless, the screen echoes them to standard output.
#ifndef POSTLARK_RUN_LOG_FILE_H_
#define POSTLARK_RUN_LOG_FILE_H_

#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/file_system.h"
#include "screen/screen.h"
#include "support/reporter.h"
#include "support/run_context.h"

namespace postlark {

// The byte the outbound sweep's lines carry between a flow file and its
// address (a right-pointing triangle in CP437): the one byte below 32 that
// the system's own log lines hold.
constexpr unsigned char kLogTriangle = 16;
// `text` with every other byte below 32, and 127, shown as "\x" and two
// hex digits ("\x01"), so that no byte from outside (a flow-file line, a
// name in a message) can end a line, move the cursor or colour a terminal
// that shows the log. Bytes above 127 (CP437, CP866 letters) stay.
std::string LogSafeText(std::string_view text);
// One log line without its line end; the text as LogSafeText gives it.
std::string FormatLogLine(char mark, const LocalTime& t, std::string_view text);

class RunReporter : public Reporter {
 public:
  RunReporter(FileSystem& fs, Clock& clock, Screen& screen)
      : fs_(fs), clock_(clock), screen_(screen) {}
  // The log file lines go to; empty until the configuration is loaded.
  void SetLogFile(std::string path) { log_file_ = std::move(path); }
  const std::string& log_file() const { return log_file_; }

  // Appends one line; a log that cannot be opened or written loses it.
  void LogLine(char mark, std::string_view text) override;
  void StatusLine(std::string_view text) override;

 private:
  FileSystem& fs_;
  Clock& clock_;
  Screen& screen_;
  std::string log_file_;
};

// Opening lines of a run: an empty line, the begin line and one ">" line
// per activated operation. False when the log cannot be opened (the caller
// shows the failure screen); a write failure after the open throws.
bool LogBegin(FileSystem& fs, Clock& clock, const std::string& log_file,
              const RunOptions& options, int* open_error);
// Closing lines: the end line and an empty line. Throws RunError.
void LogEnd(FileSystem& fs, Clock& clock, const std::string& log_file);

}  // namespace postlark

#endif  // POSTLARK_RUN_LOG_FILE_H_
