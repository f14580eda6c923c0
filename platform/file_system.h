// The only door to the disk. Gives the system DOS file semantics on the
// host: names compared without case, "\" taken as a separator, DOS wildcard
// search with attribute filters, packed DOS dates, and host errors mapped to
// the DOS error numbers (RunError). Every operation is done when it
// returns; nothing here orders, delays or batches the caller's work, and
// nothing calls back into the caller. Nothing changes the current
// directory; relative paths are taken from it as it is.
#ifndef POSTLARK_PLATFORM_FILE_SYSTEM_H_
#define POSTLARK_PLATFORM_FILE_SYSTEM_H_

#include <cstddef>
#include <cstdint>
#include <ctime>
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
  unsigned mode = 0;   // the host's permission bits (07777)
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
// of 200,000 messages takes a few megabytes.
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
  // elsewhere. Every mode that writes but these two log modes refuses a
  // final link (a link planted in the outbound or a message folder must
  // not redirect a write).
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
  // Reads up to `n` bytes at `offset`, wherever the position is (which
  // stays); fewer only at the end of the file.
  virtual size_t ReadAt(int64_t offset, void* buf, size_t n);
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
  // Puts what was written through any handle of the file on the disk
  // itself (fdatasync) before it returns; throws RunError when the host
  // says it could not (EIO, ENOSPC): what was written may then be lost.
  virtual void Sync() {}
  // Begins putting what was written on the disk, without waiting for it
  // (a later Sync waits): a caller that puts many files on the disk starts
  // them all first, so that the disk takes them together. Failures are
  // left to Sync to find.
  virtual void StartSync() {}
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
};

// The bytes of `file` from its position to its end; throws as Read does.
std::string ReadRest(FileHandle& file);
// Up to `n` bytes of `file` from its position: fewer only at its end.
std::string ReadUpTo(FileHandle& file, size_t n);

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
  // listing by name needs, without a stat of every entry. `*error`, when
  // given, gets the DOS error of a folder that exists but cannot be read
  // (0 otherwise): such a folder lists nothing, as a missing one does.
  virtual NameList FindNames(std::string_view pattern, uint8_t allowed,
                             int* error = nullptr);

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
  virtual void Rename(std::string_view from, std::string_view to) = 0;
  enum class RenameResult { kRenamed, kTargetExists, kFailed };
  // Renames `from` to `to`, both named exactly as on disk (no lookup
  // without case), in one step that never replaces an entry named `to`:
  // kTargetExists then, and nothing changes. kFailed when the host refuses
  // for any other reason; `*error`, when given, gets its DOS error. A
  // target in another case is the caller's to see.
  virtual RenameResult RenameIfFree(std::string_view from, std::string_view to,
                                    int* error = nullptr);
  // True iff this process may create and remove entries in the existing
  // folder `dir`.
  virtual bool IsWritableFolder(std::string_view dir) {
    return IsDirectory(dir);
  }
  // True iff this process may list the existing folder `dir` and open
  // what is in it.
  virtual bool IsReadableFolder(std::string_view dir) {
    return IsDirectory(dir);
  }
  // Creates one directory (mode 0777 less the umask); false when it could
  // not (not reported).
  virtual bool MakeDirectory(std::string_view path) = 0;
  // Sets the host's permission bits of an existing entry; throws RunError.
  virtual void SetMode(std::string_view path, unsigned mode) = 0;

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
  // CreateUnique, hidden: "." and the name), puts it on the disk and
  // renames it over `path`, so a crash leaves the old or the new file,
  // never half of one, and a link planted beside it redirects nothing. The
  // new file gets `perms`, or with `keep_mode` the permission bits of the
  // file it replaces, when there is one. Throws RunError.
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
  // Puts the folder's names (files just created, renamed or removed in
  // it) on the disk; throws RunError when the host says it could not.
  virtual void SyncDirectory(std::string_view dir) = 0;
  // Sync of every one of `files` (their writing out begun for all of them
  // first, so that the disk takes them together) and SyncDirectory of
  // every one of `folders`, complete when this returns; throws the
  // RunError of the first that failed, the others done.
  void SyncAll(const std::vector<FileHandle*>& files,
               const std::vector<std::string>& folders);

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
  friend class FileSystemWrapper;
};

