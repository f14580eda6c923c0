// FileSystem on POSIX: case-insensitive lookup of every path component,
// DOS wildcard search over readdir, retrying open and read.
#ifndef POSTLARK_PLATFORM_HOST_FILE_SYSTEM_H_
#define POSTLARK_PLATFORM_HOST_FILE_SYSTEM_H_

#include <memory>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/file_system.h"

struct stat;  // <sys/stat.h>, for the host file system's own use

namespace postlark {

class HostFileSystem : public FileSystem {
 public:
  std::optional<std::string> Resolve(std::string_view path) override;
  std::vector<DirEntry> Find(std::string_view pattern,
                             uint8_t allowed) override;
  std::optional<DirEntry> Stat(std::string_view path) override;
  std::unique_ptr<FileHandle> Open(std::string_view path, OpenMode mode,
                                   unsigned perms = kFileModeShared) override;
  void Remove(std::string_view path) override;
  void RemoveSoon(std::string_view path) override;
  void FinishWritesSoon() override;
  void FinishRemoveSoon() override {
    if (removal_pending_ && !pending_rename_) SettleRemoval();
  }
  void CheckRemovable(std::string_view path,
                      const DirEntry* known = nullptr) override;
  void Rename(std::string_view from, std::string_view to) override;
  RenameResult RenameIfFree(std::string_view from,
                            std::string_view to) override;
  NameList FindNames(std::string_view pattern, uint8_t allowed) override;
  bool MakeDirectory(std::string_view path) override;
  bool IsSymlink(std::string_view path) override;
  std::optional<std::string> RealPath(std::string_view path) override;
  LinkResult Link(std::string_view from, std::string_view to) override;
  void SyncDirectory(std::string_view dir) override;
  void SyncWritten() override;
  void StartSyncWritten() override;

  // For tests of what a killed run leaves: the process kills itself
  // (SIGKILL, as kill -9 would) at its `k`-th operation that changes the
  // disk (an open that may create or write, a write, a cut, a rename, a
  // removal, a new folder or link), before doing it; a write is killed
  // after its first half. 0 turns it off. `signal` is sent instead of
  // SIGKILL when given (SIGTERM, say: the run's handlers then tidy up as
  // they do when the system stops it).
  void KillAtOperation(long k, int signal = 0) {
    kill_at_ = k;
    if (signal > 0) kill_signal_ = signal;
  }
  // Counts one such operation (the files this object opens count their
  // writes here). Kills the process when the count reaches the setting,
  // except for a write (`is_write`): then true, and the caller writes its
  // first half and calls Die().
  // `bookkeeping`: a write through a handle so marked, which does not
  // call the before-change hook. `beside_writes`: a change that may go
  // on beside the writes handed over (a packet's growth that the journal
  // undoes, a removal handed over after it); only a removal or rename
  // under way is waited for.
  bool CountOperation(bool is_write, bool bookkeeping = false,
                      bool beside_writes = false);
  [[noreturn]] static void Die();
  bool IsWritableFolder(std::string_view dir) override;
  // With RemoveInBackground, a rename from one folder into another is
  // made by the removals' thread.
  bool RenameSoon(std::string_view from, std::string_view to) override;
  RenameResult RenameSoonResult() override;
  // Lets RemoveSoon hand removals to a thread of their own, on a machine
  // with more than one processor for this process; otherwise (and until
  // this is called) RemoveSoon is Remove. For the run itself: the removal
  // of a packed message then goes on while the next one is read.
  void RemoveInBackground();
  // After RemoveInBackground, on a machine with a third processor for
  // this process: read ahead by a thread of its own.
  void StartReadAhead(std::string_view dir, const NameList& names,
                      std::function<bool(std::string_view)> wanted) override;
  std::optional<AheadRead> TakeReadAhead(size_t index) override;
  void EndReadAhead() override;
  // After RemoveInBackground, on a machine with a third processor for
  // this process: files are made ahead by a thread of their own (unnamed,
  // O_TMPFILE). Without that thread, CreateWhole still makes its file
  // unnamed first, where the file system can.
  void MakeFilesAhead(std::string_view dir) override;
  void EndFilesAhead() override;
  // By inotify(7), on local file systems.
  std::unique_ptr<ChangeWatch> WatchNames(const std::vector<std::string>& paths,
                                          bool identity = false) override;
  HostFileSystem();
  ~HostFileSystem() override;
  void BeginWorkUnit() override;
  void EndWorkUnits() override;
  void SetMode(std::string_view path, unsigned mode) override;

