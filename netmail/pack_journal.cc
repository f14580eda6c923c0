#include "netmail/pack_journal.h"

#include <charconv>
#include <map>
#include <memory>
#include <set>

#include "msgbase/msg_files.h"
#include "msgbase/msg_header.h"
#include "msgbase/stored_message.h"
#include "netmail/busy_flag_set.h"
#include "netmail/packet_format.h"
#include "netmail/packet_writer.h"
#include "platform/run_error.h"
#include "support/crc32c.h"
#include "support/text.h"

namespace postlark {
namespace {

constexpr char kFirstLine[] = "POSTLARK JOURNAL 3";

std::string Hex(uint32_t v) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(8, '0');
  for (int i = 7; i >= 0; --i, v >>= 4) out[i] = kHex[v & 15];
  return out;
}

std::string HexBytes(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// One line's fields, taken off its front; the rest is the path.
class Fields {
 public:
  explicit Fields(std::string_view line) : rest_(line) {}
  // The next field and its blank; false when there is none.
  bool Word(std::string_view* word) {
    size_t blank = rest_.find(' ');
    if (blank == std::string_view::npos) return false;
    *word = rest_.substr(0, blank);
    rest_.remove_prefix(blank + 1);
    return true;
  }
  bool Number(int64_t* value) {
    std::string_view w;
    if (!Word(&w) || w.empty()) return false;
    auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), *value);
    return ec == std::errc() && end == w.data() + w.size();
  }
  bool Crc(uint32_t* value) {
    std::string_view w;
    if (!Word(&w) || w.size() != 8) return false;
    uint32_t v = 0;
    for (char c : w) {
      int d = HexDigit(c);
      if (d < 0) return false;
      v = v << 4 | static_cast<uint32_t>(d);
    }
    *value = v;
    return true;
  }
  std::string_view rest() const { return rest_; }

 private:
  std::string_view rest_;
};

void AppendNumber(std::string& out, int64_t v) {
  char text[24];
  out.append(text, std::to_chars(text, text + sizeof text, v).ptr);
  out += ' ';
}

}  // namespace

std::string JournalText(const JournalBatch& batch) {
  std::string out = kFirstLine;
  out += '\n';
  for (const JournalMessage& m : batch.messages) {
    out += "MESSAGE ";
    AppendNumber(out, m.size);
    AppendNumber(out, static_cast<int64_t>(m.inode));
    AppendNumber(out, m.mtime_ns);
    out += m.path;
    out += '\n';
    for (const JournalWrite& w : m.writes) {
      out += w.kind == JournalWrite::Kind::kPacket ? "WRITE P " : "WRITE L ";
      AppendNumber(out, w.offset);
      AppendNumber(out, w.length);
      out += Hex(w.crc);
      out += w.made ? " 1 " : " 0 ";
      AppendNumber(out, w.tail);
      out += w.path;
      out += '\n';
    }
    for (const JournalFile& f : m.files) {
      out += "FILE ";
      AppendNumber(out, f.size);
      out += Hex(f.crc);
      out += ' ';
      out += f.copy ? "-" : HexBytes(f.bytes);
      out += ' ';
      out += f.path;
      out += '\n';
    }
    out += "LEAVE ";
    out += m.leaving == Leaving::kStays    ? "S "
           : m.leaving == Leaving::kRemove ? "R "
                                           : "M ";
    AppendNumber(out, m.into_number);
    out += m.mark_sent ? "1 " : "0 ";
    out += m.into_dir;
    out += '\n';
  }
  out += "END " + Hex(Crc32c(0, out)) + "\n";
  return out;
}

