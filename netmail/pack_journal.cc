#include "netmail/pack_journal.h"

#include <charconv>
#include <cstdint>

#include "netmail/busy_flag.h"
#include "netmail/packet_writer.h"
#include "platform/run_error.h"
#include "platform/signal_cleanup.h"
#include "support/text.h"

namespace postlark {
namespace {

// The first line. An entry of the first form ends the file with "END";
// one of the second ends with "END" and the CRC-32 of all before that
// line, and what follows it is left over from a longer entry before.
constexpr char kFirstLine[] = "POSTLARK JOURNAL 2";
constexpr char kFirstLineWithoutCrc[] = "POSTLARK JOURNAL 1";

std::string CrcText(uint32_t crc) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(8, '0');
  for (int i = 7; i >= 0; --i, crc >>= 4) out[i] = kHex[crc & 15];
  return out;
}

// "<word> <rest>" of one journal line; false when it does not start so.
bool TakeWord(std::string_view line, std::string_view word,
              std::string_view* rest) {
  if (!line.starts_with(word) || line.size() <= word.size() ||
      line[word.size()] != ' ')
    return false;
  *rest = line.substr(word.size() + 1);
  return true;
}

// A number and a blank off the front of `rest`.
bool TakeNumber(std::string_view* rest, int64_t* value) {
  size_t blank = rest->find(' ');
  if (blank == std::string_view::npos || blank == 0) return false;
  std::string_view digits = rest->substr(0, blank);
  bool negative = digits[0] == '-';
  if (negative) digits.remove_prefix(1);
  if (digits.empty() || digits.size() > 19) return false;
  int64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9' || v > (INT64_MAX - (c - '0')) / 10) return false;
    v = v * 10 + (c - '0');
  }
  *value = negative ? -v : v;
  rest->remove_prefix(blank + 1);
  return !rest->empty();
}

std::string Number(int64_t v) { return std::to_string(v); }

// Cuts one outbound file of the node back; false when it is not as the
// journal left it (gone, shorter, a link), and then it is left alone.
bool CutBack(FileSystem& fs, const JournalEntry::Grown& f) {
  if (fs.IsSymlink(f.path)) return false;
  auto now = fs.Stat(f.path);
  if (!now) return f.size < 0;
  if (now->IsDirectory() || now->size < f.size) return false;
  if (f.packet) {
    CutPacketBack(fs, f.path, f.size);
    return true;
  }
  if (f.size < 0) {
    fs.Remove(f.path);
    return true;
  }
  // A flow or request file that ends in Ctrl-Z got its lines before its
  // first Ctrl-Z (AppendOutboundLines): what follows that Ctrl-Z is the
  // old end. A cut at the old size kept the start of the new lines and
  // lost the Ctrl-Z.
  if (now->size > f.size) {
    std::string data = fs.ReadFile(f.path);
    size_t ctrl_z = data.find(kCtrlZ);
    if (!data.empty() && data.back() == kCtrlZ &&
        data.size() - ctrl_z <= static_cast<size_t>(f.size)) {
      size_t tail = data.size() - ctrl_z;
      fs.ReplaceFile(f.path,
                     data.substr(0, static_cast<size_t>(f.size) - tail) +
                         data.substr(ctrl_z),
                     kFileModeShared, true);
      return true;
    }
  }
  auto file = fs.Open(f.path, OpenMode::kReadWrite);
  file->Truncate(f.size);
  file->Sync();
  file->Close();
  return true;
}

// Removes the copy the journal names when it holds the message's bytes,
// or the first part of them (cut short by the crash); a file of another
// content under that name is not the copy.
bool RemoveCopy(FileSystem& fs, const JournalEntry& e,
                const std::string& copy_path) {
  if (copy_path.empty() || !fs.FileExists(copy_path)) return false;
  auto copy = fs.TryReadFile(copy_path);
  auto message = fs.TryReadFile(e.message);
  if (!copy || !message || copy->size() > message->size() ||
      message->compare(0, copy->size(), *copy) != 0)
    return false;
  fs.Remove(copy_path);
  return true;
}

bool SameFile(const JournalEntry& e, const DirEntry& now) {
  return !now.IsDirectory() && now.size == e.message_size &&
         now.inode == e.message_inode && now.mtime_ns == e.message_mtime_ns;
}

}  // namespace

