// The log file and the run's reporter. The log is plain text, CR LF lines:
//   mark, blank, "05 Mar " (day, month), "14:02:09", " POSTLRK ", text.
// It is opened by the opening lines and stays open for appending until the
// closing lines: each line is one write at the end of the file as it is
// then (after what other programs appended), complete when the write
// returns. While held (the scan pass), the lines of a batch of messages go
// out together in one such write, before the batch's commit writes what
// they tell of; a "!" line goes out at once. A log renamed or removed
// under the run (a log rotation) is noticed at the next CheckLogFile, and
// the next line creates a fresh log under the configured name. Lines that
// cannot be written (a full disk) are kept and written with the next line
// that can be, after a "!" line saying so; the run then ends with the
// error (write_error()), so that cron tells the sysop.
// Status lines go into the status window as a blank, the time and the text,
// shown at the screen's pace (Screen::Update); headless, the screen echoes
// them to standard output.
#ifndef POSTLARK_RUN_LOG_FILE_H_
#define POSTLARK_RUN_LOG_FILE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/file_system.h"
#include "screen/screen.h"
#include "support/reporter.h"
#include "netmail/netmail_context.h"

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
// "DD Mon HH:MM:SS": the date and time a log line gives after its mark;
// a status line shows the time.
std::string LogStamp(const LocalTime& t);
// One log line without its line end; the text as LogSafeText gives it.
std::string FormatLogLine(char mark, const LocalTime& t, std::string_view text);

class RunReporter : public Reporter {
 public:
  RunReporter(FileSystem& fs, Clock& clock, Screen& screen)
      : fs_(fs), clock_(clock), screen_(screen) {}
  // The log file lines go to; empty until the configuration is loaded.
  void SetLogFile(std::string path) { log_file_ = std::move(path); }
  const std::string& log_file() const { return log_file_; }

  // Opening lines of a run: an empty line, the begin line and one ">" line
  // per activated operation, into the log opened (created when missing)
  // for the run. False when it cannot be opened (the caller shows the
  // failure screen, `open_error` gets the DOS number); a write failure
  // after the open throws RunError.
  bool LogBegin(const RunOptions& options, int* open_error);
  // Closing lines: the end line and an empty line; the log is closed.
  // Throws RunError.
  void LogEnd();

  // Appends one line to the log the opening lines opened (before them and
  // after the closing lines: to the log only when it exists, opened for
  // that line, and a line that cannot be written there is lost). A line
  // that cannot be written between them is kept, and the next line opens
  // the log again.
  void LogLine(char mark, std::string_view text) override;
  void StatusLine(std::string_view text) override;
  // One look at the log's name: a log renamed or removed since it was
  // opened is let go, and the next line creates it afresh.
  void CheckLogFile() override;
  void HoldLog(bool hold) override;
  void FlushLog() override;
  ~RunReporter() override;
  // The DOS error of the first write of the log between the opening and
  // the closing lines that failed in this run; 0 when none did.
  int write_error() const { return write_error_; }
  // Lines that could not be written at all (more than the run keeps).
  size_t lost_lines() const { return lost_lines_; }
  // The "!" lines (errors and warnings) logged since the log file was set,
  // written or not.
  int error_lines() const { return error_lines_; }

 private:
  // The open log, opened (created when missing) first when none is.
  FileHandle& OpenLog();
  // Writes whole lines into the log as LogLine does.
  void WriteLines(const std::string& lines);
  // Appends `data` to the open log (opened first when none is); false when
  // the write failed, and then what it did not write is kept.
  bool Append(const std::string& data);
  // Keeps `lines` for the next write that works.
  void Keep(std::string_view lines);
  // LogStamp of the clock's time, made again only when its second moves.
  std::string_view StampNow();

  FileSystem& fs_;
  Clock& clock_;
  Screen& screen_;
  std::string log_file_;
  bool begun_ = false;  // between the opening and the closing lines
  std::unique_ptr<FileHandle> log_;
  uint64_t log_device_ = 0, log_inode_ = 0;  // identity of log_'s file
  bool holding_ = false;
  std::string held_;  // whole lines, each with its line end
  // Lines a failed write left, to go out with the next that succeeds.
  std::string unwritten_;
  int write_error_ = 0;
  int unwritten_error_ = 0;  // the error that left `unwritten_`
  size_t lost_lines_ = 0;
  int error_lines_ = 0;
  std::string stamp_;
  LocalTime stamp_time_;
  std::string status_line_;  // kept for its room
};

}  // namespace postlark

#endif  // POSTLARK_RUN_LOG_FILE_H_
