#include "msgbase/stored_message.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "msgbase/address.h"
#include "msgbase/msg_files.h"
#include "platform/run_error.h"
#include "support/bytes.h"
#include "support/text.h"

namespace postlark {
namespace {

constexpr int kMaxWidth = 255;
// The time text sits after the 11 bytes "DD Mon YY  " of the date text.
constexpr size_t kMsgTimeTextOffset = kMsgDateTimeOffset + 11;

// Two characters of `text` from `at` read as a number; 0 when they do not
// read as one or are missing.
int TwoDigits(std::string_view text, size_t at) {
  // substr throws when it starts past the end, so a short or empty text has to leave here.
  if (at >= text.size()) return 0;
  int64_t v = NumberOr0(text.substr(at, 2));
  return v < 0 ? 0 : static_cast<int>(v);
}

// The date written: the kept MM-DD-YY and HH:MM texts, seconds 0; years
// 00 to 79 are 2000 to 2079.
uint32_t PackKeptDate(std::string_view date, std::string_view time) {
  LocalTime t;
  int year = TwoDigits(date, 6);
  // The pivot fits the DOS date range, which starts at 1980: 79 becomes 2079 and 80 becomes 1980.
  t.year = year < 80 ? 2000 + year : 1900 + year;
  t.month = TwoDigits(date, 0);
  t.day = TwoDigits(date, 3);
  t.hour = TwoDigits(time, 0);
  t.minute = TwoDigits(time, 3);
  t.second = 0;
  return PackLocalTime(t);
}

}  // namespace

uint32_t CurrentPackedTime(Clock& clock) { return PackLocalTime(clock.Now()); }

// Clear also gives position_ and text_end_ their first values; they have no initializers of their
// own.
StoredMessage::StoredMessage(FileSystem& fs) : fs_(fs) { Clear(); }

void StoredMessage::SetDirectory(std::string_view dir) {
  directory_ = AddBackslash(dir);
}

// Ends an unfinished line so that a control line starts at the beginning of its own. At the start
// of the text there is nothing to end, and the byte before the position belongs to the header.
void StoredMessage::StartLine() {
  if (position_ > kMsgHeaderSize && buffer_[position_ - 1] != '\r')
    WriteChar('\r');
}

void StoredMessage::WriteIntlLine() {
  StartLine();
  WriteLine("\x01INTL " + FormatAddress(dest_) + " " + FormatAddress(orig_));
}

void StoredMessage::SetDest(const FtnAddress& dest) {
  dest_ = dest;
  PutU16Le(buffer_, kMsgDestNetOffset, dest.net);
  PutU16Le(buffer_, kMsgDestNodeOffset, dest.node);
  if (dest.point != 0) {
    StartLine();
    WriteLine("\x01TOPT " + NumberText(dest.point));
  }
  // The INTL line needs both addresses, so whichever of SetDest and SetOrig is called second
  // writes it. Calling either once more appends another line, since text already written is not
  // searched.
  if (orig_.zone != 0) WriteIntlLine();
}

void StoredMessage::SetOrig(const FtnAddress& orig) {
  orig_ = orig;
  PutU16Le(buffer_, kMsgOrigNetOffset, orig.net);
  PutU16Le(buffer_, kMsgOrigNodeOffset, orig.node);
  if (orig.point != 0) {
    StartLine();
    // The octal escape matters: F is a hex digit, so "\x01F" would be read as the single byte
    // 0x1F.
    WriteLine("\001FMPT " + NumberText(orig.point));
  }
  if (dest_.zone != 0) WriteIntlLine();
}

void StoredMessage::SetFrom(std::string_view text) {
  PutNulText(buffer_, kMsgFromOffset, text, kMsgFromChars);
}

void StoredMessage::SetTo(std::string_view text) {
  PutNulText(buffer_, kMsgToOffset, text, kMsgToChars);
}

void StoredMessage::SetSubject(std::string_view text) {
  PutNulText(buffer_, kMsgSubjectOffset, text, kMsgSubjectChars);
}

void StoredMessage::SetDate(std::string_view mm_dd_yy) {
  date_text_ = std::string(mm_dd_yy);
  // Padding keeps the substr calls in range for a short date. "12-25-94" becomes "25 Dec 94  ", 11
  // bytes that end just where the time text begins, so a time set earlier stays in place.
  std::string d = PadText(mm_dd_yy, ' ', 8);
  std::string text = d.substr(3, 2) + " " + MonthName(TwoDigits(d, 0)) + " " +
                     d.substr(6, 2) + "  ";
  buffer_.replace(kMsgDateTimeOffset, text.size(), text);
}

void StoredMessage::SetTime(std::string_view time) {
  time_text_ = std::string(time.substr(0, 5));
  // "09:30" becomes "09:30:00", while "09:30:15" gains a ":00" that the cut to 8 removes again.
  // The ninth byte is the NUL, at the last byte before TimesRead.
  std::string text = (std::string(time) + ":00").substr(0, 8);
  text.resize(9, '\0');
  buffer_.replace(kMsgTimeTextOffset, text.size(), text);
}

void StoredMessage::SetLocal(bool on) {
  uint16_t a = Attribute();
  PutU16Le(buffer_, kMsgAttributeOffset,
           on ? a | kMsgLocal : a & ~uint16_t{kMsgLocal});
}

void StoredMessage::SetPrivate(bool on) {
  uint16_t a = Attribute();
  PutU16Le(buffer_, kMsgAttributeOffset,
           on ? a | kMsgPrivate : a & ~uint16_t{kMsgPrivate});
}

void StoredMessage::WriteChar(char c) {
  // The last byte accepted goes to position 32999; the 33000 bytes then held and the NUL make up
  // the limit of 33001.
  if (position_ + 1 >= kComposeLimit) return;  // room for the NUL
  if (position_ < buffer_.size())
    buffer_[position_] = c;
  else
    buffer_.push_back(c);
  ++position_;
}

void StoredMessage::WriteLine(std::string_view text) {
  for (char c : text) WriteChar(c);
  WriteChar('\r');
}

std::string StoredMessage::ComposedBytes(Clock& clock) {
  PutU32Be(buffer_, kMsgDateSavedOffset, CurrentPackedTime(clock));
  PutU32Be(buffer_, kMsgDateWrittenOffset,
           PackKeptDate(date_text_, time_text_));
  std::string bytes = buffer_.substr(0, position_);
  bytes.push_back('\0');
  return bytes;
}

int StoredMessage::SaveNew(Clock& clock) {
  std::string bytes = ComposedBytes(clock);
  // A name taken between the listing and the create (another program
  // writing into the directory, or a folder of that name) sends us on to a
  // fresh listing and a number above the taken one.
  constexpr int kAttempts = 5;
  uint32_t above_taken = 0;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    uint32_t n = std::max(HighestNumber() + 1, above_taken);
    std::string path = MsgFilePath(directory_, n);
    // The message appears whole: a run stopped while saving it leaves no
    // half message that a later pass would pack.
    try {
      if (!fs_.CreateWhole(path, bytes, true)) {
        above_taken = n + 1;
        continue;
      }
      fs_.SyncDirectory(DirectoryPath(directory_));
    } catch (const RunError& e) {
      return e.dos_error;
    }
    Select(n, MsgFileName(n));
    return 0;
  }
  return kAccessDenied;
}