  // The path for a new or existing entry: an existing entry found without
  // case keeps its name on disk; otherwise the directories are resolved
  // without case and the last component stays as given.
  std::string PathForWrite(std::string_view path) {
    SettleRemovalFor(path);
    return PathForWrite(path, nullptr);
  }

 private:
  // The names of one directory by their lower-case form, so that a name
  // missing in its exact case is looked up without listing the directory
  // again. Valid while the directory keeps the change time and identity it
  // had when listed; this object's own creates, renames and removes keep it
  // current, so a run that adds thousands of files to one directory lists
  // it once.
  struct NameIndex {
    int64_t mtime_ns = 0;
    uint64_t inode = 0, device = 0;
    bool listed = false;
    uint64_t checked_unit = 0;  // the work unit it was last checked in
    std::unordered_map<std::string, std::vector<std::string>> by_lower;
  };
  // The index of `dir` iff it was checked against the folder in the
  // current work unit; null otherwise.
  NameIndex* TrustedIndex(std::string_view dir);
  // True when `path`'s folder has an index trusted in this work unit that
  // has no name equal to its base name without case: a look at the name
  // would find nothing (a first look at a missing name is a search of
  // the folder on disk).
  bool KnownMissing(const std::string& path);
  // Drops the index of `path`'s folder, which missed a name that is there.
  void ForgetIndexOf(const std::string& path);
  // `known`, when given, is the directory's stat, taken just before.
  std::optional<std::string> FindNoCase(const std::string& dir,
                                        std::string_view name,
                                        const struct stat* known = nullptr);
  // Resolve; when the last component is missing from a directory that
  // exists as written, `parent_of_new` gets that directory ("." for none)
  // and `parent_time`, when given and the directory was statted for the
  // lookup, its change time then (else it is left alone). `exact_missing`
  // says that the caller has just found `path` missing as written.
  std::optional<std::string> ResolveImpl(const std::string& path,
                                         std::string* parent_of_new,
                                         int64_t* parent_time = nullptr,
                                         bool exact_missing = false);
  // PathForWrite; `parent_time` as for ResolveImpl: the change time of the
  // directory of a new name, as DirChangeTime would give it, when the
  // lookup already took it.
  std::string PathForWrite(std::string_view path, int64_t* parent_time);
  int64_t DirChangeTime(const std::string& path);
  int MissingError(const std::string& path);
  NameIndex* IndexAfterChange(const std::string& path, int64_t before);
  // After this object added or removed the name `path`: its folder's
  // index is kept current, and the folder is noted for SyncWritten.
  void NoteAdded(const std::string& path, int64_t before);
  void NoteRemoved(const std::string& path, int64_t before);

  // Maps by folder, asked with views of paths (no string made per ask).
  struct PathHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const {
      return std::hash<std::string_view>{}(s);
    }
  };
  template <typename T>
  using FolderMap =
      std::unordered_map<std::string, T, PathHash, std::equal_to<>>;
  FolderMap<NameIndex> indexes_;
  long kill_at_ = 0;
  static int kill_signal_;
  long operations_ = 0;
  bool in_unit_ = false;
  uint64_t unit_ = 1;
  // The instance WatchNames' watches share, made with the first.
  class WatchHub;
  std::shared_ptr<WatchHub> watch_hub_;
  // Within a work unit: the folder of the last RenameIfFree, open, so
  // that renames in it walk no path.
  int unit_dir_fd_ = -1;
  std::string unit_dir_;
  // What CheckRemovable found of a folder, kept from its first check in
  // work units to EndWorkUnits: the errno of access(2) (0 when it may be
  // changed), and for a sticky folder its owner.
  struct RemovableFolder {
    int access_error = 0;
    bool sticky = false;
    uint32_t owner = 0;
  };
  FolderMap<RemovableFolder> removable_folders_;
  void CloseUnitFolder();
  // What SyncWritten puts on the disk: the files opened to write (as
  // resolved), and the folders whose names changed.
  std::unordered_set<std::string> written_files_;
  std::unordered_set<std::string> changed_folders_;
  std::thread files_sync_;  // StartSyncWritten's, until SyncWritten
  void NoteWritten(const std::string& path) { written_files_.insert(path); }
  void NoteFolderChanged(const std::string& path);
  std::string last_changed_folder_;  // spares a lookup per renamed file
  // `to` is the file `from` was, under a new or second name.
  void NoteNamed(const std::string& from, const std::string& to);

