// The only door to the disk. Gives the system DOS file semantics on the
// host: names compared without case, "\" taken as a separator, DOS wildcard
// search with attribute filters, packed DOS dates, and host errors mapped to
// the DOS error numbers (RunError). Nothing here changes the current
// directory; relative paths are taken from it as it is.
#ifndef POSTLARK_PLATFORM_FILE_SYSTEM_H_
#define POSTLARK_PLATFORM_FILE_SYSTEM_H_

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace postlark {

// DOS attribute bits. On the host, a name beginning with "." is hidden, a
// file its owner cannot write is read-only, and anything that is neither a
// regular file nor a directory (fifo, socket, device) is a system file.
enum FileAttr : uint8_t {
  kAttrReadOnly = 0x01,
  kAttrHidden = 0x02,
  kAttrSystem = 0x04,
  kAttrVolume = 0x08,
  kAttrDirectory = 0x10,
  kAttrArchive = 0x20,
  kAttrAny = 0x3F,
};

struct DirEntry {
  std::string name;    // as it is on disk
  uint8_t attr = 0;    // FileAttr bits
  int64_t size = 0;    // bytes
  uint32_t stamp = 0;  // packed DOS date and time of the last change
  std::time_t mtime = 0;
  int64_t mtime_ns = 0;  // the change time in nanoseconds, for caches
  uint64_t inode = 0;    // identity of the file on its device
  uint64_t device = 0;
  unsigned mode = 0;  // the host's permission bits (07777)
  uint32_t owner = 0;  // the host's user id of the owner
  uint64_t links = 1;  // names the file has; 0 for an open file removed
  bool IsDirectory() const { return attr & kAttrDirectory; }
};

// The mode a new file is created with before the umask takes its share:
// the mailer and the tosser often run as other users of the same group, so
// what they must read (packets, flow and request files) follows the umask
// as every Unix mailer's files do. Only what holds secrets asks for less.
constexpr unsigned kFileModeShared = 0666;
constexpr unsigned kFileModeOwnerOnly = 0600;

// The names of a folder listing with their kind (the hidden, system and
// directory bits of FileAttr), held in one buffer: a listing of a folder
// of 50,000 messages takes under a megabyte.
class NameList {
 public:
  struct Entry {
    std::string_view name;
    uint8_t attr = 0;
  };
  class Iterator {
   public:
    Iterator(const NameList* list, size_t i) : list_(list), i_(i) {}
    Entry operator*() const { return (*list_)[i_]; }
    Iterator& operator++() {
      ++i_;
      return *this;
    }
    bool operator!=(const Iterator& o) const { return i_ != o.i_; }

   private:
    const NameList* list_;
    size_t i_;
  };

  void Add(std::string_view name, uint8_t attr);
  size_t size() const { return slots_.size(); }
  bool empty() const { return slots_.empty(); }
  Entry operator[](size_t i) const {
    return {std::string_view(buffer_).substr(slots_[i].offset,
                                             slots_[i].length),
            slots_[i].attr};
  }
  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, slots_.size()}; }
  // Puts the names in directory order (DirectoryOrderLess).
  void SortInDirectoryOrder();

 private:
  struct Slot {
    uint32_t offset;
    uint16_t length;
    uint8_t attr;
  };
  std::string buffer_;
  std::vector<Slot> slots_;
};

enum class OpenMode {
  kRead,             // existing file, read only
  kReadWrite,        // existing file, read and write, positioned at 0
  kCreate,           // create or truncate, write
  kAppend,           // create when missing, write at the end
  kAppendExisting,   // existing file only, write at the end (the log: a
                     // final symbolic link is followed, as below)
  kCreateExclusive,  // create; fails with kAccessDenied when it exists
  // kAppend through a final symbolic link: the log, which a sysop may keep
  // elsewhere. Every other mode that writes refuses a final link (a link
  // planted in the outbound or a message folder must not redirect a write).
  kAppendFollowLink,
};