bool StoredMessage::ReadMore() {
  if (!source_) return false;
  constexpr size_t kPiece = 64 * 1024;
  std::string piece;
  try {
    piece.resize(kPiece);
    piece.resize(source_->ReadAt(source_at_, piece.data(), kPiece));
  } catch (const RunError&) {
    piece.clear();
  }
  source_at_ += static_cast<int64_t>(piece.size());
  size_t nul = piece.find('\0');
  if (nul != std::string::npos) piece.resize(nul);
  if (piece.empty() || nul != std::string::npos || piece.size() < kPiece)
    source_.reset();  // the text ends in this piece
  if (piece.empty()) return false;
  buffer_ += piece;
  text_end_ = buffer_.size();
  return true;
}

void StoredMessage::DropRead() {
  // Only a text read from its file moves on; one in memory stays whole.
  constexpr size_t kKeepUnder = 2 * kMessageReadLimit;
  if (!source_ || position_ < kMsgHeaderSize + kKeepUnder) return;
  size_t drop = position_ - 2 - kMsgHeaderSize;
  buffer_.erase(kMsgHeaderSize, drop);
  dropped_ += drop;
  position_ -= drop;
  text_end_ -= drop;
}

char StoredMessage::ReadChar() {
  if (position_ < text_end_ || ReadMore()) return buffer_[position_++];
  end_of_text_ = true;
  return '\0';
}