std::optional<JournalBatch> ParseJournal(std::string_view text) {
  const std::string first = std::string(kFirstLine) + "\n";
  if (!text.starts_with(first)) return std::nullopt;
  JournalBatch batch;
  size_t start = first.size();
  for (;;) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view line = text.substr(start, end - start);
    Fields f(line);
    std::string_view kind;
    if (!f.Word(&kind)) return std::nullopt;
    if (kind == "END") {
      // Whole only when the CRC says so: a write cut short over a longer
      // journal leaves that one's END line behind it.
      if (f.rest() != Hex(Crc32c(0, text.substr(0, start))))
        return std::nullopt;
      return batch;
    }
    if (kind == "MESSAGE") {
      JournalMessage m;
      int64_t inode = 0;
      if (!f.Number(&m.size) || !f.Number(&inode) || !f.Number(&m.mtime_ns))
        return std::nullopt;
      m.inode = static_cast<uint64_t>(inode);
      m.path = f.rest();
      batch.messages.push_back(std::move(m));
    } else if (batch.messages.empty()) {
      return std::nullopt;
    } else if (kind == "WRITE") {
      JournalWrite w;
      std::string_view k, made;
      if (!f.Word(&k) || (k != "P" && k != "L") || !f.Number(&w.offset) ||
          !f.Number(&w.length) || !f.Crc(&w.crc) || !f.Word(&made) ||
          !f.Number(&w.tail) || w.offset < 0 || w.length < 0 || w.tail < 0)
        return std::nullopt;
      w.kind = k == "P" ? JournalWrite::Kind::kPacket
                        : JournalWrite::Kind::kLines;
      w.made = made == "1";
      w.path = f.rest();
      batch.messages.back().writes.push_back(std::move(w));
    } else if (kind == "FILE") {
      JournalFile file;
      std::string_view bytes;
      if (!f.Number(&file.size) || !f.Crc(&file.crc) || !f.Word(&bytes))
        return std::nullopt;
      file.copy = bytes == "-";
      if (!file.copy) {
        if (bytes.size() % 2) return std::nullopt;
        for (size_t i = 0; i < bytes.size(); i += 2) {
          int hi = HexDigit(bytes[i]), lo = HexDigit(bytes[i + 1]);
          if (hi < 0 || lo < 0) return std::nullopt;
          file.bytes += static_cast<char>(hi << 4 | lo);
        }
      }
      file.path = f.rest();
      batch.messages.back().files.push_back(std::move(file));
    } else if (kind == "LEAVE") {
      JournalMessage& m = batch.messages.back();
      std::string_view how, mark;
      int64_t number = 0;
      if (!f.Word(&how) || !f.Number(&number) || !f.Word(&mark) ||
          number < 0 || number > UINT32_MAX)
        return std::nullopt;
      if (how == "S")
        m.leaving = Leaving::kStays;
      else if (how == "R")
        m.leaving = Leaving::kRemove;
      else if (how == "M")
        m.leaving = Leaving::kMoveInto;
      else
        return std::nullopt;
      m.into_number = static_cast<uint32_t>(number);
      m.mark_sent = mark == "1";
      m.into_dir = f.rest();
    } else {
      return std::nullopt;
    }
    start = end + 1;
  }
}

namespace {

// The files a settle reads: each opened once.
class Reader {
 public:
  explicit Reader(FileSystem& fs) : fs_(fs) {}
  // True iff `length` bytes at `offset` of `path` have the checksum.
  bool Holds(const std::string& path, int64_t offset, int64_t length,
             uint32_t crc) {
    FileHandle* file = Open(path);
    if (!file) return false;
    uint32_t got = 0;
    std::string piece(64 * 1024, '\0');
    while (length > 0) {
      size_t want = static_cast<size_t>(
          std::min<int64_t>(length, static_cast<int64_t>(piece.size())));
      size_t n = file->ReadAt(offset, piece.data(), want);
      if (n != want) return false;
      got = Crc32c(got, std::string_view(piece).substr(0, n));
      offset += static_cast<int64_t>(n);
      length -= static_cast<int64_t>(n);
    }
    return got == crc;
  }
  void Forget(const std::string& path) { open_.erase(path); }

 private:
  FileHandle* Open(const std::string& path) {
    auto it = open_.find(path);
    if (it != open_.end()) return it->second.get();
    std::unique_ptr<FileHandle> file;
    // A file that is not there, or not a plain file of its own, holds
    // nothing the journal wrote.
    if (!fs_.IsSymlink(path)) {
      try {
        file = fs_.Open(path, OpenMode::kRead);
      } catch (const RunError&) {
      }
    }
    return (open_[path] = std::move(file)).get();
  }

