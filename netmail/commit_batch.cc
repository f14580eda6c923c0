#include "netmail/commit_batch.h"

#include <algorithm>

#include "msgbase/address.h"
#include "msgbase/msg_files.h"
#include "msgbase/msg_header.h"
#include "msgbase/stored_message.h"
#include "netmail/packet_format.h"
#include "netmail/packet_text.h"
#include "netmail/packet_writer.h"
#include "platform/run_error.h"
#include "platform/signal_cleanup.h"
#include "support/crc32c.h"
#include "support/file_utils.h"
#include "support/text.h"

namespace postlark {
namespace {

// A commit takes at most this many messages, or this many bytes of
// packets and message files: the journal and what is held in memory stay
// small, and a batch still spreads its flushes of the disk over a
// thousand messages.
constexpr size_t kBatchMessages = 1000;
constexpr int64_t kBatchBytes = int64_t{8} << 20;
constexpr size_t kPiece = 64 * 1024;

bool EndsLine(char c) { return c == '\n' || c == '\r'; }

void Report(Reporter& reporter, const std::string& text) {
  reporter.StatusLine(" " + text);
  reporter.LogLine('!', text);
}

// Streams the text of the stored message `path` (from the end of its
// header to `text_end`) into `out` at `*at`, as PacketTextStream carries
// it.
void WriteCarriedText(FileSystem& fs, const std::string& path,
                      int64_t text_end, FileHandle& out, int64_t* at) {
  auto in = fs.Open(path, OpenMode::kRead);
  PacketTextStream stream;
  std::string piece(kPiece, '\0');
  std::string carried;
  int64_t from = kMsgHeaderSize;
  while (from < text_end) {
    size_t want = static_cast<size_t>(
        std::min<int64_t>(text_end - from, static_cast<int64_t>(kPiece)));
    size_t n = in->ReadAt(from, piece.data(), want);
    if (n == 0) throw RunError(kDiskReadError, path);
    from += static_cast<int64_t>(n);
    carried.clear();
    stream.Add(std::string_view(piece).substr(0, n), carried);
    out.WriteAt(*at, carried);
    *at += static_cast<int64_t>(carried.size());
  }
}

// Copies the file `from` whole into `out`, with `mark_sent` its attribute
// byte set to 0x0A.
void WriteCopy(FileSystem& fs, const std::string& from, bool mark_sent,
               FileHandle& out) {
  auto in = fs.Open(from, OpenMode::kRead);
  std::string piece(kPiece, '\0');
  int64_t at = 0;
  while (size_t n = in->ReadAt(at, piece.data(), kPiece)) {
    if (mark_sent && at <= int64_t{kMsgAttributeOffset} &&
        at + static_cast<int64_t>(n) > int64_t{kMsgAttributeOffset})
      piece[kMsgAttributeOffset - static_cast<size_t>(at)] = 0x0A;
    out.WriteAt(at, std::string_view(piece).substr(0, n));
    at += static_cast<int64_t>(n);
  }
}

}  // namespace

std::string NewMessageFile::path() const { return MsgFilePath(dir, number); }

CommitBatch::CommitBatch(NetmailContext& ctx)
    : ctx_(ctx), flags_(ctx.fs, ctx.clock, ctx.reporter) {}

CommitBatch::~CommitBatch() = default;

NodeFiles* CommitBatch::Node(const OutboundPaths& paths,
                             const std::string& what) {
  auto it = nodes_.find(paths.packet);
  if (it != nodes_.end()) {
    if (it->second) return it->second.get();
    Report(ctx_.reporter, "The files of " + paths.busy_flag +
                              " were set aside, " + what +
                              " left for the next run");
    return nullptr;
  }
  FileSystem& fs = ctx_.fs;
  std::string shown;
  if (flags_.Take(paths.busy_flag, &shown) != BusyResult::kTaken) {
    Report(ctx_.reporter, BusyNodeText(shown, what));
    return nullptr;
  }
  // A flow or request file with a name elsewhere: what the mailer is told
  // to send (and delete) could be anything the link leads to, and what is
  // appended lands there. Each such file is set aside, and the node waits.
  bool linked_any = false;
  for (const auto& [file, there] :
       {std::pair{&paths.flow, paths.flow_there},
        std::pair{&paths.request, paths.request_there}}) {
    if (!there) continue;  // nothing under the name when it was looked up
    auto entry = fs.Stat(*file);
    const bool linked = fs.IsSymlink(*file);
    if (!linked && !(entry && entry->links > 1)) continue;
    std::string aside = SetFileAside(fs, *file);
    Report(ctx_.reporter,
           *file + (linked ? " is a symbolic link" : " has other names") +
               ", renamed to " + BaseName(aside) + "; " + what +
               " left for the next run");
    linked_any = true;
  }
  if (linked_any) {
    nodes_[paths.packet] = nullptr;
    return nullptr;
  }
  auto node = std::make_unique<NodeFiles>();
  node->paths = paths;
  node->flow_asked = true;
  node->flow_found = paths.flow_there;
  std::string why;
  int64_t size = -1;
  const PacketState state = paths.packet_there
                                ? CheckPacket(fs, paths.packet, &why, &size)
                                : PacketState::kMissing;
  switch (state) {
    case PacketState::kMissing:
      break;
    case PacketState::kEmpty:
      // Left by an earlier failure: the commit makes it anew.
      node->packet_found = true;
      fs.Remove(paths.packet);
      break;
    case PacketState::kSound:
      node->packet_found = true;
      node->packet_size = size;
      break;
    case PacketState::kDamaged: {
      std::string aside = SetFileAside(fs, paths.packet);
      Report(ctx_.reporter, "Packet " + paths.packet + " " + why +
                                ", renamed to " + BaseName(aside) +
                                "; the mail goes into a fresh packet");
      break;
    }
  }
  for (const std::string& folder : paths.made_folders)
    made_folders_.insert(DirName(PlainFolderPath(folder)));
  return (nodes_[paths.packet] = std::move(node)).get();
}

uint32_t CommitBatch::ReserveNumber(const std::string& dir, uint32_t floor) {
  const std::string key = DirectoryPath(dir);
  auto it = next_numbers_.find(key);
  if (it == next_numbers_.end()) {
    uint32_t highest = HighestMsgNumber(ctx_.fs, dir);
    it = next_numbers_
             .emplace(key, std::max<uint32_t>(highest, floor - 1) + 1)
             .first;
  }
  return it->second++;
}

void CommitBatch::MakeFolder(const std::string& dir) {
  std::string path = StripTrailingBackslash(dir);
  if (path.empty() || DirectoryExists(ctx_.fs, path)) return;
  if (ctx_.fs.MakeDirectory(path))
    made_folders_.insert(DirName(PlainFolderPath(path)));
}

void CommitBatch::NoteFolderMade(const std::string& dir) {
  std::string path = StripTrailingBackslash(dir);
  if (!path.empty()) made_folders_.insert(DirName(PlainFolderPath(path)));
}

const OutboundPaths& CommitBatch::Names(const FtnAddress& target, bool crash,
                                        bool imm, bool dir) {
  std::string key = FullAddressText(target);
  key += crash ? 'C' : '-';
  key += imm ? 'I' : '-';
  key += dir ? 'D' : '-';
  auto it = names_.find(key);
  if (it != names_.end()) {
    auto node = nodes_.find(it->second.packet);
    if (node != nodes_.end() && node->second) return it->second;
  }
  OutboundPaths paths =
      OutboundNames(ctx_.fs, ctx_.setup.OutboundDir, ctx_.MainZone, target,
                    crash, imm, dir);
  return names_[key] = std::move(paths);
}

bool CommitBatch::MovesByRename(const std::string& from,
                                const std::string& into) {
  auto key = std::make_pair(DirectoryPath(from), DirectoryPath(into));
  auto it = by_rename_.find(key);
  if (it != by_rename_.end()) return it->second;
  auto a = ctx_.fs.Stat(key.first);
  auto b = ctx_.fs.Stat(key.second);
  bool yes = a && b && a->IsDirectory() && b->IsDirectory() &&
             a->device == b->device && ctx_.fs.IsWritableFolder(key.second);
  return by_rename_[key] = yes;
}

void CommitBatch::Add(MessageCommit commit) {
  if (commit.packet) bytes_ += commit.packet->size();
  for (const NewMessageFile& f : commit.files)
    bytes_ += f.copy_of.empty() ? static_cast<int64_t>(f.bytes.size()) : 0;
  messages_.push_back(std::move(commit));
}

bool CommitBatch::Full() const {
  return messages_.size() >= kBatchMessages || bytes_ >= kBatchBytes;
}

void CommitBatch::PlanWrites(JournalBatch* journal) {
  FileSystem& fs = ctx_.fs;
  // Where each node's packet grows from.
  std::map<NodeFiles*, int64_t> packet_at;
  std::map<std::string, LinesFile> lines_files;
  auto lines_file = [&](const std::string& path) -> LinesFile& {
    auto it = lines_files.find(path);
    if (it != lines_files.end()) return it->second;
    LinesFile& f = lines_files[path];
    auto entry = fs.Stat(path);
    if (!entry || entry->size == 0) {
      f.existed = entry.has_value();
      return f;
    }
    f.existed = true;
    auto file = fs.Open(path, OpenMode::kRead);
    char last = 0;
    file->ReadAt(entry->size - 1, &last, 1);
    if (last == kCtrlZ) {
      // Lines after the Ctrl-Z would be seen by no reader, this system's
      // included, and be appended again on every run: they go before it.
      f.data = ReadRest(*file);
      f.at = static_cast<int64_t>(f.data.find(kCtrlZ));
      f.tail = static_cast<int64_t>(f.data.size()) - f.at;
      if (f.at > 0 && !EndsLine(f.data[static_cast<size_t>(f.at) - 1]))
        f.prefix = "\r\n";
    } else {
      f.at = entry->size;
      if (!EndsLine(last)) f.prefix = "\r\n";  // another program's last line
    }
    file->Close();
    return f;
  };
  auto add_lines = [&](JournalMessage& m, const std::string& path,
                       const std::string& lines) {
    if (lines.empty()) return;
    LinesFile& f = lines_file(path);
    // The line end the file's last line lacked goes with the first lines.
    std::string bytes = f.lines.empty() ? f.prefix + lines : lines;
    JournalWrite w;
    w.kind = JournalWrite::Kind::kLines;
    w.path = path;
    w.offset = f.at + static_cast<int64_t>(f.lines.size());
    w.length = static_cast<int64_t>(bytes.size());
    w.crc = Crc32c(0, bytes);
    w.made = !f.existed;
    w.tail = f.tail;
    f.lines += bytes;
    m.writes.push_back(std::move(w));
  };
  for (MessageCommit& c : messages_) {
    JournalMessage m;
    m.path = c.path;
    m.size = c.entry.size;
    m.inode = c.entry.inode;
    m.mtime_ns = c.entry.mtime_ns;
    for (NewMessageFile& f : c.files) {
      // A number another program took since it was reserved goes to the
      // next free one.
      while (fs.Exists(f.path())) f.number = ReserveNumber(f.dir);
      JournalFile jf;
      jf.path = f.path();
      jf.copy = f.copy;
      if (f.copy_of.empty()) {
        jf.size = static_cast<int64_t>(f.bytes.size());
        jf.crc = Crc32c(0, f.bytes);
        if (!f.copy) jf.bytes = f.bytes;
      } else {
        jf.size = f.size;
        jf.crc = f.crc;
      }
      m.files.push_back(std::move(jf));
    }
    if (c.packet) {
      NodeFiles* node = c.node;
      auto [it, first] = packet_at.try_emplace(
          node, node->packet_size >= 0 ? node->packet_size - 2
                                       : int64_t{kPacketHeaderSize});
      JournalWrite w;
      w.kind = JournalWrite::Kind::kPacket;
      w.path = node->paths.packet;
      w.offset = it->second;
      w.length = c.packet->size();
      w.crc = c.packet->text_file.empty() ? Crc32c(0, c.packet->head)
                                          : c.packet->crc;
      w.made = node->packet_size < 0;
      it->second += w.length;
      m.writes.push_back(std::move(w));
    }
    if (c.node) {
      add_lines(m, c.node->paths.flow, c.flow_lines);
      add_lines(m, c.node->paths.request, c.request_lines);
    }
    m.leaving = c.leaving;
    m.into_dir = c.into_dir;
    m.into_number = c.into_number;
    m.mark_sent = c.mark_sent;
    journal->messages.push_back(std::move(m));
  }
  lines_ = std::move(lines_files);
}

void CommitBatch::WriteJournal(const JournalBatch& journal) {
  FileSystem& fs = ctx_.fs;
  const std::string path = ctx_.WorkFile(kJournalFile);
  std::set<std::string> folders(made_folders_.begin(), made_folders_.end());
  for (const std::string& f : flags_.TakeNewFolders()) folders.insert(f);
  made_folders_.clear();
  if (!journal_) {
    journal_ = fs.Open(path, OpenMode::kCreate, kFileModeOwnerOnly);
    folders.insert(DirectoryPath(ctx_.StartDir));
  }
  // One write over the journal before; what is left of a longer one
  // behind the END line is not read. The journal, its name and the flags
  // and folders made for the batch are on the disk before anything of the
  // batch is: a machine that goes down leaves no node of the batch without
  // its flag, and no file without its folder.
  journal_->WriteAt(0, JournalText(journal));
  fs.SyncAll({journal_.get()}, {folders.begin(), folders.end()});
}

namespace {

// Files written and not yet on the disk: each one's writing out begun at
// once, then all waited for, in groups (so that the disk takes them
// together, and a batch to many nodes holds few files open).
class SyncGroup {
 public:
  explicit SyncGroup(FileSystem& fs) : fs_(fs) {}
  void Add(std::unique_ptr<FileHandle> file) {
    files_.push_back(std::move(file));
    if (files_.size() >= kGroup) Finish({});
  }
  // The files added since the last Finish, with `folders`.
  void Finish(const std::set<std::string>& folders) {
    std::vector<FileHandle*> files;
    for (auto& file : files_) files.push_back(file.get());
    fs_.SyncAll(files, {folders.begin(), folders.end()});
    for (auto& file : files_) file->Close();
    files_.clear();
  }