std::string_view StoredMessage::ReadLineView(int width_in) {
  size_t width = static_cast<size_t>(std::clamp(width_in, 1, kMaxWidth));
  bool was_continuing = continuing_;
  DropRead();
  // Most lines are plain: shorter than the width and ended by a CR, with
  // none of the bytes the loop below drops or turns (LF, soft CR, NUL) and
  // no blank to skip at the start of a wrapped line's rest. Such a line is
  // found with one search for its CR and taken whole.
  // The LF of a CR LF goes with its CR, as below.
  if (position_ < text_end_ && buffer_[position_] == '\n' &&
      position_ > kMsgHeaderSize && buffer_[position_ - 1] == '\r')
    ++position_;
  if (position_ < text_end_ &&
      !(was_continuing && buffer_[position_] == ' ')) {
    const char* start = buffer_.data() + position_;
    size_t span = std::min(text_end_ - position_, width);
    if (const void* cr = std::memchr(start, '\r', span)) {
      const char* end = static_cast<const char*>(cr);
      const size_t n = static_cast<size_t>(end - start);
      if (!std::memchr(start, '\n', n) && !std::memchr(start, '\0', n) &&
          !std::memchr(start, '\x8D', n)) {
        position_ += static_cast<size_t>(end - start) + 1;
        continuing_ = false;
        return std::string_view(start, static_cast<size_t>(end - start));
      }
    }
  }
  continuing_ = true;
  std::string& line = line_;
  line.clear();
  bool have_blank = false;
  size_t blank_len = 0, after_blank = 0;
  bool first = true;
  for (;;) {
    char c = ReadChar();
    if (end_of_text_) return line;
    if (c == '\n') {
      // The LF of a CR LF goes with its CR; a lone LF is the line end of
      // a Unix editor, and the lines must not run together.
      if (position_ - 1 > kMsgHeaderSize && buffer_[position_ - 2] == '\r')
        continue;
      c = '\r';
    }
    if (c == '\x8D' || c == '\0') continue;
    if (line.size() == width) {
      // One character past the width: wrap after the last blank, or give
      // the extra character back.
      if (have_blank) {
        line.resize(blank_len);
        position_ = after_blank;
      } else {
        --position_;
      }
      return line;
    }
    bool at_start = first;
    first = false;
    if (c == '\r') {
      continuing_ = false;
      return line;
    }
    if (c == ' ') {
      if (at_start && was_continuing) continue;
      line += c;
      have_blank = true;
      blank_len = line.size();
      after_blank = position_;
      continue;
    }
    line += c;
  }
}

std::string StoredMessage::GetFrom() const {
  return GetNulText(buffer_, kMsgFromOffset, kMsgFromChars);
}

std::string StoredMessage::GetTo() const {
  return GetNulText(buffer_, kMsgToOffset, kMsgToChars);
}

std::string StoredMessage::GetSubject() const {
  return GetNulText(buffer_, kMsgSubjectOffset, kMsgSubjectChars);
}

std::string StoredMessage::GetDateField() const {
  return buffer_.substr(kMsgDateTimeOffset, kMsgDateTimeChars + 1);
}