  FileSystem& fs_;
  std::map<std::string, std::unique_ptr<FileHandle>> open_;
};

bool FileHolds(Reader& reader, const JournalFile& f) {
  return reader.Holds(f.path, 0, f.size, f.crc);
}

// Where the batch's writes in one file begin to be cut out, and what the
// file needs then.
struct Cut {
  int64_t at = 0;
  JournalWrite::Kind kind = JournalWrite::Kind::kPacket;
  bool made = false;  // made by the batch, and the cut takes all of it
  int64_t tail = 0;
};

// True iff the message `m` is no longer in NetMail as the journal knows it.
bool Left(FileSystem& fs, const JournalMessage& m) {
  auto now = fs.Stat(m.path);
  return !now || now->name != BaseName(m.path) || now->inode != m.inode;
}

bool SameMessage(const JournalMessage& m, const DirEntry& now) {
  return !(now.attr & (kAttrDirectory | kAttrSystem)) &&
         now.inode == m.inode && now.size == m.size &&
         now.mtime_ns == m.mtime_ns;
}

// Removes what a rewrite of the flow or request file `path` that was
// stopped left beside it: its hidden temporary file (FileSystem::ReplaceFile
// names it "." and the name, "." and six characters).
void RemoveRewriteLeftovers(FileSystem& fs, const std::string& path) {
  const std::string folder = DirName(path);
  const std::string prefix = "." + BaseName(path) + ".";
  for (const auto& e : fs.Find(JoinPath(folder, prefix + "*"), kAttrHidden))
    if (e.name.size() == prefix.size() + 6 && e.name.starts_with(prefix) &&
        !e.IsDirectory())
      fs.TryRemove(JoinPath(folder, e.name));
}

// Cuts the batch's lines out of a flow or request file from `cut.at`; the
// text says what was done.
std::string CutLines(FileSystem& fs, const std::string& path, const Cut& cut,
                     std::set<std::string>* folders) {
  if (cut.made && cut.at == 0) {
    fs.Remove(path);
    folders->insert(DirName(path));
    return path + " removed";
  }
  if (cut.tail == 0) {
    auto file = fs.Open(path, OpenMode::kReadWrite);
    if (file->Size() < cut.at) return path + " left as it is";
    file->Truncate(cut.at);
    file->Sync();
    file->Close();
    return path + " cut back to " + NumberText(cut.at) + " bytes";
  }
  RemoveRewriteLeftovers(fs, path);
  std::string data = fs.ReadFile(path);
  if (static_cast<int64_t>(data.size()) < cut.at + cut.tail)
    return path + " left as it is";
  fs.ReplaceFile(path,
                 data.substr(0, static_cast<size_t>(cut.at)) +
                     data.substr(data.size() - static_cast<size_t>(cut.tail)),
                 kFileModeShared, true);
  folders->insert(DirName(path));
  return path + " cut back to " + NumberText(cut.at + cut.tail) + " bytes";
}

// The packet as its last sent message left it: `end` bytes and the
// terminator, whatever a torn write left after them.
void EndPacketAt(FileSystem& fs, const std::string& path, int64_t end) {
  auto file = fs.Open(path, OpenMode::kReadWrite);
  char tail[2] = {1, 1};
  if (file->Size() == end + 2 && file->ReadAt(end, tail, 2) == 2 &&
      tail[0] == 0 && tail[1] == 0)
    return;
  file->Truncate(end);
  file->WriteAt(end, std::string(2, '\0'));
  file->Sync();
  file->Close();
}

// Removes the file `f` the commit made for `m`, when it is there and holds
// what the commit wrote, or the first part of it (a write cut short);
// true iff it was removed.
bool RemoveMadeFile(FileSystem& fs, const JournalMessage& m,
                    const JournalFile& f) {
  if (fs.IsSymlink(f.path) || !fs.FileExists(f.path)) return false;
  auto now = fs.TryReadFile(f.path);
  if (!now || static_cast<int64_t>(now->size()) > f.size) return false;
  std::string expected;
  if (f.copy) {
    // A copy of the message holds its bytes, but for a mark of /MOVESNT.
    auto message = fs.TryReadFile(m.path);
    if (!message) return false;
    expected = std::move(*message);
    if (m.mark_sent && expected.size() > kMsgAttributeOffset &&
        now->size() > kMsgAttributeOffset)
      expected[kMsgAttributeOffset] = (*now)[kMsgAttributeOffset];
  } else {
    expected = f.bytes;
  }
  if (expected.compare(0, now->size(), *now) != 0) return false;
  fs.Remove(f.path);
  return true;
}

// Sets the /MOVESNT mark on the message `m` where it was moved, when it is
// the message's own file under the number the journal gave it.
void MarkIfMoved(FileSystem& fs, const JournalMessage& m) {
  std::string target = MsgFilePath(m.into_dir, m.into_number);
  auto there = fs.Stat(target);
  if (!there || there->inode != m.inode) return;
  auto byte = ReadAttributeByte(fs, target);
  if (byte && *byte != 0x0A) MarkMovedSent(fs, target);
}

// The message `m`, sent, leaves NetMail as the commit would have made it
// leave; `folders` gets the folders whose names change.
void FinishLeaving(FileSystem& fs, const JournalMessage& m,
                   std::set<std::string>* folders) {
  folders->insert(DirName(m.path));
  if (m.leaving == Leaving::kRemove) {
    fs.Remove(m.path);
    return;
  }
  // Under its number, or the next free one when another file took it.
  std::string dir = m.into_dir;
  uint32_t number = m.into_number;
  for (int attempt = 0;; ++attempt) {
    std::string target = MsgFilePath(dir, number);
    int error = 0;
    switch (fs.RenameIfFree(m.path, HostPath(target), &error)) {
      case FileSystem::RenameResult::kRenamed:
        folders->insert(DirectoryPath(dir));
        if (m.mark_sent) MarkMovedSent(fs, target);
        return;
      case FileSystem::RenameResult::kTargetExists:
        if (attempt >= 3) throw RunError(kAccessDenied, target);
        number = HighestMsgNumber(fs, dir) + 1;
        continue;
      case FileSystem::RenameResult::kFailed:
        throw RunError(error ? error : kAccessDenied, m.path);
    }
  }
}

}  // namespace