// An open file. Closes on destruction (errors then ignored); Close() reports
// them. Every failure throws RunError with the DOS number.
class FileHandle {
 public:
  virtual ~FileHandle() = default;
  FileHandle() = default;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  // Reads up to `n` bytes at the position; 0 at the end of the file.
  virtual size_t Read(void* buf, size_t n) = 0;
  // Writes all of `data` at the position, or throws (a full disk is 101).
  virtual void Write(std::string_view data) = 0;
  virtual void Seek(int64_t offset) = 0;
  // Writes all of `data` at `offset`, wherever the position is; throws as
  // Write does. The position afterwards is unspecified: Seek before a
  // later Read or Write.
  virtual void WriteAt(int64_t offset, std::string_view data) {
    Seek(offset);
    Write(data);
  }
  virtual int64_t Size() = 0;
  // Cuts the file to `size` bytes; throws RunError.
  virtual void Truncate(int64_t size);
  // Puts what was written on the disk itself before it returns, so that a
  // later step (removing the message that was written) cannot reach the
  // disk first; throws RunError.
  virtual void Sync() {}
  virtual void Close() = 0;
  // The entry of the open file itself (its identity, size and time), also
  // after its name was renamed or removed; nullopt when it cannot say.
  virtual std::optional<DirEntry> Stat() { return std::nullopt; }
  // The entry of the file as it was opened: for a file opened to be read
  // the open took it already, and it costs nothing; else as Stat.
  virtual std::optional<DirEntry> StatAtOpen() { return Stat(); }
  // The path the file was opened under, as resolved on disk.
  virtual const std::string& path() const = 0;
  // True when a file opened to be read was reached through a symbolic link
  // as the last part of its path (the file is then another name's).
  virtual bool OpenedThroughLink() const { return false; }
  // Marks the handle as the run's own bookkeeping (the log, the journal):
  // its writes do not call the file system's before-change hook.
  virtual void MarkBookkeeping() {}
  // For a file written over at its start again and again (the packing
  // journal): the handle may keep the file's first few kilobytes mapped
  // to memory, the file made that long, so that a WriteAt there is a
  // copy into memory, without a system call. What it wrote is in the
  // file for every reader at once, as a write's bytes are, and stays
  // there when the process is killed; a kill in the middle of the copy
  // leaves part of it, as a kill in the middle of a write may. Truncate
  // and Close end the mapping. Where there is none (by default), WriteAt
  // writes as usual.
  virtual void MapStartForRewrites() {}
  // For a file whose growth a journal entry written before undoes when
  // the run is killed (a packet the message's entry names): its writes
  // may go on beside a WriteSoon still under way (the log's lines), as a
  // bookkeeping write does, and it may be written with WriteAtSoon. They
  // still call the before-change hook, and still come after a removal or
  // rename under way.
  virtual void MarkUndoneByJournal() {}
  // Write, which may still be under way when the call returns, for a
  // handle marked as bookkeeping (the host file system can have it made
  // by a thread beside the caller). It is complete before this handle's
  // next use and its close, and before the file system's next change of
  // the disk other than a write through another bookkeeping handle or
  // through a handle marked MarkUndoneByJournal, its next listing, and
  // SyncWritten. A write that failed so is thrown, as Write's RunError,
  // by the next write through this handle.
  virtual void WriteSoon(std::string data) { Write(data); }
  // WriteAt, which may still be under way when the call returns, for a
  // handle marked MarkUndoneByJournal. It is complete before this
  // handle's next use (a Stat too) and its close, and before the next
  // change of the disk other than a removal (RemoveSoon) or a write
  // through a bookkeeping handle. A removal handed over while it is under
  // way is made after it, and not at all when it failed. A failure is
  // thrown, as WriteAt's RunError, by the file system's FinishWritesSoon.
  virtual void WriteAtSoon(int64_t offset, std::string data) {
    WriteAt(offset, data);
  }
};