NetNode StoredMessage::GetOrigNetNode() const {
  return {GetU16Le(buffer_, kMsgOrigNetOffset),
          GetU16Le(buffer_, kMsgOrigNodeOffset)};
}

NetNode StoredMessage::GetDestNetNode() const {
  return {GetU16Le(buffer_, kMsgDestNetOffset),
          GetU16Le(buffer_, kMsgDestNodeOffset)};
}

uint16_t StoredMessage::Attribute() const {
  return GetU16Le(buffer_, kMsgAttributeOffset);
}

void StoredMessage::Load() {
  std::string bytes;
  if (number_ != 0) {
    std::string name = file_name_.empty() ? MsgFileName(number_) : file_name_;
    if (auto data = fs_.TryReadFile(JoinPath(directory_, name)))
      bytes = std::move(*data);
  }
  // Bytes left empty by a missing selection or a failed read become a zero header without text
  // here.
  TakeBuffer(std::move(bytes));
}

void StoredMessage::LoadBytes(std::string_view dir, uint32_t number,
                              std::string name, std::string bytes) {
  SetDirectory(dir);
  Select(number, std::move(name));
  TakeBuffer(std::move(bytes));
}

void StoredMessage::LoadFile(const MessageFile& file, uint32_t number) {
  LoadBytes(file.dir, number, file.name, file.bytes);
  file_whole_ = file.whole;
  if (file.whole || text_end_ < buffer_.size()) return;  // a NUL ends it
  try {
    source_ = fs_.Open(file.path(), OpenMode::kRead);
    source_at_ = static_cast<int64_t>(file.bytes.size());
  } catch (const RunError&) {
    // The text ends where the read ended.
  }
}

void StoredMessage::TakeBuffer(std::string bytes) {
  parsed_flags_.reset();
  source_.reset();
  dropped_ = 0;
  buffer_ = std::move(bytes);
  raw_size_ = buffer_.size();
  file_whole_ = true;
  if (buffer_.size() < kMsgHeaderSize) buffer_.resize(kMsgHeaderSize, '\0');
  text_end_ = std::min(buffer_.find('\0', kMsgHeaderSize), buffer_.size());
  RewindText();
}

void StoredMessage::RewindText() {
  if (dropped_ > 0) {
    // The start of a text read in pieces was let go: read it again.
    buffer_.resize(kMsgHeaderSize);
    source_at_ = kMsgHeaderSize;
    dropped_ = 0;
    text_end_ = kMsgHeaderSize;
    if (!source_) {
      try {
        source_ = fs_.Open(JoinPath(directory_, file_name_), OpenMode::kRead);
      } catch (const RunError&) {
        // Gone meanwhile: its text reads as empty now.
      }
    }
  }
  position_ = kMsgHeaderSize;
  end_of_text_ = false;
  continuing_ = false;
}

void StoredMessage::Clear() {
  source_.reset();
  dropped_ = 0;
  buffer_.assign(kMsgHeaderSize, '\0');
  text_end_ = kMsgHeaderSize;
  dest_ = {};
  orig_ = {};
  RewindText();
}

void StoredMessage::Select(uint32_t number, std::string name) {
  number_ = number;
  file_name_ = std::move(name);
}

void StoredMessage::SeekTo(uint32_t n) {
  // SeekNext looks from number_ + 1 on, hence the step back. SeekTo(0) and SeekTo(1) both search
  // from 1, so a file numbered 0 is not selected.
  number_ = n == 0 ? 0 : n - 1;
  SeekNext();
}