void SettleBatch(FileSystem& fs, const JournalBatch& batch, bool undo_all,
                 std::vector<std::string>* lines) {
  Reader reader(fs);
  std::map<std::string, Cut> cuts;
  std::map<std::string, int64_t> packet_ends;  // end of the last message
  std::vector<bool> sent(batch.messages.size(), false);
  for (size_t k = 0; k < batch.messages.size(); ++k) {
    const JournalMessage& m = batch.messages[k];
    // A message that left NetMail left only once all the batch's files were
    // on the disk: it was sent, whatever became of its packet since (the
    // mailer may have sent it on, once the run had given the flags back).
    const bool left =
        !undo_all && m.leaving != Leaving::kStays && Left(fs, m);
    bool whole = !undo_all;
    for (const JournalWrite& w : m.writes) {
      // A message that left NetMail left once the batch's files were on
      // the disk: a file of it that is gone since was sent on by the
      // mailer. (One another program removed before its bytes were there
      // has its bytes cut out like any other's.)
      if (whole && left && !fs.Exists(w.path)) continue;
      if (whole && (cuts.count(w.path) ||
                    !reader.Holds(w.path, w.offset, w.length, w.crc)))
        whole = false;
    }
    for (const JournalFile& f : m.files)
      if (whole && !FileHolds(reader, f)) whole = false;
    sent[k] = whole;
    for (const JournalWrite& w : m.writes) {
      if (whole) {
        if (w.kind == JournalWrite::Kind::kPacket)
          packet_ends[w.path] = w.offset + w.length;
      } else {
        // The first cut in a file is the earliest: each message's bytes
        // follow those of the messages before it.
        bool all = w.made && (w.kind == JournalWrite::Kind::kPacket
                                  ? w.offset == int64_t{kPacketHeaderSize}
                                  : w.offset == 0);
        cuts.try_emplace(w.path, Cut{w.offset, w.kind, all, w.tail});
      }
    }
  }
  std::set<std::string> folders;  // whose names changed
  std::vector<std::string> synced;  // files changed
  for (const auto& [path, cut] : cuts) {
    reader.Forget(path);
    if (!fs.FileExists(path) || fs.IsSymlink(path)) continue;
    if (cut.kind == JournalWrite::Kind::kLines) {
      lines->push_back(CutLines(fs, path, cut, &folders));
    } else if (cut.made) {
      fs.Remove(path);
      folders.insert(DirName(path));
      lines->push_back(path + " removed");
    } else if (auto now = fs.Stat(path); now && now->size < cut.at) {
      // Shorter than the point the journal cuts at: what it holds is not
      // what the journal knows, and nothing may be appended to it.
      std::string aside = SetFileAside(fs, path);
      folders.insert(DirName(path));
      lines->push_back(path + " is not as it was left, renamed to " +
                       BaseName(aside));
    } else {
      CutPacketBack(fs, path, cut.at);
      lines->push_back(path + " cut back to " + NumberText(cut.at + 2) +
                       " bytes");
    }
  }
  for (const auto& [path, end] : packet_ends) {
    if (cuts.count(path) || !fs.FileExists(path) || fs.IsSymlink(path))
      continue;
    reader.Forget(path);
    EndPacketAt(fs, path, end);
  }
  size_t left = 0, again = 0;
  for (size_t k = 0; k < batch.messages.size(); ++k) {
    if (sent[k]) continue;
    ++again;
    const JournalMessage& m = batch.messages[k];
    for (const JournalFile& f : m.files)
      if (RemoveMadeFile(fs, m, f)) {
        folders.insert(DirName(f.path));
        lines->push_back(f.path + " removed");
      }
  }
  for (const std::string& folder : folders) fs.SyncDirectory(folder);
  folders.clear();
  // Only now, with every file as the sent messages need it on the disk,
  // do they leave.
  for (size_t k = 0; k < batch.messages.size(); ++k) {
    const JournalMessage& m = batch.messages[k];
    if (!sent[k] || m.leaving == Leaving::kStays) continue;
    auto now = fs.Stat(m.path);
    if (!now || BaseName(m.path) != now->name) {
      // Moved already; a run stopped before its mark was made leaves it
      // for this one.
      if (m.mark_sent) MarkIfMoved(fs, m);
      continue;
    }
    if (!SameMessage(m, *now)) {
      lines->push_back(m.path + " was changed since it was sent, left in "
                                "NetMail");
      continue;
    }
    FinishLeaving(fs, m, &folders);
    ++left;
  }
  for (const std::string& folder : folders) fs.SyncDirectory(folder);
  if (left > 0)
    lines->push_back(NumberText(left) + " sent message" +
                     (left == 1 ? " leaves" : "s leave") + " NetMail now");
  if (again > 0)
    lines->push_back(NumberText(again) + " message" +
                     (again == 1 ? " is" : "s are") + " sent again");
}