  // The removal RemoveSoon handed over and not yet settled: the name as
  // given, as written on the host and its base name in lower case, and
  // DirChangeTime before it.
  class Remover;
  std::unique_ptr<Remover> remover_;
  bool background_removals_ = false;
  bool removal_pending_ = false;
  int removal_job_ = -1;  // its number on the removals' thread
  std::string pending_given_, pending_exact_, pending_lower_name_;
  int64_t pending_before_ = -1;
  // When the pending change is RenameSoon's: its target as written on the
  // host, DirChangeTime of the target's folder before it, and the base
  // names, in lower case, of the target and of both folders.
  bool pending_rename_ = false;
  std::string pending_to_exact_, pending_to_lower_name_;
  std::string pending_from_folder_lower_, pending_to_folder_lower_;
  int64_t pending_to_before_ = -1;
  RenameResult rename_result_ = RenameResult::kFailed;
  // The processors this process may keep busy, asked once.
  int Processors();
  int processors_ = 0;
  class Reader;
  std::unique_ptr<Reader> reader_;
  class FileMaker;
  std::unique_ptr<FileMaker> maker_;
  // Folders where the host makes no unnamed files, or cannot name them.
  std::unordered_set<std::string, PathHash, std::equal_to<>> no_unnamed_;
  // An unnamed file for the new file `path`: one made ahead in its folder
  // (its stat as made then in `*made_st`, when given), or (unless
  // `ahead_only`) one made now; -1 when there is none.
  int UnnamedFile(const std::string& path, bool ahead_only,
                  struct stat* made_st = nullptr);
  // Names the unnamed file `fd` `path` (NameUnnamed), with the bookkeeping
  // of each answer: the name noted in its folder (`before`: the folder's
  // change time before), the folder's names dropped when the name was
  // there after all, the folder left to named creates when it cannot
  // name files so. 0 or the errno.
  int NameMade(int fd, const std::string& path, int64_t before);

 protected:
  LinkResult CreateNamed(std::string_view path, std::string_view data,
                         bool durable, unsigned perms) override;

 private:
  // A write WriteSoon handed to the removals' thread, not yet settled:
  // its handle, and where its errno goes (0 when it was made).
  bool write_pending_ = false;
  int write_job_ = -1;
  const FileHandle* pending_write_file_ = nullptr;
  int* pending_write_error_ = nullptr;
  // The same for a WriteAtSoon, with its file's path; the errno of the
  // first that failed since FinishWritesSoon, and that file's path.
  bool packet_write_pending_ = false;
  int packet_job_ = -1;
  const FileHandle* pending_packet_file_ = nullptr;
  std::string pending_packet_path_;
  int packet_write_error_ = 0;
  std::string failed_packet_path_;

 public:
  // For the host's file handles: hands `data` over to be appended through
  // `fd` (opened to append) by the removals' thread, after the change
  // under way; false, with `data` as it was, when there is no such
  // thread. SettleWriteOf waits for a write `file` handed over.
  bool PostWrite(const FileHandle* file, int fd, std::string& data,
                 int* error);
  // The same for a write of `data` at `offset` (WriteAtSoon); a removal
  // handed over after it is not made when it fails, and FinishWritesSoon
  // throws the failure.
  bool PostWriteAt(const FileHandle* file, int fd, int64_t offset,
                   std::string& data);
  void SettleWriteOf(const FileHandle* file) {
    if (write_pending_ && pending_write_file_ == file) SettleLogWrite();
    if (packet_write_pending_ && pending_packet_file_ == file)
      SettlePacketWrite();
  }

 private:
  // The removals' thread, made on first use; null when there is none.
  Remover* BackgroundRemover();
  // Waits for everything handed over: the writes (their errno goes where
  // the handle said), then SettleChange.
  void SettleRemoval();
  // Waits for the pending removal or rename and does its bookkeeping;
  // when the name as written could not be removed, does what Remove does
  // then (throws its RunError). A rename's result is kept for
  // RenameSoonResult. A removal not made after a failed packet write
  // leaves the file as it is, silently.
  void SettleChange();
  void SettleLogWrite();
  void SettlePacketWrite();
  // SettleRemoval when a look at `path` must see the pending change made:
  // `path` names the pending removal's base name in any case, or for a
  // rename, what RenameSoon lists.
  void SettleRemovalFor(std::string_view path);
  void SettleRemovalQuietly() noexcept;
  // Remove's part after the name as written failed: the lookup.
  void RemoveFound(std::string_view path);
};

// Packed DOS date and time (date in the high 16 bits) of a host time, in
// local time. Years before 1980 pack as 1980-01-01 00:00:00.
uint32_t PackDosTime(std::time_t t);

}  // namespace postlark

#endif  // POSTLARK_PLATFORM_HOST_FILE_SYSTEM_H_