// The bytes of `file` from its position to its end; throws as Read does.
std::string ReadRest(FileHandle& file);

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // The path of the existing entry that `path` names, each component
  // resolved without case when the exact name is missing (an exact match
  // wins, else the first in byte order); nullopt when there is none.
  virtual std::optional<std::string> Resolve(std::string_view path) = 0;

  // The entries of the directory part of `pattern` whose names match its
  // last component by DOS wildcard rules, without case ("*.msg", "*.?lo",
  // "NODELIST.*"; "name.*" also matches "name"). Hidden, system and
  // directory entries are listed only when `allowed` has their bit;
  // ordinary and read-only files always. Sorted in directory order: names
  // compared without case, runs of digits by their value (2 before 10).
  // A missing directory lists nothing.
  virtual std::vector<DirEntry> Find(std::string_view pattern,
                                     uint8_t allowed) = 0;

  // As Find, but only the names and the hidden, system and directory bits
  // of attr are filled (no size, times, identity or read-only bit): what a
  // listing by name needs, without a stat of every entry.
  virtual NameList FindNames(std::string_view pattern, uint8_t allowed);

  // The entry of an existing path (any kind); nullopt when missing.
  virtual std::optional<DirEntry> Stat(std::string_view path) = 0;

  // Opens `path`; an existing file is found without case, a new one gets the
  // name as given (its directories resolved without case). Opens and reads
  // refused as busy are retried, at most 150 attempts. Throws RunError.
  virtual std::unique_ptr<FileHandle> Open(std::string_view path,
                                           OpenMode mode,
                                           unsigned perms = kFileModeShared) = 0;

  // Throw RunError when the host refuses.
  virtual void Remove(std::string_view path) = 0;
  // Remove, which may still be under way when the call returns (the host
  // file system can have it made beside the caller's next steps). It is
  // complete, and a refusal is thrown as Remove's RunError, before this
  // object's next change of the disk, its next listing, its next look at
  // a name that is `path`'s base name in any case, and SyncWritten.
  virtual void RemoveSoon(std::string_view path) { Remove(path); }
  // Completes a RemoveSoon under way; its refusal is thrown here, as by
  // the change after it. For a caller that makes a change inside a catch
  // of its own (the log's writes, which pass over their own failures).
  virtual void FinishRemoveSoon() {}
  // Throws the RunError that Remove would throw when the host would refuse
  // to remove the existing file `path` (a folder that may not be written, a
  // read-only mount, a sticky folder of another owner); removes nothing.
  // Lets an operation fail before it writes what the removal completes
  // (a packet, a copy) rather than leave both behind for the next run.
  // `known`, when given, is the file's entry as the caller has just taken
  // it (opened or statted under `path`'s folder): it is not looked up
  // again. Within work units the folder's part of the answer is kept from
  // the first check to EndWorkUnits.
  virtual void CheckRemovable(std::string_view path,
                              const DirEntry* known = nullptr) = 0;
  virtual void Rename(std::string_view from, std::string_view to) = 0;
  enum class RenameResult { kRenamed, kTargetExists, kFailed };
  // Renames `from` to `to`, both named exactly as on disk (no lookup
  // without case), in one step that never replaces an entry named `to`:
  // kTargetExists then, and nothing changes. kFailed when the host refuses
  // for any other reason. A target in another case is the caller's to see.
  virtual RenameResult RenameIfFree(std::string_view from,
                                    std::string_view to);
  // RenameIfFree, which may still be under way when the call returns, as
  // a RemoveSoon may: true then. It is complete before this object's next
  // change of the disk (a write through a handle marked as bookkeeping
  // excepted), its next listing, and its next look at a name that
  // is (in any case) the base name of `from` or `to`, of either's folder,
  // or of the folder the looked-at entry is in when that is `to`'s.
  // RenameSoonResult gives its result, waiting for it.
  virtual bool RenameSoon(std::string_view from, std::string_view to) {
    soon_result_ = RenameIfFree(from, to);
    return false;
  }
  virtual RenameResult RenameSoonResult() { return soon_result_; }
  // True iff this process may create and remove entries in the existing
  // folder `dir`.
  virtual bool IsWritableFolder(std::string_view dir) {
    return IsDirectory(dir);
  }
  // Creates one directory (mode 0777 less the umask); false when it could
  // not (not reported).
  virtual bool MakeDirectory(std::string_view path) = 0;
  // Sets the host's permission bits of an existing entry; throws RunError.
  virtual void SetMode(std::string_view path, unsigned mode) = 0;

  // Work in short units (one message each): from a BeginWorkUnit call to
  // the next, a folder whose names were read or checked against the
  // folder in that unit is taken as unchanged by others, so a lookup
  // without case there does not stat the folder again. Outside units
  // (before the first call and after EndWorkUnits) every lookup checks.
  // A name that is there as written is always found, in or out of a unit.
  virtual void BeginWorkUnit() {}
  virtual void EndWorkUnits() {}

  // Reading ahead of a pass over a folder. The files of `dir` listed in
  // `names` (which must outlive the reading) whose names `wanted` takes
  // are opened and read, in the listing's order, by a thread beside the
  // caller, a few files ahead of their turn; `wanted` is called on that
  // thread. TakeReadAhead(i), asked in rising order of i, gives what was
  // read of names[i]: its entry as statted at the open and its bytes, when
  // it was a plain file, opened under its name (not through a link) and
  // read to its end. Otherwise it gives nullopt, and the caller opens the
  // file itself. Taken bytes may be older than the file by the time they
  // are taken, as any read may be by the time it is used: a caller that
  // relies on them compares a fresh stat with the entry first. Reading
  // only opens, reads and closes (a file read stays open until the caller
  // is a few takes past it). EndReadAhead stops it (so does the next
  // StartReadAhead). Where there is no thread for it (by default), every
  // take is nullopt.
  struct AheadRead {
    DirEntry entry;
    std::string bytes;
  };
  virtual void StartReadAhead(
      std::string_view /*dir*/, const NameList& /*names*/,
      std::function<bool(std::string_view)> /*wanted*/) {}
  virtual std::optional<AheadRead> TakeReadAhead(size_t /*index*/) {
    return std::nullopt;
  }
  virtual void EndReadAhead() {}

  // What a caller that stats the same names again and again (the log's
  // name, the routing table) asks first: Changed() is false only when,
  // since the watch was made or last asked, no watched file that exists
  // was renamed or removed, had its attributes changed or (unless only
  // `identity` is watched) was written or cut, no name was made, removed
  // or renamed in a watched name's folder, no
  // entry there had its attributes changed, and the folder itself was
  // not renamed or removed. It may be true when nothing that matters
  // changed. A watch says nothing of what happened before it was made:
  // the caller stats once after making it. Null when the file system
  // cannot tell (the default, a folder missing, and network file systems,
  // whose changes made on other machines are not told): then stat.
  class ChangeWatch {
   public:
    virtual ~ChangeWatch() = default;
    virtual bool Changed() = 0;
  };
  virtual std::unique_ptr<ChangeWatch> WatchNames(
      const std::vector<std::string>& /*paths*/, bool /*identity*/ = false) {
    return nullptr;
  }

  // Lets this object make the files it creates in the folder `dir` ahead
  // of their creation, by a thread of its own where the host can (files
  // made without a name, each named when its create comes), so that a
  // create costs the caller little more than the naming: for a pass that
  // makes a file or two for every node it writes to. Asked again for a
  // folder it covers, nothing changes. EndFilesAhead ends it; the files
  // made and not named vanish, as they do when the process is killed.
  virtual void MakeFilesAhead(std::string_view /*dir*/) {}
  virtual void EndFilesAhead() {}

  // Waits for the writes handed over (WriteSoon, WriteAtSoon); throws the
  // RunError of a WriteAtSoon that failed since the last call (the
  // removal handed over after it is not made). A removal under way is
  // left to FinishRemoveSoon.
  virtual void FinishWritesSoon() {}

  // `hook` is called before every change this object makes to the disk
  // (an open that may create or write, a write, a cut, a rename, a
  // removal, a new folder or link), except writes through handles marked
  // as bookkeeping. The run's reporter writes out the log lines it holds
  // there, so that the log never lags behind what was done.
  void SetBeforeChange(std::function<void()> hook) {
    before_change_ = std::move(hook);
  }
  const std::function<void()>& before_change() const { return before_change_; }

  // Conveniences on top of the above.
  bool Exists(std::string_view path);      // any kind of entry
  bool FileExists(std::string_view path);  // ordinary or read-only file
  bool IsDirectory(std::string_view path);
  // Whole file; throws RunError.
  std::string ReadFile(std::string_view path);
  // Whole file, or nullopt when it is missing or cannot be read.
  std::optional<std::string> TryReadFile(std::string_view path);
  void WriteFile(std::string_view path, std::string_view data,
                 unsigned perms = kFileModeShared);
  void AppendFile(std::string_view path, std::string_view data);
  // Writes `data` beside `path` under a temporary name (made by
  // CreateUnique, hidden: "." and the name) and renames it over `path`, so
  // a crash leaves the old or the new file, never half of one, and a link
  // planted beside it redirects nothing. The new file gets `perms`, or with
  // `keep_mode` the permission bits of the file it replaces, when there is
  // one.
  void ReplaceFile(std::string_view path, std::string_view data,
                   unsigned perms = kFileModeShared, bool keep_mode = false);
  // Creates `path` holding `data`, only when no entry of that name exists,
  // so that it appears whole: written without a name where the host can,
  // else beside under a CreateUnique name (put on the disk first when
  // `durable`), and linked into place (where the file system has no such
  // links, an exclusive create of `path` and a write instead). False when
  // `path` exists; throws RunError for other failures, leaving nothing
  // behind.
  bool CreateWhole(std::string_view path, std::string_view data,
                   bool durable = false, unsigned perms = kFileModeShared);
  // Remove that reports failure as false instead of throwing.
  bool TryRemove(std::string_view path);

  // True iff `path` (found without case) is a symbolic link itself.
  virtual bool IsSymlink(std::string_view path) = 0;
  // The path of the existing entry `path` with every symbolic link and
  // "."/".." part worked out, absolute; nullopt when it does not exist.
  virtual std::optional<std::string> RealPath(std::string_view path) = 0;
  // Creates a new file in `dir` named `prefix` and six random characters,
  // exclusively (a name that exists, or a link planted under it, is never
  // opened: another name is tried), for writing; `*path` gets its name.
  // Throws RunError.
  std::unique_ptr<FileHandle> CreateUnique(std::string_view dir,
                                           std::string_view prefix,
                                           std::string* path,
                                           unsigned perms = kFileModeShared);
  // Gives the existing file `from` the second name `to`, atomically and
  // only when `to` does not exist. kExists when it does; kUnsupported when
  // the file system has no such links (the caller then falls back to an
  // exclusive create). Throws RunError for other refusals.
  enum class LinkResult { kLinked, kExists, kUnsupported };
  virtual LinkResult Link(std::string_view from, std::string_view to) = 0;
  // Puts the folder's names (a file just created, renamed or removed) on
  // the disk; failures are ignored.
  virtual void SyncDirectory(std::string_view dir) = 0;
  // Puts on the disk what this object has written and changed since the
  // last call: every file it opened to write that is still there (under
  // its name then, or a name it gave the file since), then every folder
  // whose names it changed. Once at the end of a run, so that its cost
  // follows the run's own writes, not what other programs left for the
  // disk. Failures are ignored.
  virtual void SyncWritten() {}
  // Begins SyncWritten's work on the files written up to now, where the
  // host can, beside the caller's next steps (a pass's busy flags given
  // back, say); the next SyncWritten waits for it before it does the rest
  // (the files written since, the folders).
  virtual void StartSyncWritten() {}

 protected:
  // CreateWhole's way where the host has one: `path` (the name as given)
  // made a file that holds `data` (put on the disk first when `durable`)
  // without a name beside it. kExists when the name is taken;
  // kUnsupported when there is no such way here, and CreateWhole makes
  // the file as described there. Throws RunError for other failures,
  // leaving nothing behind.
  virtual LinkResult CreateNamed(std::string_view /*path*/,
                                 std::string_view /*data*/, bool /*durable*/,
                                 unsigned /*perms*/) {
    return LinkResult::kUnsupported;
  }
  void BeforeChange() {
    if (before_change_) before_change_();
  }

 private:
  std::function<void()> before_change_;
  RenameResult soon_result_ = RenameResult::kFailed;
};

// Path helpers. Both "/" and "\" count as separators.
bool IsSeparator(char c);
// "\" turned into "/", the form the host takes.
std::string HostPath(std::string_view path);
// `dir` and `name` joined with one "/" between them.
std::string JoinPath(std::string_view dir, std::string_view name);
// The part before the last separator ("" when none; "/" for "/x").
std::string DirName(std::string_view path);
// DirName as a view into `path` (or of "/").
std::string_view DirPart(std::string_view path);
// The part after the last separator.
std::string BaseName(std::string_view path);
// A folder's path as HostPath gives it, without the "." parts, doubled
// separators and the trailing separator that a configured folder may
// carry: "/fido/out//" and "/fido/out/." are "/fido/out", so that the
// folders beside it ("/fido/out.002") are named from "out". ".." stays.
// "/" stays "/"; a text of separators and "." parts alone gives ".".
std::string PlainFolderPath(std::string_view path);
// True iff `name` matches the DOS wildcard `mask`, without case.
bool MatchesDosMask(std::string_view name, std::string_view mask);
// Directory order of two names (see Find).
bool DirectoryOrderLess(std::string_view a, std::string_view b);

}  // namespace postlark

#endif  // POSTLARK_PLATFORM_FILE_SYSTEM_H_