bool SettleJournal(NetmailContext& ctx) {
  FileSystem& fs = ctx.fs;
  const std::string path = ctx.WorkFile(kJournalFile);
  if (!fs.Exists(path)) return true;
  auto batch = ParseJournal(fs.ReadFile(path));
  // A journal cut short was being written: nothing had been written after
  // it yet.
  if (!batch || batch->messages.empty()) {
    fs.Remove(path);
    return true;
  }
  // The nodes' flags, for the cut: the mailer must not be sending what is
  // cut back.
  BusyFlagSet flags(fs, ctx.clock, ctx.reporter);
  std::set<std::string> flag_paths;
  for (const JournalMessage& m : batch->messages)
    for (const JournalWrite& w : m.writes)
      flag_paths.insert(BusyFlagPathFor(w.path));
  for (const std::string& flag : flag_paths) {
    std::string shown;
    if (!fs.IsDirectory(DirName(flag))) continue;
    if (flags.Take(flag, &shown) != BusyResult::kTaken) {
      std::string text =
          BusyNodeText(shown, "the interrupted batch of " +
                                  NumberText(batch->messages.size()) +
                                  " messages");
      ctx.reporter.StatusLine(" " + text);
      ctx.reporter.LogLine('!', text);
      return false;
    }
  }
  std::vector<std::string> done;
  SettleBatch(fs, *batch, false, &done);
  std::string text = "The last run stopped while sending a batch of " +
                     NumberText(batch->messages.size()) + " message" +
                     (batch->messages.size() == 1 ? "" : "s") + " on";
  for (const std::string& line : done) text += ", " + line;
  ctx.reporter.StatusLine(" " + text);
  ctx.reporter.LogLine('!', text);
  fs.Remove(path);
  flags.GiveBack();
  return true;
}

}  // namespace postlark
