// StoredMessage: one stored message of one message directory, read or
// composed (layout in msgbase/msg_header.h). Made for one task and
// discarded after it; it holds no file open, except while it reads the
// text of a message longer than the scan pass's read (LoadFile), which it
// takes in pieces. Reading: SetDirectory, SeekTo (or SelectNumber), Load,
// then the getters and ReadLine until EndOfText.
// Composing: SetDirectory, Clear, the setters and WriteLine, then SaveNew.
// Also here: the operations keyed by message number that take one field of
// a message, and the two that test or patch the attribute byte of a file.
#ifndef POSTLARK_MSGBASE_STORED_MESSAGE_H_
#define POSTLARK_MSGBASE_STORED_MESSAGE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "msgbase/msg_header.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "support/ftn_address.h"
#include "msgbase/message_read.h"

namespace postlark {

// The most bytes, header and closing NUL included, that composing writes;
// text beyond it is cut. Messages that are read are read whole.
constexpr size_t kComposeLimit = 33001;

struct NetNode {
  uint16_t net = 0;
  uint16_t node = 0;
  bool operator==(const NetNode&) const = default;
};

// The current local time as a packed DOS date-time (seconds even).
uint32_t CurrentPackedTime(Clock& clock);

class StoredMessage {
 public:
  // `fs` must outlive the object.
  explicit StoredMessage(FileSystem& fs);
  StoredMessage(const StoredMessage&) = delete;
  StoredMessage& operator=(const StoredMessage&) = delete;

  // The message directory; "/" is appended unless `dir` is empty (the
  // current directory) or ends in a separator. Kept whole, however long.
  void SetDirectory(std::string_view dir);
  const std::string& directory() const { return directory_; }

  // Destination net and node into the header; a TOPT line when the point
  // is not 0, and the INTL line when the origin kept so far has a zone.
  void SetDest(const FtnAddress& dest);
  // Origin net and node into the header; an FMPT line when the point is
  // not 0, and the INTL line when the destination kept so far has a zone.
  void SetOrig(const FtnAddress& orig);
  // The first 35, 35 and 71 bytes into the field, NUL-padded.
  void SetFrom(std::string_view text);
  void SetTo(std::string_view text);
  void SetSubject(std::string_view text);
  // MM-DD-YY: the header's date text becomes "DD Mon YY  " ("???" for a
  // month outside 1 to 12); the text is kept for SaveNew.
  void SetDate(std::string_view mm_dd_yy);
  // HH:MM or HH:MM:SS after the date text (":00" added to HH:MM), then a
  // NUL; the first five characters are kept for SaveNew.
  void SetTime(std::string_view time);
  void SetLocal(bool on);    // attribute bit 8
  void SetPrivate(bool on);  // attribute bit 0

  // Stores `c` at the position and advances, while the message stays
  // within kComposeLimit with its NUL; beyond that does nothing.
  void WriteChar(char c);
  // WriteChar for each byte of `text`, then a CR.
  void WriteLine(std::string_view text);
  // The composed message's bytes (header, text, one NUL), with the date
  // written from the kept date and time texts and the date saved from
  // `clock`.
  std::string ComposedBytes(Clock& clock);
  // Saves the composed message as a new file "<n>.msg", n =
  // HighestNumber() + 1 (never 1), complete on the disk when this returns.
  // An existing file is never overwritten: when the name is taken
  // meanwhile, the directory is listed again for the next number. Returns
  // 0, or the DOS error of the failure (a partly written file is then
  // removed); throws nothing.
  int SaveNew(Clock& clock);

  bool EndOfText() const { return end_of_text_; }
  // The next line of at most `width` (1 to 255) bytes. A CR ends a line,
  // and so does an LF that does not follow a CR; an LF after a CR, the
  // soft CR (141) and NUL are dropped. A longer line is wrapped after
  // its last blank within the width (the blank stays with the piece), or
  // at the width when it has none; the continuation drops one leading
  // blank. At the end of the text sets EndOfText and returns what it has.
  std::string ReadLine(int width) { return std::string(ReadLineView(width)); }
  // ReadLine without a copy: the line stays readable until the next read
  // or load of this message.
  std::string_view ReadLineView(int width);

  // Header fields up to their NUL: at most 35, 35 and 71 bytes.
  std::string GetFrom() const;
  std::string GetTo() const;
  std::string GetSubject() const;
  // The 20 bytes of the date field as stored, NUL and what follows it
  // included (kMsgDateTimeChars + 1).
  std::string GetDateField() const;
  NetNode GetOrigNetNode() const;  // words at 172 and 168
  NetNode GetDestNetNode() const;  // words at 174 and 166
  uint16_t Attribute() const;      // the attribute word
  bool IsLocal() const { return Attribute() & kMsgLocal; }
  bool IsCrash() const { return Attribute() & kMsgCrash; }
  bool IsKillSent() const { return Attribute() & kMsgKillSent; }
  bool IsSent() const { return Attribute() & kMsgSent; }
  bool IsFileAttach() const { return Attribute() & kMsgFileAttach; }
  bool IsFileRequest() const { return Attribute() & kMsgFileRequest; }
  bool IsReceived() const { return Attribute() & kMsgReceived; }
  bool IsPrivate() const { return Attribute() & kMsgPrivate; }

  // Reads the selected message whole. A message that is missing, cannot
  // be read, is a folder, or when none is selected (number 0), reads as
  // empty: zero header, no text. A file shorter than the header reads its
  // missing bytes as zero; the text ends at the first NUL after the header
  // or at the end of the file. Reports nothing.
  void Load();
  // Reading starts again at the beginning of the text.
  void RewindText();
  // An empty message to compose: zero header, no text, position at the
  // text, kept destination and origin zero.
  void Clear();

