// Serials of the MSGID lines the system writes. FTS-0009 asks that a
// serial not repeat within three years: here none repeats at all, within
// a run or across runs, whatever the clock does. The serials count up from
// the clock's seconds and never go back. A run reserves them in blocks, in
// a state file of its working directory, and gives out a serial only once
// the block that holds it is on the disk: a run cut short by a kill or a
// power loss leaves the unused rest of its block unused, and the next run
// starts above it.
//
// The state file holds one line: the bound in decimal (every serial below
// it may have been given out), then LF. A missing file starts from the
// clock; so does a damaged one (anything else), with a "!" line; either is
// written anew with the first block.
#ifndef POSTLARK_MSGBASE_MSGID_SERIALS_H_
#define POSTLARK_MSGBASE_MSGID_SERIALS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/file_system.h"
#include "support/reporter.h"

namespace postlark {

// The state file, in the working directory.
constexpr char kMsgIdFileName[] = "postlark.ids";
// Serials reserved at a time: few enough that the runs from cron, each
// writing a bounce or two, keep the serials near the clock; many enough
// that a run of thousands of bounces puts the file on the disk seldom.
constexpr uint64_t kMsgIdBlock = 256;

// The bound a state file's bytes hold; nullopt when they are not one
// line of 1 to 19 decimal digits ended by LF (or CR LF, as an editor of
// another system saves it).
std::optional<uint64_t> ParseMsgIdBound(std::string_view bytes);

class MsgIdSerials {
 public:
  MsgIdSerials(FileSystem& fs, Clock& clock, Reporter& reporter)
      : fs_(fs), clock_(clock), reporter_(reporter) {}
  MsgIdSerials(const MsgIdSerials&) = delete;
  MsgIdSerials& operator=(const MsgIdSerials&) = delete;

  // The next serial, as the eight hex digits of a MSGID take it: the low
  // 32 bits of a count that only grows. When the run's block is used up
  // (or it has none yet), reserves the next one in `state_path`, from the
  // bound there or the clock's seconds, whichever is later. The state
  // file is read once a run, at the first reservation, which also removes
  // the temporary file a stopped rewrite of it left.
  // REQUIRES: the caller holds the run lock (the one writer of the file),
  // and passes the same path every time.
  // Throws RunError when the block cannot be put on the disk; no serial is
  // given out then.
  uint32_t Next(const std::string& state_path);

 private:
  void Reserve(const std::string& state_path);
  // The stored bound; 0 when the file is missing or damaged.
  uint64_t StoredBound(const std::string& state_path);

  FileSystem& fs_;
  Clock& clock_;
  Reporter& reporter_;
  bool read_ = false;
  uint64_t next_ = 0;
  uint64_t bound_ = 0;  // next_ == bound_: no serial left in the block
};

}  // namespace postlark

#endif  // POSTLARK_MSGBASE_MSGID_SERIALS_H_