// A FileHandle that hands every call to another one: the handles of the
// wrappers below, which refuse or count some calls and pass the rest on.
class FileHandleWrapper : public FileHandle {
 public:
  explicit FileHandleWrapper(std::unique_ptr<FileHandle> inner)
      : inner_(std::move(inner)) {}
  size_t Read(void* buf, size_t n) override { return inner_->Read(buf, n); }
  size_t ReadAt(int64_t offset, void* buf, size_t n) override {
    return inner_->ReadAt(offset, buf, n);
  }
  void Write(std::string_view data) override { inner_->Write(data); }
  void Seek(int64_t offset) override { inner_->Seek(offset); }
  void WriteAt(int64_t offset, std::string_view data) override {
    inner_->WriteAt(offset, data);
  }
  int64_t Size() override { return inner_->Size(); }
  void Truncate(int64_t size) override { inner_->Truncate(size); }
  void Sync() override { inner_->Sync(); }
  void StartSync() override { inner_->StartSync(); }
  void Close() override { inner_->Close(); }
  std::optional<DirEntry> Stat() override { return inner_->Stat(); }
  std::optional<DirEntry> StatAtOpen() override {
    return inner_->StatAtOpen();
  }
  const std::string& path() const override { return inner_->path(); }
  bool OpenedThroughLink() const override {
    return inner_->OpenedThroughLink();
  }

 protected:
  FileHandle& inner() { return *inner_; }

 private:
  std::unique_ptr<FileHandle> inner_;
};

// A FileSystem that hands every call to another one: the base of test
// doubles that refuse or count some calls and pass the rest on.
class FileSystemWrapper : public FileSystem {
 public:
  explicit FileSystemWrapper(FileSystem& inner) : inner_(inner) {}
  std::optional<std::string> Resolve(std::string_view path) override {
    return inner_.Resolve(path);
  }
  std::vector<DirEntry> Find(std::string_view pattern,
                             uint8_t allowed) override {
    return inner_.Find(pattern, allowed);
  }
  NameList FindNames(std::string_view pattern, uint8_t allowed,
                     int* error = nullptr) override {
    return inner_.FindNames(pattern, allowed, error);
  }
  std::optional<DirEntry> Stat(std::string_view path) override {
    return inner_.Stat(path);
  }
  std::unique_ptr<FileHandle> Open(std::string_view path, OpenMode mode,
                                   unsigned perms = kFileModeShared) override {
    return inner_.Open(path, mode, perms);
  }
  void Remove(std::string_view path) override { inner_.Remove(path); }
  void Rename(std::string_view from, std::string_view to) override {
    inner_.Rename(from, to);
  }
  RenameResult RenameIfFree(std::string_view from, std::string_view to,
                            int* error = nullptr) override {
    return inner_.RenameIfFree(from, to, error);
  }
  bool IsWritableFolder(std::string_view dir) override {
    return inner_.IsWritableFolder(dir);
  }
  bool IsReadableFolder(std::string_view dir) override {
    return inner_.IsReadableFolder(dir);
  }
  bool MakeDirectory(std::string_view path) override {
    return inner_.MakeDirectory(path);
  }
  void SetMode(std::string_view path, unsigned mode) override {
    inner_.SetMode(path, mode);
  }
  bool IsSymlink(std::string_view path) override {
    return inner_.IsSymlink(path);
  }
  std::optional<std::string> RealPath(std::string_view path) override {
    return inner_.RealPath(path);
  }
  LinkResult Link(std::string_view from, std::string_view to) override {
    return inner_.Link(from, to);
  }
  void SyncDirectory(std::string_view dir) override {
    inner_.SyncDirectory(dir);
  }

 protected:
  LinkResult CreateNamed(std::string_view path, std::string_view data,
                         bool durable, unsigned perms) override {
    return inner_.CreateNamed(path, data, durable, perms);
  }
  FileSystem& inner() { return inner_; }

 private:
  FileSystem& inner_;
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