 private:
  static constexpr size_t kGroup = 256;
  FileSystem& fs_;
  std::vector<std::unique_ptr<FileHandle>> files_;
};

}  // namespace

void CommitBatch::WriteFiles(const JournalBatch& journal) {
  FileSystem& fs = ctx_.fs;
  std::set<std::string> folders;
  // The packets, one node after the other: its messages in one write (but
  // the text of a message too long to hold), then its terminator.
  std::vector<NodeFiles*> order;
  std::map<NodeFiles*, std::vector<const PacketBytes*>> parts;
  for (const MessageCommit& c : messages_) {
    if (!c.packet) continue;
    auto [it, added] = parts.try_emplace(c.node);
    if (added) order.push_back(c.node);
    it->second.push_back(&*c.packet);
  }
  SyncGroup synced(fs);
  for (NodeFiles* node : order) {
    std::unique_ptr<FileHandle> file;
    std::string bytes;
    int64_t at;
    if (node->packet_size < 0) {
      file = fs.Open(node->paths.packet, OpenMode::kCreateExclusive);
      bytes = node->new_header;
      at = 0;
      folders.insert(DirName(node->paths.packet));
    } else {
      file = fs.Open(node->paths.packet, OpenMode::kReadWrite);
      at = node->packet_size - 2;
    }
    auto flush = [&] {
      file->WriteAt(at, bytes);
      at += static_cast<int64_t>(bytes.size());
      bytes.clear();
    };
    for (const PacketBytes* part : parts[node]) {
      bytes += part->head;
      if (part->text_file.empty()) continue;
      flush();
      WriteCarriedText(fs, part->text_file, part->text_end, *file, &at);
      bytes += part->tail;
    }
    // The terminator after the last message, where the next batch's first
    // message goes.
    bytes.append(2, '\0');
    flush();
    node->packet_size = at;
    node->new_header.clear();
    synced.Add(std::move(file));
  }
  // The flow and request files.
  for (auto& [path, f] : lines_) {
    if (f.lines.empty()) continue;
    if (f.tail > 0) {
      std::string at = f.data.substr(0, static_cast<size_t>(f.at));
      fs.ReplaceFile(path, at + f.lines +
                               f.data.substr(static_cast<size_t>(f.at)));
      folders.insert(DirName(path));
      continue;
    }
    auto file = fs.Open(path, f.existed ? OpenMode::kReadWrite
                                        : OpenMode::kCreateExclusive);
    if (!f.existed) folders.insert(DirName(path));
    file->WriteAt(f.at, f.lines);
    synced.Add(std::move(file));
  }
  // The new message files.
  for (size_t k = 0; k < messages_.size(); ++k) {
    const MessageCommit& c = messages_[k];
    for (size_t i = 0; i < c.files.size(); ++i) {
      const NewMessageFile& f = c.files[i];
      const std::string& target = journal.messages[k].files[i].path;
      auto file = fs.Open(target, OpenMode::kCreateExclusive);
      if (f.copy_of.empty())
        file->WriteAt(0, f.bytes);
      else
        WriteCopy(fs, f.copy_of, f.mark_sent, *file);
      synced.Add(std::move(file));
      folders.insert(DirName(HostPath(target)));
    }
  }
  synced.Finish(folders);
}

void CommitBatch::Leave() {
  FileSystem& fs = ctx_.fs;
  std::set<std::string> folders;
  std::vector<std::string> marked;
  for (const MessageCommit& c : messages_) {
    if (c.leaving == Leaving::kStays) continue;
    // Only the file the pass read leaves: one another program removed
    // meanwhile has left already, and one it wrote anew stays, to be sent
    // as it is now by the next run.
    auto now = fs.Stat(c.path);
    if (!now || now->name != BaseName(c.path)) continue;
    if (now->inode != c.entry.inode || now->size != c.entry.size ||
        now->mtime_ns != c.entry.mtime_ns) {
      Report(ctx_.reporter, c.path + " was changed while it was sent, it "
                                      "stays in NetMail as it is now");
      continue;
    }
    folders.insert(DirName(c.path));
    if (c.leaving == Leaving::kRemove) {
      fs.Remove(c.path);
      continue;
    }
    uint32_t number = c.into_number;
    for (int attempt = 0;; ++attempt) {
      std::string target = HostPath(MsgFilePath(c.into_dir, number));
      int error = 0;
      auto result = fs.RenameIfFree(c.path, target, &error);
      if (result == FileSystem::RenameResult::kRenamed) {
        folders.insert(DirectoryPath(c.into_dir));
        if (c.mark_sent) marked.push_back(target);
        break;
      }
      if (result == FileSystem::RenameResult::kFailed || attempt >= 3)
        throw RunError(error ? error : kAccessDenied, c.path);
      // Taken by another program since it was reserved.
      number = ReserveNumber(c.into_dir);
    }
  }
  std::vector<std::unique_ptr<FileHandle>> files;
  for (const std::string& path : marked) {
    MarkMovedSent(fs, path);
    files.push_back(fs.Open(path, OpenMode::kReadWrite));
  }
  std::vector<FileHandle*> handles;
  for (auto& file : files) handles.push_back(file.get());
  fs.SyncAll(handles, {folders.begin(), folders.end()});
}

void CommitBatch::TakeBack(const JournalBatch& journal) noexcept {
  try {
    std::vector<std::string> done;
    SettleBatch(ctx_.fs, journal, true, &done);
    for (const std::string& line : done)
      ctx_.reporter.LogLine('!', "Taken back: " + line);
    journal_->Truncate(0);
    journal_->Sync();
  } catch (...) {
    // The node's files may hold what never left NetMail: their flags stay,
    // and the next run settles the journal before the mailer sends them.
    flags_.KeepAll();
  }
}

void CommitBatch::Commit() {
  if (messages_.empty()) return;
  EndingSignalsHeld held;
  JournalBatch journal;
  PlanWrites(&journal);
  WriteJournal(journal);
  // The batch's log lines go out before what they tell of is written.
  ctx_.reporter.FlushLog();
  try {
    WriteFiles(journal);
  } catch (const RunError&) {
    TakeBack(journal);
    throw;
  }
  try {
    Leave();
  } catch (const RunError&) {
    // Messages of the batch that are still in NetMail are in the nodes'
    // files already: a mailer that sent those files now would have the
    // next run send them again. The flags keep it away until that run has
    // settled the journal.
    flags_.KeepAll();
    throw;
  }
  for (const MessageCommit& c : messages_) {
    counts_.packed += c.packet.has_value();
    counts_.bounced += c.bounced;
    counts_.attached += !c.flow_lines.empty();
    counts_.requested += !c.request_lines.empty();
  }
  // Every message of the batch has left or stays as it is: the journal has
  // nothing more to say. Emptied, it says nothing to a run after a stop
  // before the next batch (when the flags may already be given back and
  // the mailer sending what this batch wrote).
  journal_->Truncate(0);
  messages_.clear();
  lines_.clear();
  bytes_ = 0;
  // What the next batch reads again when it has changed.
  ctx_.route_table.CheckAgain();
  ctx_.node_index.CheckAgain();
  ctx_.reporter.CheckLogFile();
}

void CommitBatch::Finish() {
  Commit();
  // The journal goes before the flags: while the flags are held no mailer
  // sends what the journal names.
  if (journal_) {
    journal_->Close();
    journal_.reset();
    ctx_.fs.Remove(ctx_.WorkFile(kJournalFile));
  }
  flags_.GiveBack();
}

}  // namespace postlark