void StoredMessage::SeekNext() {
  uint32_t target = number_ + 1;
  const MsgFile* best = nullptr;
  // One pass keeps the lowest number at or above the target, so the order of the listing does not
  // matter. The list must stay alive until Select has run, as best points into it.
  auto files = ListMsgFiles(fs_, directory_);
  for (const auto& f : files) {
    if (!f.number || *f.number < target) continue;
    if (!best || *f.number < *best->number) {
      best = &f;
    } else if (*f.number == *best->number &&
               UpperText(f.name) == UpperText(MsgFileName(*f.number)) &&
               UpperText(best->name) != UpperText(f.name)) {
      best = &f;  // "7.msg" before "007.msg"
    }
  }
  if (best)
    Select(*best->number, best->name);
  else
    Select(0, "");
}

void StoredMessage::SelectNumber(uint32_t n) {
  if (n != 0) {
    auto entry = fs_.Stat(MsgFilePath(directory_, n));
    if (entry && !(entry->attr & (kAttrDirectory | kAttrSystem))) {
      Select(n, entry->name);
      return;
    }
  }
  // Reached also when only a name such as "007.msg" carries the number; the listing finds it, or
  // else the next higher message.
  SeekTo(n);
}

void StoredMessage::LoadNumber(std::string_view dir, uint32_t number) {
  SetDirectory(dir);
  SelectNumber(number);
  Load();
}

uint32_t StoredMessage::HighestNumber() {
  return std::max<uint32_t>(HighestMsgNumber(fs_, directory_), 1);
}

std::string_view StoredMessage::Text() const {
  return std::string_view(buffer_).substr(kMsgHeaderSize,
                                          text_end_ - kMsgHeaderSize);
}

MsgNames ReadMsgNames(FileSystem& fs, uint32_t number, std::string_view dir) {
  StoredMessage msg(fs);
  msg.LoadNumber(dir, number);
  return {msg.GetFrom(), msg.GetTo(), msg.GetSubject()};
}

// Loads the whole message for one name, as the two functions below do; a caller that needs several
// saves reads with ReadMsgNames.
std::string ReadMsgFrom(FileSystem& fs, uint32_t number, std::string_view dir) {
  return ReadMsgNames(fs, number, dir).From;
}

std::string ReadMsgTo(FileSystem& fs, uint32_t number, std::string_view dir) {
  return ReadMsgNames(fs, number, dir).To;
}

std::string ReadMsgSubject(FileSystem& fs, uint32_t number,
                           std::string_view dir) {
  return ReadMsgNames(fs, number, dir).Subject;
}

bool IsMsgReceived(FileSystem& fs, uint32_t number, std::string_view dir) {
  StoredMessage msg(fs);
  msg.LoadNumber(dir, number);
  return msg.IsReceived();
}

void WriteAttributeByte(FileSystem& fs, std::string_view path,
                        unsigned char byte) {
  auto file = fs.Open(path, OpenMode::kReadWrite);
  // Byte 186 exists only in a file of at least 187 bytes.
  if (file->Size() > static_cast<int64_t>(kMsgAttributeOffset)) {
    file->Seek(kMsgAttributeOffset);
    file->Write(std::string_view(reinterpret_cast<const char*>(&byte), 1));
  }
  file->Close();
}

void MarkMovedSent(FileSystem& fs, std::string_view path) {
  // The byte is replaced, not combined: 0x91 (Private, file attach, kill/sent) becomes 0x0A and
  // loses all three.
  WriteAttributeByte(fs, path, 0x0A);
}

std::optional<unsigned char> ReadAttributeByte(FileSystem& fs,
                                               std::string_view path) {
  auto file = fs.Open(path, OpenMode::kRead);
  file->Seek(kMsgAttributeOffset);
  unsigned char byte = 0;
  size_t got = file->Read(&byte, 1);
  file->Close();
  if (got != 1) return std::nullopt;
  return byte;
}

bool IsStripCandidate(FileSystem& fs, std::string_view path) {
  auto byte = ReadAttributeByte(fs, path);
  // These are exact values, not a mask. In transit alone (0x20) fails, and so does 0xB1, which is
  // 0xA1 with the file attach bit added.
  return byte && (*byte == 0xA1 || *byte == 0xA0 || *byte == 0x21);
}

}  // namespace postlark