  // Selects the lowest-numbered message file numbered `n` or higher; none
  // (number 0) when there is no such file. Lists the directory.
  void SeekTo(uint32_t n);
  // Selects the next message file above the current number, or none.
  void SeekNext();
  // SeekTo(n), but takes the file "<n>.msg" (any case) without listing the
  // directory when it exists.
  void SelectNumber(uint32_t n);
  uint32_t number() const { return number_; }
  // The name on disk of the selected message ("" when none).
  const std::string& file_name() const { return file_name_; }
  // SetDirectory, SelectNumber, Load: message `number` of `dir` ready to
  // read, as every operation by message number opens it.
  void LoadNumber(std::string_view dir, uint32_t number);
  // SetDirectory, then Load as from a file `name`, message `number`, that
  // holds `bytes` (read elsewhere).
  void LoadBytes(std::string_view dir, uint32_t number, std::string name,
                 std::string bytes);
  // The message of the scan pass's read, as message `number`. The text of
  // a file longer than the read is taken from the file, in pieces, as
  // ReadLine comes to it (a file that cannot be read on ends the text).
  void LoadFile(const MessageFile& file, uint32_t number);
  // The highest message number in the directory, at least 1.
  uint32_t HighestNumber();

  // The text bytes between the header and the text end.
  // REQUIRES: TextInMemory().
  std::string_view Text() const;
  // True iff the whole text is in memory (always, but for a LoadFile of a
  // message longer than the read whose text runs past it).
  bool TextInMemory() const { return !source_ && dropped_ == 0; }
  // True iff the whole file's bytes are in memory (LoadBytes, or LoadFile
  // of a whole read): FileBytes() are then the file as it was read.
  bool FileWhole() const { return file_whole_; }
  std::string_view FileBytes() const {
    return std::string_view(buffer_).substr(0, raw_size_);
  }
  // The FLAGS text of the text, once ReadMsgInfo has parsed it (the later
  // steps need not read the text again for it); else nullopt.
  const std::optional<std::string>& ParsedFlagsText() const {
    return parsed_flags_;
  }
  void SetParsedFlagsText(std::string text) { parsed_flags_ = std::move(text); }

 private:
  char ReadChar();
  // For a text taken from its file: the next piece appended; false at
  // the text's end.
  bool ReadMore();
  // For a text taken from its file: what has been read past is let go,
  // but the two bytes before the reading position.
  void DropRead();
  void StartLine();
  void WriteIntlLine();
  void Select(uint32_t number, std::string name);
  void TakeBuffer(std::string bytes);

  FileSystem& fs_;
  std::string directory_;
  uint32_t number_ = 0;
  std::string file_name_;
  std::string buffer_;
  size_t position_;
  size_t text_end_;
  bool end_of_text_ = false;
  bool continuing_ = false;
  // The last line ReadLineView had to build (wrapped, or with bytes
  // dropped or turned).
  std::string line_;
  std::optional<std::string> parsed_flags_;
  // A text read from its file in pieces: the file, where the next piece
  // starts in it, and how many text bytes before buffer_'s were let go.
  std::unique_ptr<FileHandle> source_;
  int64_t source_at_ = 0;
  size_t dropped_ = 0;
  // The bytes the load took (before the header was filled out with zero
  // bytes), and whether they are the whole file.
  size_t raw_size_ = 0;
  bool file_whole_ = true;
  FtnAddress dest_, orig_;
  std::string date_text_, time_text_;
};

// Operations by message number on message `number` of `dir` (selected as
// SelectNumber does, so a missing number takes the next higher message);
// a message that cannot be read gives empty texts and false.
struct MsgNames {
  std::string From, To, Subject;
  bool operator==(const MsgNames&) const = default;
};
MsgNames ReadMsgNames(FileSystem& fs, uint32_t number, std::string_view dir);
std::string ReadMsgFrom(FileSystem& fs, uint32_t number, std::string_view dir);
std::string ReadMsgTo(FileSystem& fs, uint32_t number, std::string_view dir);
std::string ReadMsgSubject(FileSystem& fs, uint32_t number,
                           std::string_view dir);
bool IsMsgReceived(FileSystem& fs, uint32_t number, std::string_view dir);

// Sets byte 186 of the message file at `path` to 0x0A (Crash and Sent, the
// other low attribute bits cleared; byte 187 untouched). A file too short
// to hold the byte is left as it is. Throws RunError when the file cannot
// be opened, read or written.
void MarkMovedSent(FileSystem& fs, std::string_view path);
// Byte 186 of the message file at `path`; nullopt for a file too short to
// hold it. Throws RunError when the file cannot be opened or read.
std::optional<unsigned char> ReadAttributeByte(FileSystem& fs,
                                               std::string_view path);
// Sets byte 186 of the message file at `path` to `byte`; a file too short
// to hold it is left as it is. Throws RunError as MarkMovedSent.
void WriteAttributeByte(FileSystem& fs, std::string_view path,
                        unsigned char byte);
// True iff byte 186 of the file at `path` is 0xA1, 0xA0 or 0x21 (in
// transit, with kill/sent or private or both); false for a file too short
// to hold it. Throws RunError when the file cannot be opened or read.
bool IsStripCandidate(FileSystem& fs, std::string_view path);

}  // namespace postlark

#endif  // POSTLARK_MSGBASE_STORED_MESSAGE_H_