std::string JournalText(const JournalEntry& e) {
  std::string out;
  out.reserve(160 + e.message.size() + e.copy.size() + e.strip_copy.size() +
              80 * e.files.size());
  auto number = [&out](int64_t v) {
    char text[24];
    out.append(text, std::to_chars(text, text + sizeof text, v).ptr);
  };
  out += kFirstLine;
  out += "\nMESSAGE ";
  number(e.message_size);
  out += ' ';
  number(static_cast<int64_t>(e.message_inode));
  out += ' ';
  number(e.message_mtime_ns);
  out += ' ';
  out += e.message;
  out += '\n';
  if (!e.copy.empty()) {
    out += "COPY ";
    out += e.copy;
    out += '\n';
  }
  if (!e.strip_copy.empty()) {
    out += "STRIP ";
    out += e.strip_copy;
    out += '\n';
  }
  for (const auto& w : e.written) {
    out += "WRITTEN ";
    out += w;
    out += '\n';
  }
  for (const auto& f : e.files) {
    out += f.packet ? "PACKET " : "FILE ";
    number(f.size);
    out += ' ';
    out += f.path;
    out += '\n';
  }
  uint32_t crc = Crc32(out);
  out += "END ";
  out += CrcText(crc);
  out += '\n';
  return out;
}

std::optional<JournalEntry> ParseJournal(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  bool with_crc = text.starts_with(std::string(kFirstLine) + "\n");
  bool ended = false;
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n') {
      std::string_view line = text.substr(start, i - start);
      if (with_crc && line.starts_with("END ")) {
        // The entry is whole only when the CRC says so: a write cut short
        // over a longer entry leaves that entry's END line behind it.
        if (line != "END " + CrcText(Crc32(text.substr(0, start))))
          return std::nullopt;
        lines.push_back("END");
        ended = true;
        break;
      }
      lines.push_back(line);
      start = i + 1;
    }
  if (with_crc ? !ended
               : start != text.size() || lines.empty() ||
                     lines.front() != kFirstLineWithoutCrc)
    return std::nullopt;
  if (lines.size() < 3 || lines.back() != "END") return std::nullopt;
  JournalEntry e;
  std::string_view rest;
  int64_t inode = 0;
  if (!TakeWord(lines[1], "MESSAGE", &rest) ||
      !TakeNumber(&rest, &e.message_size) || !TakeNumber(&rest, &inode) ||
      !TakeNumber(&rest, &e.message_mtime_ns))
    return std::nullopt;
  e.message_inode = static_cast<uint64_t>(inode);
  e.message = rest;
  for (size_t k = 2; k + 1 < lines.size(); ++k) {
    JournalEntry::Grown f;
    if (TakeWord(lines[k], "COPY", &rest) && e.copy.empty() &&
        e.files.empty()) {
      e.copy = rest;
      continue;
    }
    if (TakeWord(lines[k], "STRIP", &rest) && e.strip_copy.empty() &&
        e.files.empty()) {
      e.strip_copy = rest;
      continue;
    }
    if (TakeWord(lines[k], "WRITTEN", &rest) && e.files.empty()) {
      e.written.emplace_back(rest);
      continue;
    }
    f.packet = TakeWord(lines[k], "PACKET", &rest);
    if (!f.packet && !TakeWord(lines[k], "FILE", &rest)) return std::nullopt;
    if (!TakeNumber(&rest, &f.size) || f.size < -1) return std::nullopt;
    f.path = rest;
    e.files.push_back(std::move(f));
  }
  return e;
}

JournalEntry JournalFor(FileSystem& fs, const DirEntry& message_entry,
                        const std::string& message,
                        const std::vector<std::string>& files,
                        std::optional<int64_t> packet_size) {
  JournalEntry e;
  e.message = message;
  e.message_size = message_entry.size;
  e.message_inode = message_entry.inode;
  e.message_mtime_ns = message_entry.mtime_ns;
  for (size_t k = 0; k < files.size(); ++k) {
    if (k == 0 && packet_size) {
      e.files.push_back({files[k], *packet_size, true});
      continue;
    }
    auto now = fs.Stat(files[k]);
    e.files.push_back({files[k], now ? now->size : -1, k == 0});
  }
  return e;
}

namespace {

// The journal's handle, opened (and emptied) on first use in the run.
FileHandle& OpenJournal(RunContext& ctx) {
  if (!ctx.journal) {
    ctx.journal =
        ctx.fs.Open(ctx.WorkFile(kJournalFile), OpenMode::kCreate, 0600);
    ctx.journal->MarkBookkeeping();
    // An entry a message: written into memory where the host can map it.
    ctx.journal->MapStartForRewrites();
    ctx.journal_empty = true;
  }
  return *ctx.journal;
}

}  // namespace

void WriteJournal(RunContext& ctx, const JournalEntry& entry) {
  // One whole write before anything of the node grows: a run killed at
  // any later moment leaves the entry for the next run to settle. It is
  // not synced per message (that would cost a disk flush per message);
  // the run puts everything on the disk once at its end. The entry goes
  // over the one before without a cut: what is left of a longer one
  // behind its END line is not read. Where the host maps the journal's
  // start, the write is a copy into memory: a kill in the middle of it
  // leaves an entry whose CRC does not match, or the entry before whole,
  // and both mean that nothing of this message has grown yet.
  // The entry before is done with first: its message may still be on its
  // way out, or have to be taken back by it.
  ctx.FinishPendingRetire();
  FileHandle& file = OpenJournal(ctx);
  ctx.journal_empty = false;
  // The message's log lines so far go out beside the entry, which is
  // written before its node's files grow; the packet's append may go on
  // beside the lines (the entry undoes it), which are out before the
  // message leaves.
  ctx.reporter.FlushLogSoon();
  file.WriteAt(0, JournalText(entry));
}

void ClearJournal(RunContext& ctx) {
  // An emptying that does not reach the disk before a crash leaves an
  // entry whose message has left: the next run finds nothing to undo.
  if (!ctx.journal || ctx.journal_empty) return;
  OpenJournal(ctx).Truncate(0);
  ctx.journal_empty = true;
  // Nothing is half sent now: a signal may give every flag back.
  EndCleanupHold();
}

void RemoveJournal(RunContext& ctx) {
  if (ctx.journal) {
    try {
      ClearJournal(ctx);
    } catch (const RunError&) {
    }
    try {
      ctx.journal->Close();
    } catch (const RunError&) {
    }
    ctx.journal.reset();
  }
  std::string path = ctx.WorkFile(kJournalFile);
  auto entry = ctx.fs.Stat(path);
  if (entry && entry->size == 0 && !entry->IsDirectory())
    ctx.fs.TryRemove(path);
}

std::string UndoJournalEntry(FileSystem& fs, const JournalEntry& entry) {
  std::string done;
  for (const auto& f : entry.files) {
    auto before = fs.Stat(f.path);
    bool grown = before ? before->size != f.size : f.size >= 0;
    if (!CutBack(fs, f))
      done += ", " + f.path + " changed meanwhile, left as it is";
    else if (grown)
      done += ", " + f.path +
              (f.size < 0 ? " removed"
                          : " cut back to " + Number(f.size) + " bytes");
  }
  if (RemoveCopy(fs, entry, entry.copy))
    done += ", its copy " + entry.copy + " removed";
  if (RemoveCopy(fs, entry, entry.strip_copy))
    done += ", its /STRIP copy " + entry.strip_copy + " removed";
  for (const auto& w : entry.written)
    if (!fs.IsSymlink(w) && fs.FileExists(w)) {
      fs.Remove(w);
      done += ", " + w + " removed";
    }
  return done;
}

bool SettleJournal(RunContext& ctx) {
  FileSystem& fs = ctx.fs;
  std::string path = ctx.WorkFile(kJournalFile);
  // Settling works from the file and may remove it: a handle opened
  // before would write to a file no later run reads. The next entry opens
  // the journal afresh.
  ctx.journal.reset();
  ctx.journal_empty = true;
  if (!fs.Exists(path)) return true;
  std::string journal = fs.ReadFile(path);
  if (journal.empty()) return true;  // emptied: no message was being sent
  auto entry = ParseJournal(journal);
  // A journal cut short was being written: nothing had grown yet.
  auto now = entry ? fs.Stat(entry->message) : std::nullopt;
  if (!entry || !now || !SameFile(*entry, *now)) {
    fs.Remove(path);
    return true;
  }
  const std::string name = BaseName(entry->message);
  std::optional<BusyFlag> flag;
  if (!entry->files.empty()) {
    flag.emplace(fs, ctx.clock, ctx.reporter,
                 BusyFlagPathFor(entry->files.front().path));
    if (flag->Take() != BusyResult::kTaken) {
      std::string text =
          BusyNodeText(flag->shown_path(), "the interrupted " + name);
      ctx.reporter.StatusLine(" " + text);
      ctx.reporter.LogLine('!', text);
      return false;
    }
  }
  std::string done = UndoJournalEntry(fs, *entry);
  std::string text = "The last run stopped while sending " + name + " on" +
                     done + "; it is sent again";
  ctx.reporter.StatusLine(" " + text);
  ctx.reporter.LogLine('!', text);
  fs.Remove(path);
  return true;
}

}  // namespace postlark
