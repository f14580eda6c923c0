#include "platform/host_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>  // renameat2
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/host.h"
#include "platform/run_error.h"
#include "platform/signal_cleanup.h"

namespace postlark {
namespace {

constexpr int kRetryLimit = 150;

bool IsBusyErrno(int err) {
  return err == EACCES || err == EAGAIN || err == EBUSY;
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }


std::vector<std::string> ListNames(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return names;
  while (dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
      continue;
    names.emplace_back(e->d_name);
  }
  closedir(d);
  return names;
}

bool LstatExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::string LowerText(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Lower(c);
  return out;
}

bool StatDir(const std::string& dir, struct stat* st) {
  return ::stat(dir.empty() ? "." : dir.c_str(), st) == 0 &&
         S_ISDIR(st->st_mode);
}

DirEntry EntryFromStat(std::string name, const struct stat& st) {
  DirEntry e;
  e.name = std::move(name);
  if (S_ISDIR(st.st_mode))
    e.attr |= kAttrDirectory;
  else if (!S_ISREG(st.st_mode))
    e.attr |= kAttrSystem;
  if (!(st.st_mode & S_IWUSR)) e.attr |= kAttrReadOnly;
  if (!e.name.empty() && e.name[0] == '.') e.attr |= kAttrHidden;
  if (S_ISREG(st.st_mode)) e.attr |= kAttrArchive;
  e.size = st.st_size;
  e.mtime = st.st_mtime;
  e.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 +
               st.st_mtim.tv_nsec;
  e.inode = st.st_ino;
  e.device = st.st_dev;
  e.stamp = PackDosTime(st.st_mtime);
  e.mode = st.st_mode & 07777;
  e.owner = st.st_uid;
  e.links = st.st_nlink;
  return e;
}

// Writes all of `data` through `fd` at its position, on after a short
// write or EINTR; the errno of a failure, 0 when all is written. What is
// written is added to `*written`, when given, as it goes.
int WriteWhole(int fd, std::string_view data, int64_t* written = nullptr) {
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t put = ::write(fd, p, left);
    if (put < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += put;
    if (written) *written += put;
    left -= static_cast<size_t>(put);
  }
  return 0;
}

// Writes all of `data` through `fd` at `offset` (pwrite(2): the file's
// position stays), on after a short write or EINTR; the errno of a
// failure, 0 when all is written.
int WriteWholeAt(int fd, std::string_view data, int64_t offset) {
  while (!data.empty()) {
    ssize_t put = ::pwrite(fd, data.data(), data.size(), offset);
    if (put < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<size_t>(put));
    offset += put;
  }
  return 0;
}

// A file made without a name in the folder `dir` (O_TMPFILE), for
// reading and writing, with the mode `perms` less the umask, as a create
// gives it; -1 with errno where the host cannot make one.
int MakeUnnamed(const std::string& dir, unsigned perms) {
#ifdef O_TMPFILE
  for (;;) {
    int fd = ::open(dir.empty() ? "." : dir.c_str(),
                    O_TMPFILE | O_RDWR | O_CLOEXEC, static_cast<mode_t>(perms));
    if (fd >= 0 || errno != EINTR) return fd;
  }
#else
  (void)dir;
  (void)perms;
  errno = EOPNOTSUPP;
  return -1;
#endif
}

// The errnos of MakeUnnamed that say the folder's file system (or the
// kernel) has no unnamed files, as against a refusal a create would meet
// too.
bool NoUnnamedFiles(int err) {
  return err == EOPNOTSUPP || err == ENOTSUP || err == EISDIR ||
         err == EINVAL || err == ENOENT;
}

// Gives the unnamed file `fd` the name `path`: 0, or the errno (EEXIST
// when an entry of that name is there). Kernels before 6.10 name a file
// by its descriptor only for a process that may read any folder; /proc
// does it for every owner of the descriptor.
int NameUnnamed(int fd, const std::string& path) {
  if (::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return 0;
  if (errno == EEXIST) return EEXIST;
  std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(),
               AT_SYMLINK_FOLLOW) == 0)
    return 0;
  return errno;
}

class HostFile : public FileHandle {
 public:
  // `size_at_open`: the size of a regular file opened for reading, -1 when
  // it is not known. (Files of the host's pseudo file systems say 0 and
  // are read to the end as usual.)
  HostFile(int fd, std::string path, int64_t size_at_open,
           HostFileSystem* owner, const struct stat* at_open = nullptr,
           bool through_link = false)
      : fd_(fd),
        path_(std::move(path)),
        size_at_open_(size_at_open),
        owner_(owner),
        through_link_(through_link) {
    if (at_open) at_open_ = EntryFromStat(BaseName(path_), *at_open);
  }
  bool OpenedThroughLink() const override { return through_link_; }
  ~HostFile() override {
    owner_->SettleWriteOf(this);
    Unmap();
    if (fd_ >= 0) ::close(fd_);
  }
  void MapStartForRewrites() override { map_wanted_ = true; }
  size_t Read(void* buf, size_t n) override {
    owner_->SettleWriteOf(this);
    // A regular file gives fewer bytes than asked at its end: after a short
    // read that reached the size the file had when opened, the next read
    // would give nothing, and it is answered at once. (A short read before
    // that size reads on as usual.)
    if (at_end_) {
      at_end_ = false;
      return 0;
    }
    for (int attempt = 1;; ++attempt) {
      ssize_t got = ::read(fd_, buf, n);
      if (got >= 0) {
        position_ += got;
        at_end_ = size_at_open_ > 0 && got > 0 &&
                  static_cast<size_t>(got) < n && position_ >= size_at_open_;
        return static_cast<size_t>(got);
      }
      if (errno == EINTR) continue;
      if (IsBusyErrno(errno) && attempt < kRetryLimit) continue;
      throw RunError(DosErrorFromErrno(errno, false), path_);
    }
  }
  void MarkBookkeeping() override { bookkeeping_ = true; }
  void MarkUndoneByJournal() override { undone_by_journal_ = true; }
  void Write(std::string_view data) override {
    AfterWriteSoon();
    at_end_ = false;
    if (owner_->CountOperation(true, bookkeeping_)) {
      WriteAll(data.substr(0, data.size() / 2));
      HostFileSystem::Die();
    }
    WriteAll(data);
  }
  void WriteSoon(std::string data) override {
    AfterWriteSoon();
    at_end_ = false;
    if (owner_->CountOperation(true, bookkeeping_)) {
      WriteAll(std::string_view(data).substr(0, data.size() / 2));
      HostFileSystem::Die();
    }
    const size_t size = data.size();
    if (!bookkeeping_ || !owner_->PostWrite(this, fd_, data, &soon_error_)) {
      WriteAll(data);
      return;
    }
    position_ += static_cast<int64_t>(size);
  }
  void WriteAtSoon(int64_t offset, std::string data) override {
    AfterWriteSoon();
    if (!undone_by_journal_ || map_wanted_ || bookkeeping_)
      return WriteAt(offset, data);
    at_end_ = false;
    if (owner_->CountOperation(true, false, true)) {
      WriteAllAt(offset, std::string_view(data).substr(0, data.size() / 2));
      HostFileSystem::Die();
    }
    if (!owner_->PostWriteAt(this, fd_, offset, data)) WriteAllAt(offset, data);
  }
  void WriteAt(int64_t offset, std::string_view data) override {
    // One pwrite(2), or a copy into the mapped start: the position of the
    // open file stays as it was.
    AfterWriteSoon();
    at_end_ = false;
    char* mapped = MappedRoom(offset, data.size());
    if (owner_->CountOperation(true, bookkeeping_, undone_by_journal_)) {
      if (mapped)
        std::memcpy(mapped, data.data(), data.size() / 2);
      else
        WriteAllAt(offset, data.substr(0, data.size() / 2));
      HostFileSystem::Die();
    }
    if (mapped)
      std::memcpy(mapped, data.data(), data.size());
    else
      WriteAllAt(offset, data);
  }
  void Seek(int64_t offset) override {
    AfterWriteSoon();
    at_end_ = false;
    if (::lseek(fd_, offset, SEEK_SET) < 0)
      throw RunError(DosErrorFromErrno(errno, false), path_);
    position_ = offset;
  }
  int64_t Size() override {
    owner_->SettleWriteOf(this);
    struct stat st;
    if (::fstat(fd_, &st) != 0)
      throw RunError(DosErrorFromErrno(errno, false), path_);
    return st.st_size;
  }
  void Truncate(int64_t size) override {
    AfterWriteSoon();
    owner_->CountOperation(false, bookkeeping_);
    // Mapped pages past the end would fault; a later WriteAt maps again.
    Unmap();
    while (::ftruncate(fd_, size) != 0)
      if (errno != EINTR)
        throw RunError(DosErrorFromErrno(errno, true), path_);
  }
  void Sync() override {
    AfterWriteSoon();
    if (::fdatasync(fd_) != 0 && errno != EINVAL && errno != EROFS)
      throw RunError(DosErrorFromErrno(errno, true), path_);
  }
  std::optional<DirEntry> Stat() override {
    owner_->SettleWriteOf(this);
    struct stat st;
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return std::nullopt;
    return EntryFromStat(BaseName(path_), st);
  }
  std::optional<DirEntry> StatAtOpen() override {
    return at_open_ ? at_open_ : Stat();
  }
  void Close() override {
    AfterWriteSoon();
    Unmap();
    int fd = fd_;
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0)
      throw RunError(DosErrorFromErrno(errno, true), path_);
  }
  const std::string& path() const override { return path_; }

 private:
  // A WriteSoon before is complete; one that failed is thrown.
  void AfterWriteSoon() {
    owner_->SettleWriteOf(this);
    if (soon_error_ == 0) return;
    int error = soon_error_;
    soon_error_ = 0;
    throw RunError(DosErrorFromErrno(error, true), path_);
  }
  void WriteAll(std::string_view data) {
    if (int error = WriteWhole(fd_, data, &position_))
      throw RunError(DosErrorFromErrno(error, true), path_);
  }

  // Where `size` bytes at `offset` go in the mapped start, mapped first
  // when wanted; null when they are written as usual.
  char* MappedRoom(int64_t offset, size_t size) {
    if (!map_wanted_ || offset < 0 ||
        static_cast<uint64_t>(offset) + size > kMappedStart)
      return nullptr;
    if (!map_) {
      // Made long enough first: the mapped pages must lie inside the file.
      // The rest is written (with zeros), not left a hole: a copy into a
      // page that has no room on the disk yet would end the process with
      // SIGBUS when the disk is full, where a write fails and is told.
      struct stat st;
      if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) ||
          (st.st_size < static_cast<off_t>(kMappedStart) &&
           !FillTo(st.st_size, kMappedStart))) {
        map_wanted_ = false;
        return nullptr;
      }
      void* m = ::mmap(nullptr, kMappedStart, PROT_READ | PROT_WRITE,
                       MAP_SHARED, fd_, 0);
      if (m == MAP_FAILED) {
        map_wanted_ = false;
        return nullptr;
      }
      map_ = static_cast<char*>(m);
    }
    return map_ + offset;
  }
  // Zeros from `from` to `to` (at most kMappedStart); false when not all
  // are written.
  bool FillTo(off_t from, off_t to) {
    static const char kZeros[kMappedStart] = {};
    return WriteWholeAt(
               fd_, std::string_view(kZeros, static_cast<size_t>(to - from)),
               from) == 0;
  }
  void Unmap() {
    if (map_) ::munmap(map_, kMappedStart);
    map_ = nullptr;
  }

  void WriteAllAt(int64_t offset, std::string_view data) {
    if (int error = WriteWholeAt(fd_, data, offset))
      throw RunError(DosErrorFromErrno(error, true), path_);
  }

  // The part of a file MapStartForRewrites may map: one page or a few.
  static constexpr size_t kMappedStart = 4096;
  int fd_;
  std::string path_;
  int64_t size_at_open_;
  int64_t position_ = 0;
  bool map_wanted_ = false;
  char* map_ = nullptr;  // kMappedStart bytes
  bool at_end_ = false;  // the last read was short, at the end
  bool bookkeeping_ = false;
  bool undone_by_journal_ = false;
  int soon_error_ = 0;  // the errno of a WriteSoon that failed
  HostFileSystem* owner_;
  bool through_link_;
  std::optional<DirEntry> at_open_;
};

}  // namespace

HostFileSystem::NameIndex* HostFileSystem::TrustedIndex(std::string_view dir) {
  if (!in_unit_) return nullptr;
  auto it = indexes_.find(dir);
  return it != indexes_.end() && it->second.listed &&
                 it->second.checked_unit == unit_
             ? &it->second
             : nullptr;
}

bool HostFileSystem::KnownMissing(const std::string& path) {
  if (!in_unit_ || indexes_.empty()) return false;
  std::string_view dir = DirPart(path);
  if (dir.empty() || dir == "/") return false;
  std::string_view base = std::string_view(path).substr(dir.size() + 1);
  if (base.empty() || base == "." || base == "..") return false;
  NameIndex* trusted = TrustedIndex(dir);
  return trusted &&
         trusted->by_lower.find(LowerText(base)) == trusted->by_lower.end();
}

void HostFileSystem::ForgetIndexOf(const std::string& path) {
  auto it = indexes_.find(DirPart(path));
  if (it != indexes_.end()) indexes_.erase(it);
}

// The name in `dir` equal to `name` without case: an exact match first,
// else the first in byte order.
std::optional<std::string> HostFileSystem::FindNoCase(
    const std::string& dir, std::string_view name, const struct stat* known) {
  NameIndex* trusted = known ? nullptr : TrustedIndex(dir);
  if (!trusted) {
    struct stat st;
    if (known)
      st = *known;
    else if (!StatDir(dir, &st))
      return std::nullopt;
    int64_t mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 +
                       st.st_mtim.tv_nsec;
    NameIndex& index = indexes_[dir];
    if (index.mtime_ns != mtime_ns || index.inode != st.st_ino ||
        index.device != st.st_dev || !index.listed) {
      index.by_lower.clear();
      for (auto& n : ListNames(dir)) index.by_lower[LowerText(n)].push_back(n);
      index.mtime_ns = mtime_ns;
      index.inode = st.st_ino;
      index.device = st.st_dev;
      index.listed = true;
    }
    index.checked_unit = unit_;
    trusted = &index;
  }
  NameIndex& index = *trusted;
  auto it = index.by_lower.find(LowerText(name));
  if (it == index.by_lower.end()) return std::nullopt;
  std::optional<std::string> best;
  for (const auto& n : it->second) {
    if (n == name) return n;
    if (!best || n < *best) best = n;
  }
  return best;
}

int64_t HostFileSystem::DirChangeTime(const std::string& path) {
  // Only a directory whose names are kept needs its time before a change.
  if (indexes_.find(DirPart(path)) == indexes_.end()) return -1;
  if (NameIndex* trusted = TrustedIndex(DirPart(path)))
    return trusted->mtime_ns;
  struct stat st;
  if (!StatDir(DirName(path), &st)) return -1;
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 +
         st.st_mtim.tv_nsec;
}

// The index of the directory of `path` after this object changed an entry
// there, with the directory's new change time; null when none is kept. An
// index that was not current before the change (`before`, the directory's
// change time then) is dropped, so a foreign change is never absorbed.
HostFileSystem::NameIndex* HostFileSystem::IndexAfterChange(
    const std::string& path, int64_t before) {
  auto it = indexes_.find(DirPart(path));
  if (it == indexes_.end()) return nullptr;
  struct stat st;
  if (it->second.mtime_ns != before || !StatDir(it->first, &st)) {
    indexes_.erase(it);
    return nullptr;
  }
  it->second.mtime_ns =
      static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return &it->second;
}

void HostFileSystem::NoteAdded(const std::string& path, int64_t before) {
  NoteFolderChanged(path);
  NameIndex* index = IndexAfterChange(path, before);
  if (!index) return;
  std::string name = BaseName(path);
  auto& names = index->by_lower[LowerText(name)];
  if (std::find(names.begin(), names.end(), name) == names.end())
    names.push_back(name);
}

void HostFileSystem::NoteRemoved(const std::string& path, int64_t before) {
  NoteFolderChanged(path);
  written_files_.erase(path);  // nothing of it is left to put on the disk
  NameIndex* index = IndexAfterChange(path, before);
  if (!index) return;
  std::string name = BaseName(path);
  auto found = index->by_lower.find(LowerText(name));
  if (found == index->by_lower.end()) return;
  auto& names = found->second;
  names.erase(std::remove(names.begin(), names.end(), name), names.end());
  if (names.empty()) index->by_lower.erase(found);
}

uint32_t PackDosTime(std::time_t t) {
  // Files statted one after the other mostly share their second, and a
  // run stats its own new files (this second) between older ones and
  // folders: the time zone is worked out once for each of the last four
  // seconds seen.
  constexpr int kKept = 4;
  static thread_local std::time_t last_time[kKept] = {-1, -1, -1, -1};
  static thread_local uint32_t last_packed[kKept] = {0, 0, 0, 0};
  static thread_local int next = 0;
  for (int k = 0; k < kKept; ++k)
    if (t == last_time[k]) return last_packed[k];
  struct tm lt;
  uint32_t packed;
  if (!localtime_r(&t, &lt) || lt.tm_year < 80) {
    packed = (1u << 5 | 1u) << 16;
  } else {
    uint32_t date = static_cast<uint32_t>((lt.tm_year - 80) << 9 |
                                          (lt.tm_mon + 1) << 5 | lt.tm_mday);
    uint32_t time = static_cast<uint32_t>(lt.tm_hour << 11 | lt.tm_min << 5 |
                                          lt.tm_sec / 2);
    packed = date << 16 | time;
  }
  last_time[next] = t;
  last_packed[next] = packed;
  next = (next + 1) % kKept;
  return packed;
}

std::optional<std::string> HostFileSystem::Resolve(std::string_view path_in) {
  SettleRemovalFor(path_in);
  return ResolveImpl(HostPath(path_in), nullptr);
}

std::optional<std::string> HostFileSystem::ResolveImpl(
    const std::string& path, std::string* parent_of_new, int64_t* parent_time,
    bool exact_missing) {
  if (path.empty()) return std::nullopt;
  if (!exact_missing && !KnownMissing(path) && LstatExists(path)) return path;
  // Most misses are a new name in an existing directory: only the last
  // component then needs looking up without case.
  std::string parent = DirName(path);
  std::string base = BaseName(path);
  if (!parent.empty() && !base.empty() && base != "." && base != "..") {
    // A folder checked in this work unit is not statted again.
    if (NameIndex* trusted = TrustedIndex(parent)) {
      auto found = FindNoCase(parent, base);
      if (!found) {
        if (parent_of_new) *parent_of_new = parent;
        if (parent_time) *parent_time = trusted->mtime_ns;
        return std::nullopt;
      }
      return JoinPath(parent, *found);
    }
  }
  struct stat parent_st;
  if (!base.empty() && base != "." && base != ".." &&
      (parent.empty() || ::stat(parent.c_str(), &parent_st) == 0)) {
    if (!parent.empty() && !S_ISDIR(parent_st.st_mode)) return std::nullopt;
    auto found = FindNoCase(parent.empty() ? "" : parent, base,
                            parent.empty() ? nullptr : &parent_st);
    if (!found) {
      if (parent_of_new) *parent_of_new = parent.empty() ? "." : parent;
      // FindNoCase has just made the index of `parent` current for this
      // stat, so its time is what DirChangeTime would read now.
      if (parent_time && !parent.empty())
        *parent_time =
            static_cast<int64_t>(parent_st.st_mtim.tv_sec) * 1000000000 +
            parent_st.st_mtim.tv_nsec;
      return std::nullopt;
    }
    return parent.empty() ? *found : JoinPath(parent, *found);
  }
  std::string done = path[0] == '/' ? "/" : "";
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    if (i >= path.size()) break;
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string part = path.substr(i, j - i);
    i = j;
    std::string candidate = done.empty() ? part : JoinPath(done, part);
    if (part == "." || part == ".." || LstatExists(candidate)) {
      done = candidate;
      continue;
    }
    auto found = FindNoCase(done, part);
    if (!found) return std::nullopt;
    done = done.empty() ? *found : JoinPath(done, *found);
  }
  return done;
}

std::string HostFileSystem::PathForWrite(std::string_view path_in,
                                         int64_t* parent_time) {
  std::string path = HostPath(path_in);
  std::string parent;
  if (auto existing = ResolveImpl(path, &parent, parent_time)) return *existing;
  // A new name in a directory that exists as written.
  if (parent == ".") return BaseName(path);
  if (!parent.empty()) return JoinPath(parent, BaseName(path));
  std::string dir = DirName(path);
  std::string base = BaseName(path);
  if (dir.empty()) return base;
  auto rdir = Resolve(dir);
  return JoinPath(rdir ? *rdir : dir, base);
}

std::vector<DirEntry> HostFileSystem::Find(std::string_view pattern_in,
                                           uint8_t allowed) {
  SettleRemoval();
  std::string pattern = HostPath(pattern_in);
  std::string dir = DirName(pattern);
  std::string mask = BaseName(pattern);
  std::vector<DirEntry> out;
  std::string rdir;
  if (!dir.empty()) {
    auto r = Resolve(dir);
    if (!r) return out;
    rdir = *r;
  }
  for (auto& name : ListNames(rdir)) {
    if (!MatchesDosMask(name, mask)) continue;
    struct stat st;
    std::string full = rdir.empty() ? name : JoinPath(rdir, name);
    if (::stat(full.c_str(), &st) != 0) continue;
    DirEntry e = EntryFromStat(name, st);
    uint8_t special = e.attr & (kAttrHidden | kAttrSystem | kAttrDirectory);
    if (special & ~allowed) continue;
    out.push_back(std::move(e));
  }
  std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) {
    return DirectoryOrderLess(a.name, b.name);
  });
  return out;
}

NameList HostFileSystem::FindNames(std::string_view pattern_in,
                                   uint8_t allowed) {
  SettleRemoval();
  std::string pattern = HostPath(pattern_in);
  std::string dir = DirName(pattern);
  std::string mask = BaseName(pattern);
  NameList out;
  std::string rdir;
  if (!dir.empty()) {
    auto r = Resolve(dir);
    if (!r) return out;
    rdir = *r;
  }
  DIR* d = opendir(rdir.empty() ? "." : rdir.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == ".." || !MatchesDosMask(name, mask)) continue;
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN || type == DT_LNK) {
      // The kind of what a link names, or of an entry the folder's file
      // system does not type, takes a stat.
      struct stat st;
      std::string full =
          rdir.empty() ? std::string(name) : JoinPath(rdir, name);
      if (::stat(full.c_str(), &st) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : 0;
    }
    uint8_t attr = 0;
    if (type == DT_DIR)
      attr |= kAttrDirectory;
    else if (type != DT_REG)
      attr |= kAttrSystem;
    if (name[0] == '.') attr |= kAttrHidden;
    if (attr & ~allowed) continue;
    out.Add(name, attr);
  }
  closedir(d);
  out.SortInDirectoryOrder();
  return out;
}

std::optional<DirEntry> HostFileSystem::Stat(std::string_view path) {
  SettleRemovalFor(path);
  struct stat st;
  std::string exact = HostPath(path);
  if (KnownMissing(exact)) return std::nullopt;
  if (!exact.empty() && ::stat(exact.c_str(), &st) == 0) {
    // A folder's kept names are as current as this look at it: lookups
    // in it need not stat it again in this work unit.
    if (in_unit_ && S_ISDIR(st.st_mode)) {
      auto it = indexes_.find(exact);
      if (it != indexes_.end() && it->second.listed &&
          it->second.mtime_ns ==
              static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 +
                  st.st_mtim.tv_nsec &&
          it->second.inode == st.st_ino && it->second.device == st.st_dev)
        it->second.checked_unit = unit_;
    }
    return EntryFromStat(BaseName(exact), st);
  }
  // The exact name was just asked for; the lookup need not ask again.
  auto r = ResolveImpl(exact, nullptr, nullptr, !exact.empty());
  if (!r || ::stat(r->c_str(), &st) != 0) return std::nullopt;
  return EntryFromStat(BaseName(*r), st);
}

std::unique_ptr<FileHandle> HostFileSystem::Open(std::string_view path_in,
                                                 OpenMode mode,
                                                 unsigned perms) {
  SettleRemovalFor(path_in);
  std::string path = HostPath(path_in);
  int flags = O_CLOEXEC;
  bool writing = true;
  switch (mode) {
    case OpenMode::kRead:
      // A final link is followed, but only on a second try, so that the
      // handle can tell (OpenedThroughLink) at no cost for a plain file.
      flags |= O_RDONLY | O_NOFOLLOW;
      writing = false;
      break;
    case OpenMode::kReadWrite:
      flags |= O_RDWR;
      break;
    case OpenMode::kCreate:
      // Read access too, which a shared mapping of the file needs
      // (MapStartForRewrites); a file that may only be written is opened
      // for writing alone below.
      flags |= O_RDWR | O_CREAT | O_TRUNC;
      break;
    case OpenMode::kAppend:
      flags |= O_WRONLY | O_CREAT | O_APPEND;
      break;
    case OpenMode::kAppendExisting:
      flags |= O_WRONLY | O_APPEND;
      break;
    case OpenMode::kCreateExclusive:
      flags |= O_WRONLY | O_CREAT | O_EXCL;
      break;
    case OpenMode::kAppendFollowLink:
      flags |= O_WRONLY | O_CREAT | O_APPEND;
      break;
  }
  if (writing) {
    if (mode != OpenMode::kAppendFollowLink &&
        mode != OpenMode::kAppendExisting)
      flags |= O_NOFOLLOW;
    CountOperation(false);
  }
  // An existing file opened under its exact name needs no lookup; a name
  // that may be created, or is missing as written, is resolved first.
  bool resolved = false;
  bool through_link = false;
  int64_t before = 0;
  if (flags & O_CREAT) {
    int64_t parent_time = -2;  // none taken
    path = PathForWrite(path, &parent_time);
    resolved = true;
    before = parent_time != -2 ? parent_time : DirChangeTime(path);
  }
  // A new file of a folder covered by MakeFilesAhead: one made there
  // ahead, when one is ready, is named (an entry of the name there, or a
  // refusal, leaves the create below to it).
  if (mode == OpenMode::kCreate && maker_ && perms == kFileModeShared) {
    struct stat st;
    int fd = UnnamedFile(path, true, &st);
    if (fd >= 0) {
      if (NameMade(fd, path, before) == 0) {
        NoteWritten(path);
        // The file as it was made, now with its name: what StatAtOpen
        // tells without waiting for a write handed over.
        st.st_nlink = 1;
        return std::make_unique<HostFile>(fd, path, -1, this, &st);
      }
      ::close(fd);
    }
  }
  for (int attempt = 1;; ++attempt) {
    int fd = ::open(path.c_str(), flags, perms);
    if (fd >= 0) {
      struct stat st;
      int64_t size_at_open = -1;
      bool statted = false;
      // Only a read-only open succeeds on a directory.
      if (mode == OpenMode::kRead && ::fstat(fd, &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
          ::close(fd);
          throw RunError(kAccessDenied, path);
        }
        if (S_ISREG(st.st_mode)) size_at_open = st.st_size;
        statted = true;
      }
      if (flags & O_CREAT) {
        NoteAdded(path, before);
      }
      if (writing) NoteWritten(path);
      return std::make_unique<HostFile>(fd, path, size_at_open, this,
                                        statted ? &st : nullptr, through_link);
    }
    int err = errno;
    if (err == EINTR) continue;
    if (err == EEXIST) ForgetIndexOf(path);  // it did not have the name
    if (err == EACCES && mode == OpenMode::kCreate &&
        (flags & O_ACCMODE) == O_RDWR) {
      flags = (flags & ~O_ACCMODE) | O_WRONLY;
      continue;
    }
    if (err == ELOOP && mode == OpenMode::kRead && !through_link) {
      through_link = true;
      flags &= ~O_NOFOLLOW;
      continue;
    }
    if (!resolved && (err == ENOENT || err == ENOTDIR)) {
      resolved = true;
      if (auto found = Resolve(path)) {
        path = *found;
        continue;
      }
    }
    if (IsBusyErrno(err) && mode != OpenMode::kCreateExclusive &&
        attempt < kRetryLimit)
      continue;
    int dos = DosErrorFromErrno(err, writing);
    if (err == ENOENT && DirName(path) != "" && !LstatExists(DirName(path)))
      dos = kPathNotFound;
    throw RunError(dos, path);
  }
}

// The error for a name that is not there: 3 when its folder is missing
// too, as DOS answers, else 2.
int HostFileSystem::MissingError(const std::string& path) {
  std::string dir = DirName(path);
  if (dir.empty()) return kFileNotFound;
  auto r = Resolve(dir);
  struct stat st;
  return r && StatDir(*r, &st) ? kFileNotFound : kPathNotFound;
}

void HostFileSystem::Remove(std::string_view path_in) {
  // The name as written is removed without a lookup first; when that
  // fails (missing as written, or refused), the lookup below finds the
  // name and says what is wrong, as it did alone.
  std::string exact = HostPath(path_in);
  CountOperation(false);
  if (!exact.empty()) {
    int64_t before = DirChangeTime(exact);
    if (::unlink(exact.c_str()) == 0) {
      NoteRemoved(exact, before);
      return;
    }
  }
  RemoveFound(path_in);
}

void HostFileSystem::RemoveFound(std::string_view path_in) {
  auto r = Resolve(path_in);
  if (!r) throw RunError(MissingError(HostPath(path_in)), HostPath(path_in));
  int64_t before = DirChangeTime(*r);
  if (::unlink(r->c_str()) != 0)
    throw RunError(DosErrorFromErrno(errno, true), *r);
  NoteRemoved(*r, before);
}

void HostFileSystem::CheckRemovable(std::string_view path_in,
                                    const DirEntry* known) {
  SettleRemovalFor(path_in);
  // The file's path (as on disk), made only when it is needed.
  std::string path;
  std::string dir_name;
  if (known) {
    dir_name = HostPath(path_in);
    dir_name.resize(DirPart(dir_name).size());
  } else {
    auto r = Resolve(path_in);
    if (!r) throw RunError(MissingError(HostPath(path_in)), HostPath(path_in));
    path = *r;
    dir_name = DirName(path);
  }
  auto file_path = [&]() -> const std::string& {
    if (path.empty()) path = JoinPath(dir_name, known->name);
    return path;
  };
  RemovableFolder folder;
  auto kept = in_unit_ ? removable_folders_.find(dir_name)
                       : removable_folders_.end();
  if (kept != removable_folders_.end()) {
    folder = kept->second;
  } else {
    const char* dir = dir_name.empty() ? "." : dir_name.c_str();
    if (::access(dir, W_OK | X_OK) != 0) folder.access_error = errno;
    struct stat dir_st;
    if (::stat(dir, &dir_st) == 0 && (dir_st.st_mode & S_ISVTX)) {
      folder.sticky = true;
      folder.owner = dir_st.st_uid;
    }
    if (in_unit_) removable_folders_[dir_name] = folder;
  }
  if (folder.access_error != 0)
    throw RunError(DosErrorFromErrno(folder.access_error, true), file_path());
  // In a sticky folder only the owner of the file or of the folder (or
  // the superuser) may remove it.
  if (!folder.sticky) return;
  uid_t me = ::geteuid();
  if (me == 0 || folder.owner == me) return;
  uint32_t file_owner;
  if (known) {
    file_owner = known->owner;
  } else {
    struct stat file_st;
    if (::lstat(path.c_str(), &file_st) != 0) return;
    file_owner = file_st.st_uid;
  }
  if (file_owner != me)
    throw RunError(DosErrorFromErrno(EPERM, true), file_path());
}

void HostFileSystem::Rename(std::string_view from, std::string_view to) {
  SettleRemoval();
  auto r = Resolve(from);
  if (!r) throw RunError(MissingError(HostPath(from)), HostPath(from));
  std::string target = PathForWrite(to);
  CountOperation(false);
  int64_t from_before = DirChangeTime(*r);
  int64_t to_before = DirChangeTime(target);
  if (::rename(r->c_str(), target.c_str()) != 0) {
    int err = errno;
    throw RunError(err == ENOENT ? MissingError(target)
                                 : DosErrorFromErrno(err, true),
                   *r);
  }
  NoteNamed(*r, target);
  NoteRemoved(*r, from_before);
  // Within one directory the removal above already moved its time on.
  NoteAdded(target,
            DirName(*r) == DirName(target) ? DirChangeTime(target) : to_before);
}

void HostFileSystem::CloseUnitFolder() {
  if (unit_dir_fd_ >= 0) ::close(unit_dir_fd_);
  unit_dir_fd_ = -1;
  unit_dir_.clear();
}

FileSystem::RenameResult HostFileSystem::RenameIfFree(std::string_view from,
                                                      std::string_view to) {
  std::string f = HostPath(from), t = HostPath(to);
  CountOperation(false);
  // A folder checked in this work unit keeps its names current through
  // the rename; any other folder's names are read again when next needed
  // (renumbering renames thousands of files in a folder nobody looks up).
  for (const std::string& dir : {DirName(f), DirName(t)})
    if (!TrustedIndex(dir)) indexes_.erase(dir);
  int64_t from_before = DirChangeTime(f), to_before = DirChangeTime(t);
  auto renamed = [&] {
    NoteNamed(f, t);
    NoteRemoved(f, from_before);
    NoteAdded(t, DirName(f) == DirName(t) ? DirChangeTime(t) : to_before);
    return RenameResult::kRenamed;
  };
  int dir_fd = AT_FDCWD;
  std::string f_at = f, t_at = t;
  if (in_unit_ && !DirName(f).empty() && DirName(f) == DirName(t)) {
    if (unit_dir_fd_ < 0 || unit_dir_ != DirName(f)) {
      if (unit_dir_fd_ >= 0) ::close(unit_dir_fd_);
      unit_dir_ = DirName(f);
      unit_dir_fd_ =
          ::open(unit_dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (unit_dir_fd_ >= 0) {
      dir_fd = unit_dir_fd_;
      f_at = BaseName(f);
      t_at = BaseName(t);
    }
  }
  if (::renameat2(dir_fd, f_at.c_str(), dir_fd, t_at.c_str(),
                  RENAME_NOREPLACE) == 0)
    return renamed();
  if (errno == EEXIST) {
    ForgetIndexOf(t);
    return RenameResult::kTargetExists;
  }
  // A file system that cannot rename without replacing: look first.
  if (errno == EINVAL || errno == ENOSYS) {
    if (LstatExists(t)) return RenameResult::kTargetExists;
    return ::rename(f.c_str(), t.c_str()) == 0 ? renamed()
                                               : RenameResult::kFailed;
  }
  return RenameResult::kFailed;
}

bool HostFileSystem::IsWritableFolder(std::string_view dir_in) {
  SettleRemovalFor(dir_in);
  // The folder as written first; its name in another case when that fails.
  std::string exact = HostPath(dir_in);
  struct stat st;
  if (!exact.empty() && StatDir(exact, &st))
    return ::access(exact.c_str(), W_OK | X_OK) == 0;
  auto dir = Resolve(dir_in);
  return dir && StatDir(*dir, &st) && ::access(dir->c_str(), W_OK | X_OK) == 0;
}

bool HostFileSystem::MakeDirectory(std::string_view path_in) {
  SettleRemoval();
  std::string path = HostPath(path_in);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty()) return false;
  std::string target = PathForWrite(path);
  CountOperation(false);
  int64_t before = DirChangeTime(target);
  if (::mkdir(target.c_str(), 0777) != 0) return false;
  NoteAdded(target, before);
  return true;
}

bool HostFileSystem::IsSymlink(std::string_view path_in) {
  SettleRemovalFor(path_in);
  std::string path = HostPath(path_in);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // The name as written first: the scan pass asks this of every message.
  struct stat st;
  if (!path.empty() && ::lstat(path.c_str(), &st) == 0)
    return S_ISLNK(st.st_mode);
  auto r = Resolve(path);
  return r && ::lstat(r->c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::optional<std::string> HostFileSystem::RealPath(std::string_view path_in) {
  SettleRemovalFor(path_in);
  auto r = Resolve(path_in);
  if (!r) return std::nullopt;
  char* real = ::realpath(r->c_str(), nullptr);
  if (!real) return std::nullopt;
  std::string out(real);
  std::free(real);
  return out;
}

HostFileSystem::LinkResult HostFileSystem::Link(std::string_view from,
                                                std::string_view to) {
  SettleRemoval();
  auto r = Resolve(from);
  if (!r) throw RunError(MissingError(HostPath(from)), HostPath(from));
  std::string target = PathForWrite(to);
  CountOperation(false);
  int64_t before = DirChangeTime(target);
  if (::link(r->c_str(), target.c_str()) == 0) {
    NoteAdded(target, before);
    NoteNamed(*r, target);
    return LinkResult::kLinked;
  }
  int err = errno;
  if (err == EEXIST) {
    ForgetIndexOf(target);
    return LinkResult::kExists;
  }
  if (err == EPERM || err == ENOTSUP || err == EOPNOTSUPP || err == EXDEV ||
      err == EMLINK)
    return LinkResult::kUnsupported;
  throw RunError(DosErrorFromErrno(err, true), target);
}

namespace {

// Puts the names of the folder `dir` (as on disk; "" for the current
// one) on the disk; failures are ignored.
void SyncFolder(const std::string& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(),
                  O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// A thread that takes no signal: a signal that ends the run is handled on
// the run's own thread, as everywhere else. Throws what std::thread throws.
template <typename Fn>
std::thread QuietThread(Fn fn) {
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  try {
    std::thread thread(std::move(fn));
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return thread;
  } catch (...) {
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    throw;
  }
}

// fdatasync and close of every one of `fds`. A disk takes each wait on
// its own (a flush of its cache each), and waits made at once are taken
// together, so they are made from up to kWorkers threads (QuietThread).
// Failures are ignored; without threads the calling thread does them all.
void WaitForDisk(const std::vector<int>& fds) {
  constexpr size_t kWorkers = 32;
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t k; (k = next.fetch_add(1)) < fds.size();) {
      ::fdatasync(fds[k]);
      ::close(fds[k]);
    }
  };
  std::vector<std::thread> workers;
  if (fds.size() > 1) {
    workers.reserve(std::min(kWorkers, fds.size()) - 1);
    try {
      while (workers.size() + 1 < std::min(kWorkers, fds.size()))
        workers.push_back(QuietThread(work));
    } catch (...) {
      // No more threads (std::system_error, or no memory for one): the
      // ones made and this one share the files.
    }
  }
  work();
  for (auto& worker : workers) worker.join();
}

// Closes the files handed to it, on up to kThreads threads of its own
// (QuietThread), each made when the files waiting outnumber the threads.
// A removed file is freed at its last close, which takes longer than its
// read (on a disk mounted with discard, many times longer), and frees
// made at once go on side by side. Files handed are closed before the
// destructor returns; without a thread the caller closes them at once.
class FileCloser {
 public:
  FileCloser() = default;
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;
  ~FileCloser() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    ready_.notify_all();
    for (auto& thread : threads_) thread.join();
  }
  // Files handed and not yet closed.
  size_t open() const { return open_.load(std::memory_order_acquire); }
  // Closes every one of `fds`, and empties it.
  void Hand(std::vector<int>& fds) noexcept {
    if (fds.empty()) return;
    bool wake = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      try {
        queue_.insert(queue_.end(), fds.begin(), fds.end());
        if (threads_.size() < kThreads && queue_.size() > threads_.size())
          threads_.push_back(QuietThread([this] { Run(); }));
      } catch (...) {
        // No memory or no thread: those that have none wait below.
      }
      if (threads_.empty()) {
        queue_.clear();
      } else {
        open_.fetch_add(fds.size(), std::memory_order_release);
        fds.clear();
        wake = idle_ > 0;
      }
    }
    for (int fd : fds) ::close(fd);
    fds.clear();
    if (wake) ready_.notify_all();
  }

 private:
  static constexpr size_t kThreads = 4;
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (!queue_.empty()) {
        int fd = queue_.front();
        queue_.pop_front();
        lock.unlock();
        ::close(fd);  // read only: a failure loses nothing
        open_.fetch_sub(1, std::memory_order_release);
        lock.lock();
        continue;
      }
      if (stop_) return;
      ++idle_;
      ready_.wait(lock);
      --idle_;
    }
  }
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<int> queue_;
  size_t idle_ = 0;
  bool stop_ = false;
  std::atomic<size_t> open_{0};
  std::vector<std::thread> threads_;  // last: they run on the members above
};

// Until `done(value)`: the other side of a hand-over usually answers
// within microseconds, less than a sleeping thread takes to wake, so the
// wait spins for up to half a millisecond before it sleeps. The clock is
// read only every 64 turns: a read costs more than a turn.
template <typename Done>
int AwaitState(std::atomic<int>& state, Done done) {
  int value = state.load(std::memory_order_acquire);
  if (done(value)) return value;
  const auto start = std::chrono::steady_clock::now();
  for (unsigned turn = 1;; ++turn) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
    value = state.load(std::memory_order_acquire);
    if (done(value)) return value;
    if (turn % 64 == 0 && std::chrono::steady_clock::now() - start >=
                              std::chrono::microseconds(500))
      break;
  }
  while (!done(value)) {
    state.wait(value, std::memory_order_acquire);
    value = state.load(std::memory_order_acquire);
  }
  return value;
}

}  // namespace

// The jobs of the background: removals, renames, appends of the log's
// lines and writes into a packet, made by a thread of its own one after
// the other, in the order handed over. Post hands one over (waiting while
// kRing are under way) and gives its number; Wait(n) returns once job n
// is done, with its errno (0 when made). A removal posted after a write
// (`after_write`, the write's number) is not made when that write failed:
// its result is then kNotMade.
class HostFileSystem::Remover {
 public:
  enum Kind { kUnlink, kRename, kAppend, kWriteAt };
  static constexpr int kNotMade = -1;
  struct Job {
    Kind kind = kUnlink;
    std::string path, to;  // kUnlink, kRename
    int fd = -1;           // kAppend, kWriteAt; kUnlink: its folder or -1
    size_t name_at = 0;    // kUnlink with a folder: where the name starts
    int64_t offset = 0;    // kWriteAt
    std::string data;      // kAppend, kWriteAt
    int after_write = -1;  // kUnlink
    int error = 0;
  };
  Remover() : thread_(QuietThread([this] { Run(); })) {}
  ~Remover() {
    if (posted_count_ > 0) Wait(posted_count_ - 1);
    posted_.store(posted_count_ | kStop, std::memory_order_release);
    posted_.notify_one();
    thread_.join();
  }
  // The job to fill before Post, once its place is free.
  Job& Next() {
    const int free_from = posted_count_ - kRing + 1;
    if (free_from > 0)
      AwaitState(done_, [free_from](int v) { return v >= free_from; });
    Job& job = ring_[posted_count_ % kRing];
    job.after_write = -1;
    job.error = 0;
    return job;
  }
  int Post() {
    posted_.store(++posted_count_, std::memory_order_release);
    posted_.notify_one();
    return posted_count_ - 1;
  }
  int Wait(int n) {
    AwaitState(done_, [n](int v) { return v > n; });
    return ring_[n % kRing].error;
  }

 private:
  static constexpr int kRing = 4;
  static constexpr int kStop = 1 << 30;
  void Run() {
    for (int n = 0;; ++n) {
      int v = AwaitState(
          posted_, [n](int v) { return (v & kStop) || (v & ~kStop) > n; });
      if ((v & ~kStop) <= n) return;  // stopped, and nothing left
      Job& job = ring_[n % kRing];
      job.error = Make(job, n);
      done_.store(n + 1, std::memory_order_release);
      done_.notify_one();
    }
  }
  int Make(Job& job, int n) {
    switch (job.kind) {
      case kUnlink:
        if (job.after_write >= 0 && job.after_write == last_write_ &&
            last_write_error_ != 0)
          return kNotMade;
        // In the folder as opened (a walk of the whole path costs the
        // removal a third more): the read ahead's, whose file was read.
        if (job.fd >= 0)
          return ::unlinkat(job.fd, job.path.c_str() + job.name_at, 0) == 0
                     ? 0
                     : errno;
        return ::unlink(job.path.c_str()) == 0 ? 0 : errno;
      case kRename:
        return RenameNoReplace(job);
      case kAppend: {
        // A signal that ends the run waits for the write (the log line
        // is not cut off by the end of the process).
        UnbrokenWrite unbroken;
        int error = WriteWhole(job.fd, job.data);
        if (error == 0) job.data.clear();
        return error;
      }
      case kWriteAt:
        last_write_ = n;
        last_write_error_ = WriteWholeAt(job.fd, job.data, job.offset);
        return last_write_error_;
    }
    return EINVAL;
  }
  // As RenameIfFree makes it: EEXIST for a target that is there.
  static int RenameNoReplace(const Job& job) {
    if (::renameat2(AT_FDCWD, job.path.c_str(), AT_FDCWD, job.to.c_str(),
                    RENAME_NOREPLACE) == 0)
      return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    if (LstatExists(job.to)) return EEXIST;
    return ::rename(job.path.c_str(), job.to.c_str()) == 0 ? 0 : errno;
  }
  Job ring_[kRing];
  std::atomic<int> posted_{0};  // jobs posted, kStop once there are no more
  std::atomic<int> done_{0};    // jobs done
  int posted_count_ = 0;        // the caller's
  int last_write_ = -1;         // the thread's: the last kWriteAt, and its
  int last_write_error_ = 0;    // errno
  std::thread thread_;  // last: it runs on the members above
};

// The thread of MakeFilesAhead. It keeps unnamed files (MakeUnnamed)
// ready in each folder it was asked for: on a disk where many files were
// just removed, the file system's search for a free inode makes a create
// cost a run hundreds of microseconds, and here it goes on beside the run.
// A folder starts with a few kept ready and gets more as its files are
// taken, so that folders that get one file (a point's) cost little.
class HostFileSystem::FileMaker {
 public:
  FileMaker() : thread_(QuietThread([this] { Run(); })) {}
  FileMaker(const FileMaker&) = delete;
  FileMaker& operator=(const FileMaker&) = delete;
  ~FileMaker() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
    for (auto& folder : folders_)
      for (const Made& made : folder.ready) ::close(made.fd);
  }
  // Keeps files ready in `dir` (the folder as the paths of its files
  // name it), from now on; at most kFolders folders.
  void Want(std::string_view dir) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (Find(dir) || folders_.size() >= kFolders) return;
    try {
      folders_.push_back(Folder{std::string(dir), {}, kFirst, false});
    } catch (...) {
      return;  // no memory: the folder's files are made at their turn
    }
    if (idle_) wake_.notify_one();
  }
  // A file made ahead in `dir`, the caller's to name or close, and its
  // stat as made; -1 when none is ready.
  int Take(std::string_view dir, struct stat* st) {
    std::lock_guard<std::mutex> lock(mutex_);
    Folder* folder = Find(dir);
    if (!folder) return -1;
    folder->wanted = std::min(kMost, folder->wanted + kFirst);
    if (idle_) wake_.notify_one();
    if (folder->ready.empty()) return -1;
    Made made = folder->ready.back();
    folder->ready.pop_back();
    *st = made.st;
    return made.fd;
  }

 private:
  static constexpr size_t kFolders = 8;
  static constexpr size_t kFirst = 2;
  static constexpr size_t kMost = 16;
  struct Made {
    int fd;
    struct stat st;
  };
  struct Folder {
    std::string dir;
    std::vector<Made> ready;
    size_t wanted;
    bool failed;  // the host refused a file there: none are made
  };
  Folder* Find(std::string_view dir) {
    for (auto& folder : folders_)
      if (folder.dir == dir) return &folder;
    return nullptr;
  }
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
      size_t k = 0;
      while (k < folders_.size() &&
             (folders_[k].failed ||
              folders_[k].ready.size() >= folders_[k].wanted))
        ++k;
      if (k == folders_.size()) {
        idle_ = true;
        wake_.wait(lock);
        idle_ = false;
        continue;
      }
      std::string dir = folders_[k].dir;
      lock.unlock();
      Made made;
      made.fd = MakeUnnamed(dir, kFileModeShared);
      if (made.fd >= 0 && ::fstat(made.fd, &made.st) != 0) {
        ::close(made.fd);
        made.fd = -1;
      }
      lock.lock();
      // Folders are only added, so `k` is still the folder's place.
      if (made.fd < 0) {
        folders_[k].failed = true;
        continue;
      }
      try {
        folders_[k].ready.push_back(made);
      } catch (...) {
        ::close(made.fd);
        folders_[k].failed = true;
      }
    }
  }
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Folder> folders_;
  bool idle_ = false;
  bool stop_ = false;
  std::thread thread_;  // last: it runs on the members above
};

// The thread of StartReadAhead. It reads the wanted files of the listing
// into a ring of slots, at most kSlots ahead of the caller's takes; the
// caller looks at its slots in the same order. Each side publishes a count
// (files read, files taken) that the other waits for. The reader sleeps
// while the ring is full and is woken once per half ring taken, so that
// the caller makes one wake-up call per kSlots / 2 files, not one a file.
class HostFileSystem::Reader {
 public:
  Reader(std::string dir, const NameList& names,
         std::function<bool(std::string_view)> wanted)
      : dir_(std::move(dir)),
        dir_fd_(::open(dir_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)),
        names_(names),
        wanted_(std::move(wanted)),
        thread_(QuietThread([this] { Run(); })) {}
  ~Reader() {
    stop_.store(true, std::memory_order_release);
    // A new value, so that a wait for room returns.
    taken_.store(kStopped, std::memory_order_release);
    taken_.notify_one();
    thread_.join();
    if (dir_fd_ >= 0) ::close(dir_fd_);
  }
  // The folder read (as on the host, with its final separator), and the
  // descriptor it is read through, -1 when it could not be opened: a name
  // of the folder opened or removed through it walks no path.
  const std::string& dir() const { return dir_; }
  int dir_fd() const { return dir_fd_; }
  std::optional<FileSystem::AheadRead> Take(size_t index) {
    for (;;) {
      int v = AwaitState(read_, [this](int v) {
        return (v & kAllRead) || (v & ~kAllRead) > next_;
      });
      if ((v & ~kAllRead) <= next_) return std::nullopt;
      Slot& slot = slots_[next_ % kSlots];
      if (slot.index > index) return std::nullopt;  // not read ahead
      std::optional<FileSystem::AheadRead> got;
      const bool hit = slot.index == index;
      if (hit && slot.usable)
        got = FileSystem::AheadRead{
            EntryFromStat(std::string(names_[index].name), slot.st),
            std::move(slot.bytes)};
      taken_.store(++next_, std::memory_order_release);
      if (next_ % (kSlots / 2) == 0) taken_.notify_one();
      if (hit) return got;
    }
  }

 private:
  static constexpr int kSlots = 32;
  // Larger files are read when their turn comes, so that the ring holds
  // at most a few megabytes.
  static constexpr off_t kLargest = 64 * 1024;
  static constexpr int kAllRead = 1 << 30;
  static constexpr int kStopped = 1 << 30;
  // A file read ahead is kept open until the caller is this many files
  // past it: a removed file is freed at its last close, which is about
  // half of the time its removal takes, and that half is then spent here
  // instead of on the removals' thread, which the run waits for. By then
  // the caller has nearly always removed it. At most kMostKept are open.
  static constexpr int kCloseLag = 2;
  static constexpr size_t kMostKept = 2 * kSlots;
  static constexpr size_t kClosedTogether = 8;
  struct Kept {
    int count;  // as the reader counts the files it read
    int fd;
  };
  struct Slot {
    size_t index = 0;  // in the listing
    bool usable = false;
    struct stat st;
    std::string bytes;
  };
  void Run() {
    ReadAll();
    // The files still open are closed as the caller goes past them.
    for (int t = taken_.load(std::memory_order_acquire);
         !kept_.empty() && !stop_.load(std::memory_order_acquire);
         t = taken_.load(std::memory_order_acquire)) {
      CloseKept(false);
      if (!kept_.empty()) taken_.wait(t, std::memory_order_acquire);
    }
    CloseKept(true);
  }
  void ReadAll() {
    int count = 0;
    for (size_t i = 0; i < names_.size(); ++i) {
      NameList::Entry listed = names_[i];
      if (listed.attr & kAttrDirectory || !wanted_(listed.name)) continue;
      for (int t = taken_.load(std::memory_order_acquire); count - t >= kSlots;
           t = taken_.load(std::memory_order_acquire)) {
        CloseKept(false);
        taken_.wait(t, std::memory_order_acquire);
      }
      if (stop_.load(std::memory_order_acquire)) return;
      CloseKept(false);
      Slot& slot = slots_[count % kSlots];
      slot.index = i;
      slot.usable = ReadOne(listed.name, count, &slot);
      read_.store(++count, std::memory_order_release);
      read_.notify_one();
    }
    read_.store(count | kAllRead, std::memory_order_release);
    read_.notify_one();
  }
  // Opens `name` as Open would for a read, without following a final
  // link and without waiting on a fifo, and reads a plain file whole. A
  // file read whole stays open, as the `count`-th file read (CloseKept).
  bool ReadOne(std::string_view name, int count, Slot* slot) noexcept {
    int fd = -1;
    try {
      constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
      if (dir_fd_ >= 0) {
        path_.assign(name);
        fd = ::openat(dir_fd_, path_.c_str(), kFlags);
      } else {
        path_.assign(dir_).append(name);
        fd = ::open(path_.c_str(), kFlags);
      }
      if (fd < 0) return false;
      bool whole = ::fstat(fd, &slot->st) == 0 && S_ISREG(slot->st.st_mode) &&
                   slot->st.st_size <= kLargest;
      if (whole) {
        // One byte more than the size, so that one read usually finds the
        // end; a file that grew meanwhile is read on.
        slot->bytes.resize(static_cast<size_t>(slot->st.st_size) + 1);
        size_t have = 0;
        for (;;) {
          if (have == slot->bytes.size()) slot->bytes.resize(have * 2);
          ssize_t got = ::read(fd, slot->bytes.data() + have,
                               slot->bytes.size() - have);
          if (got > 0) {
            have += static_cast<size_t>(got);
            // Short of the room at the size it had: its end (as Read).
            if (have < slot->bytes.size() &&
                have >= static_cast<size_t>(slot->st.st_size))
              break;
          } else if (got == 0) {
            break;
          } else if (errno != EINTR) {
            whole = false;
            break;
          }
        }
        slot->bytes.resize(have);
      }
      if (whole) {
        try {
          kept_.push_back({count, fd});
          return true;
        } catch (...) {
        }
      }
      ::close(fd);  // read only: a failure loses nothing
      return whole;
    } catch (...) {
      if (fd >= 0) ::close(fd);
      return false;  // no memory: the caller reads the file itself
    }
  }
  // Hands the closer the files kept open that the caller is kCloseLag
  // files past (all of them once it stops), a few at a time; the oldest
  // beyond kMostKept open, handed or not, are closed here.
  void CloseKept(bool all) {
    const int taken = taken_.load(std::memory_order_acquire);
    while (!kept_.empty() && (all || kept_.front().count < taken - kCloseLag)) {
      to_close_.push_back(kept_.front().fd);  // room reserved
      kept_.pop_front();
    }
    if (all || to_close_.size() >= kClosedTogether) closer_.Hand(to_close_);
    while (!kept_.empty() &&
           kept_.size() + to_close_.size() + closer_.open() > kMostKept) {
      ::close(kept_.front().fd);
      kept_.pop_front();
    }
  }
  const std::string dir_;  // as on the host, with its final separator
  const int dir_fd_;
  const NameList& names_;
  const std::function<bool(std::string_view)> wanted_;
  std::string path_;
  Slot slots_[kSlots];
  std::atomic<int> read_{0};   // files read, kAllRead once all are
  std::atomic<int> taken_{0};  // slots the caller is done with
  std::atomic<bool> stop_{false};
  int next_ = 0;           // the caller's next slot, by count
  std::deque<Kept> kept_;  // the reader's own
  std::vector<int> to_close_ = [] {
    std::vector<int> fds;
    fds.reserve(kMostKept + 1);
    return fds;
  }();
  FileCloser closer_;   // closes before the members above go
  std::thread thread_;  // last: it runs on the members above
};

HostFileSystem::HostFileSystem() = default;

HostFileSystem::~HostFileSystem() {
  SettleRemovalQuietly();
  reader_.reset();
  maker_.reset();
  if (files_sync_.joinable()) files_sync_.join();
  EndWorkUnits();
}

void HostFileSystem::RemoveInBackground() { background_removals_ = true; }

HostFileSystem::Remover* HostFileSystem::BackgroundRemover() {
  if (background_removals_ && !remover_) {
    // Asked once: without a second processor, or a thread, removals are
    // made as they come.
    background_removals_ = false;
    if (Processors() > 1) {
      try {
        remover_ = std::make_unique<Remover>();
        background_removals_ = true;
      } catch (...) {
      }
    }
  }
  return remover_.get();
}

int HostFileSystem::Processors() {
  if (processors_ == 0) processors_ = UsableProcessors();
  return processors_;
}

void HostFileSystem::StartReadAhead(
    std::string_view dir, const NameList& names,
    std::function<bool(std::string_view)> wanted) {
  EndReadAhead();
  // Beside the run's thread and the removals' thread, which spins while
  // it waits: a third processor, or none of this.
  if (!background_removals_ || Processors() < 3 || names.empty()) return;
  std::string host_dir = HostPath(dir);
  if (!host_dir.empty() && !IsSeparator(host_dir.back())) host_dir += '/';
  try {
    reader_ = std::make_unique<Reader>(std::move(host_dir), names,
                                       std::move(wanted));
  } catch (...) {
    // No thread: every file is opened at its turn.
  }
}

std::optional<FileSystem::AheadRead> HostFileSystem::TakeReadAhead(
    size_t index) {
  if (!reader_) return std::nullopt;
  return reader_->Take(index);
}

void HostFileSystem::EndReadAhead() {
  // A removal under way may be made through the reader's folder.
  SettleRemovalQuietly();
  reader_.reset();
}

void HostFileSystem::MakeFilesAhead(std::string_view dir) {
  // As the read ahead: beside the run's thread and the removals' thread.
  if (!background_removals_ || Processors() < 3) return;
  std::string folder = HostPath(dir);
  while (folder.size() > 1 && IsSeparator(folder.back())) folder.pop_back();
  if (folder.empty() || no_unnamed_.count(folder)) return;
  if (!maker_) {
    try {
      maker_ = std::make_unique<FileMaker>();
    } catch (...) {
      return;  // no thread: files are made at their turn
    }
  }
  maker_->Want(folder);
}

void HostFileSystem::EndFilesAhead() { maker_.reset(); }

int HostFileSystem::UnnamedFile(const std::string& path, bool ahead_only,
                                struct stat* made_st) {
  std::string_view dir = DirPart(path);
  if (no_unnamed_.count(dir)) return -1;
  if (maker_) {
    struct stat st;
    int fd = maker_->Take(dir, &st);
    if (fd >= 0 && made_st) *made_st = st;
    if (fd >= 0 || ahead_only) return fd;
  } else if (ahead_only) {
    return -1;
  }
  int fd = MakeUnnamed(std::string(dir), kFileModeShared);
  if (fd < 0 && NoUnnamedFiles(errno)) no_unnamed_.emplace(dir);
  return fd;
}

FileSystem::LinkResult HostFileSystem::CreateNamed(std::string_view path_in,
                                                   std::string_view data,
                                                   bool durable,
                                                   unsigned perms) {
  if (perms != kFileModeShared) return LinkResult::kUnsupported;
  SettleRemoval();
  int64_t parent_time = -2;  // none taken
  std::string target = PathForWrite(path_in, &parent_time);
  int fd = UnnamedFile(target, false);
  if (fd < 0) return LinkResult::kUnsupported;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // What another program finds under the name is whole from the start.
  if (int err = WriteWholeAt(fd, data, 0))
    throw RunError(DosErrorFromErrno(err, true), target);
  if (durable && ::fdatasync(fd) != 0)
    throw RunError(DosErrorFromErrno(errno, true), target);
  CountOperation(false);
  int64_t before = parent_time != -2 ? parent_time : DirChangeTime(target);
  // Its data is written (and on the disk when it had to be); SyncWritten
  // puts its name there with the folder's.
  switch (NameMade(fd, target, before)) {
    case 0:
      return LinkResult::kLinked;
    case EEXIST:
      return LinkResult::kExists;
    default:
      return LinkResult::kUnsupported;
  }
}

int HostFileSystem::NameMade(int fd, const std::string& path, int64_t before) {
  int err = NameUnnamed(fd, path);
  if (err == 0)
    NoteAdded(path, before);
  else if (err == EEXIST)
    ForgetIndexOf(path);  // it did not have the name
  else
    no_unnamed_.emplace(DirPart(path));  // files are made as before there
  return err;
}

namespace {

// False for file systems whose changes inotify(7) may not be told of:
// those made on another machine (network file systems) or behind the
// mount (user-space ones), as the statfs(2) magic numbers tell them.
bool ToldOfChanges(const std::string& folder) {
  struct statfs info;
  if (::statfs(folder.c_str(), &info) != 0) return false;
  switch (static_cast<uint32_t>(info.f_type)) {
    case 0x6969u:      // NFS
    case 0x517Bu:      // SMB
    case 0xFF534D42u:  // CIFS
    case 0xFE534D42u:  // SMB2
    case 0x564Cu:      // NCP
    case 0x65735546u:  // FUSE
    case 0x73757245u:  // Coda
    case 0x5346414Fu:  // AFS
    case 0x6B414653u:  // kAFS
    case 0x01021997u:  // 9P
    case 0x00C36400u:  // Ceph
    case 0x47504653u:  // GPFS
    case 0x7461636Fu:  // OCFS2
    case 0x01161970u:  // GFS2
    case 0x0BD00BD0u:  // Lustre
    case 0x19830326u:  // BeeGFS
      return false;
    default:
      return true;
  }
}

// inotify instances no longer used, for the next watch. Closing an
// instance that had watches waits for the kernel to let go of them (tens
// of milliseconds on a busy machine); one left open until the process
// ends, or used again, costs nothing. At most kInstances are kept.
class InotifyPool {
 public:
  static InotifyPool& Get() {
    static InotifyPool* pool = new InotifyPool;  // lives to the exit
    return *pool;
  }
  // An instance, nonblocking, with nothing of its earlier use queued;
  // -1 when none can be had.
  int Take() {
    int fd = -1;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!free_.empty()) {
        fd = free_.back();
        free_.pop_back();
      }
    }
    if (fd < 0) return ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    Drain(fd);
    return fd;
  }
  // `fd`, whose watches are removed (`wds`), for another use.
  void Give(int fd, const std::vector<int>& wds) {
    for (int wd : wds) ::inotify_rm_watch(fd, wd);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (free_.size() < kInstances) {
        free_.push_back(fd);
        return;
      }
    }
    ::close(fd);
  }
  static void Drain(int fd) {
    alignas(struct inotify_event) char events[4096];
    for (;;) {
      ssize_t got = ::read(fd, events, sizeof events);
      if (got > 0 || (got < 0 && errno == EINTR)) continue;
      return;
    }
  }

 private:
  static constexpr size_t kInstances = 8;
  std::mutex mutex_;
  std::vector<int> free_;
};

}  // namespace

// One inotify instance for all the watches of a HostFileSystem, so that
// one read tells every watch: within a work unit only the first question
// reads (the unit's look, as a stat once per message would be), outside
// units every question does. A watched inode has one descriptor in an
// instance, shared by the watches that name it (counted here); its mask
// only grows, which tells a watch more, never less. Any thread may ask.
class HostFileSystem::WatchHub {
 public:
  class Watch;

  explicit WatchHub(int fd) : fd_(fd) {}
  ~WatchHub() { InotifyPool::Get().Give(fd_, {}); }

  void BeginUnit() {
    std::lock_guard<std::mutex> lock(mutex_);
    in_unit_ = true;
    ++unit_;
  }
  void EndUnits() {
    std::lock_guard<std::mutex> lock(mutex_);
    in_unit_ = false;
  }

 private:
  friend class Watch;
  // A descriptor for `path` with `mask` added; -1 (errno) when refused.
  int Add(const std::string& path, uint32_t mask) {
    int wd = ::inotify_add_watch(fd_, path.c_str(), mask | IN_MASK_ADD);
    if (wd >= 0) ++uses_[wd];
    return wd;
  }
  void Drop(int wd) {
    auto it = uses_.find(wd);
    if (it == uses_.end() || --it->second > 0) return;
    uses_.erase(it);
    ::inotify_rm_watch(fd_, wd);
  }
  // Reads what is queued (unless read already in this unit) and marks
  // the watches it concerns.
  void Poll() {
    if (in_unit_ && read_unit_ == unit_) return;
    read_unit_ = in_unit_ ? unit_ : 0;
    Read();
  }
  void Read();

  std::mutex mutex_;
  int fd_;
  std::unordered_map<int, int> uses_;  // descriptor -> watches naming it
  std::vector<Watch*> watches_;
  bool in_unit_ = false;
  uint64_t unit_ = 0;       // counts from 1 with the first unit
  uint64_t read_unit_ = 0;  // the unit read in; 0 for none
};

class HostFileSystem::WatchHub::Watch : public FileSystem::ChangeWatch {
 public:
  explicit Watch(std::shared_ptr<WatchHub> hub) : hub_(std::move(hub)) {
    std::lock_guard<std::mutex> lock(hub_->mutex_);
    // What is queued is the others' to be told of, not this one's.
    hub_->Read();
    hub_->watches_.push_back(this);
  }
  ~Watch() override {
    std::lock_guard<std::mutex> lock(hub_->mutex_);
    for (int wd : wds_) hub_->Drop(wd);
    auto& all = hub_->watches_;
    all.erase(std::find(all.begin(), all.end(), this));
  }
  bool Changed() override {
    std::lock_guard<std::mutex> lock(hub_->mutex_);
    hub_->Poll();
    bool changed = changed_;
    changed_ = false;
    return changed;
  }
  // Watches `path` (when it is there, through a final link; its writes
  // too unless only its `identity`) and its folder; false when that
  // cannot be done.
  bool Add(const std::string& path, const std::string& folder, bool identity) {
    constexpr uint32_t kFolder = IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                 IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF |
                                 IN_MOVE_SELF | IN_ONLYDIR;
    constexpr uint32_t kFile = IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
    if (!ToldOfChanges(folder)) return false;
    std::lock_guard<std::mutex> lock(hub_->mutex_);
    int wd = hub_->Add(folder, kFolder);
    if (wd < 0) return false;
    wds_.push_back(wd);
    wd = hub_->Add(path, identity ? kFile : kFile | IN_MODIFY);
    if (wd >= 0) {
      wds_.push_back(wd);
      return true;
    }
    // Missing: the folder's watch tells of its making, in any spelling.
    return errno == ENOENT;
  }

 private:
  friend class WatchHub;
  std::shared_ptr<WatchHub> hub_;
  std::vector<int> wds_;
  bool changed_ = false;
};

void HostFileSystem::WatchHub::Read() {
  alignas(struct inotify_event) char events[4096];
  for (;;) {
    ssize_t got = ::read(fd_, events, sizeof events);
    if (got > 0) {
      for (ssize_t at = 0;
           at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
        const auto* e = reinterpret_cast<const inotify_event*>(events + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        // Whatever it was about, an overflow too.
        for (Watch* w : watches_)
          if (e->wd < 0 ||
              std::find(w->wds_.begin(), w->wds_.end(), e->wd) != w->wds_.end())
            w->changed_ = true;
        // A descriptor the kernel let go of (its file gone) is no longer
        // any watch's to give back: a later one may get its number.
        if (e->wd >= 0 && (e->mask & IN_IGNORED)) {
          uses_.erase(e->wd);
          for (Watch* w : watches_)
            w->wds_.erase(std::remove(w->wds_.begin(), w->wds_.end(), e->wd),
                          w->wds_.end());
        }
      }
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    // Nothing (more) queued; any other answer cannot tell.
    if (got == 0 || errno != EAGAIN)
      for (Watch* w : watches_) w->changed_ = true;
    return;
  }
}

std::unique_ptr<FileSystem::ChangeWatch> HostFileSystem::WatchNames(
    const std::vector<std::string>& paths, bool identity) {
  if (!watch_hub_) {
    int fd = InotifyPool::Get().Take();
    if (fd < 0) return nullptr;  // none left for this user: stats do
    try {
      watch_hub_ = std::make_shared<WatchHub>(fd);
    } catch (...) {
      InotifyPool::Get().Give(fd, {});
      throw;
    }
    if (in_unit_) watch_hub_->BeginUnit();
  }
  auto watch = std::make_unique<WatchHub::Watch>(watch_hub_);
  for (const auto& given : paths) {
    // The names as a stat finds them, without case.
    auto found = Resolve(given);
    std::string path = found ? *found : HostPath(given);
    auto folder = Resolve(DirName(path).empty() ? "." : DirName(path));
    if (!folder || !watch->Add(path, *folder, identity)) return nullptr;
  }
  return watch;
}

void HostFileSystem::BeginWorkUnit() {
  CloseUnitFolder();
  in_unit_ = true;
  ++unit_;
  if (watch_hub_) watch_hub_->BeginUnit();
}

void HostFileSystem::EndWorkUnits() {
  SettleRemovalQuietly();
  CloseUnitFolder();
  in_unit_ = false;
  if (watch_hub_) watch_hub_->EndUnits();
  removable_folders_.clear();
}

void HostFileSystem::RemoveSoon(std::string_view path_in) {
  // The writes handed over before (the log's lines, a packet's growth)
  // are not waited for: the removal is made after them, and not at all
  // when the packet's write fails.
  SettleChange();
  std::string exact = HostPath(path_in);
  if (!BackgroundRemover() || exact.empty()) {
    Remove(path_in);
    return;
  }
  CountOperation(false, false, /*beside_writes=*/true);
  // After a packet's write that failed (and before FinishWritesSoon has
  // told of it), the message stays.
  if (packet_write_error_ != 0) return;
  pending_before_ = DirChangeTime(exact);
  pending_given_ = path_in;
  pending_exact_ = std::move(exact);
  pending_lower_name_ = LowerText(BaseName(pending_exact_));
  pending_rename_ = false;
  Remover::Job& job = remover_->Next();
  job.kind = Remover::kUnlink;
  job.path = pending_exact_;
  job.fd = -1;
  if (reader_ && reader_->dir_fd() >= 0) {
    const std::string& read = reader_->dir();
    size_t name_at = pending_exact_.rfind('/') + 1;
    if (name_at == read.size() &&
        std::string_view(pending_exact_).substr(0, name_at) == read) {
      job.fd = reader_->dir_fd();
      job.name_at = name_at;
    }
  }
  job.after_write = packet_write_pending_ ? packet_job_ : -1;
  removal_job_ = remover_->Post();
  removal_pending_ = true;
}

namespace {

// `path` without any trailing separators, as its folder part and its
// base name ("" for none).
std::pair<std::string_view, std::string_view> SplitLast(std::string_view path) {
  while (!path.empty() && IsSeparator(path.back())) path.remove_suffix(1);
  size_t cut = path.size();
  while (cut > 0 && !IsSeparator(path[cut - 1])) --cut;
  return {path.substr(0, cut), path.substr(cut)};
}
std::string_view LastPart(std::string_view path) {
  return SplitLast(path).second;
}

// `name` equals `lower` (lower case) without case.
bool SameNoCase(std::string_view name, const std::string& lower) {
  if (name.size() != lower.size()) return false;
  for (size_t i = 0; i < name.size(); ++i)
    if (Lower(name[i]) != lower[i]) return false;
  return true;
}

// A folder named by a part of its own, not "." or ".." or the root.
bool NamedFolder(std::string_view folder) {
  std::string_view last = LastPart(folder);
  return !last.empty() && last != "." && last != "..";
}

}  // namespace

bool HostFileSystem::RenameSoon(std::string_view from, std::string_view to) {
  SettleRemoval();
  std::string f = HostPath(from), t = HostPath(to);
  // Only between two folders that a look can tell by name; a rename
  // within one folder is renumbering's, which keeps its folder current.
  if (!BackgroundRemover() || f.empty() || t.empty() ||
      DirName(f) == DirName(t) || !NamedFolder(DirName(f)) ||
      !NamedFolder(DirName(t))) {
    rename_result_ = RenameIfFree(from, to);
    return false;
  }
  CountOperation(false);
  for (const std::string& dir : {DirName(f), DirName(t)})
    if (!TrustedIndex(dir)) indexes_.erase(dir);
  pending_before_ = DirChangeTime(f);
  pending_to_before_ = DirChangeTime(t);
  pending_given_ = from;
  pending_exact_ = std::move(f);
  pending_to_exact_ = std::move(t);
  pending_lower_name_ = LowerText(BaseName(pending_exact_));
  pending_to_lower_name_ = LowerText(BaseName(pending_to_exact_));
  pending_from_folder_lower_ = LowerText(LastPart(DirName(pending_exact_)));
  pending_to_folder_lower_ = LowerText(LastPart(DirName(pending_to_exact_)));
  pending_rename_ = true;
  Remover::Job& job = remover_->Next();
  job.kind = Remover::kRename;
  job.path = pending_exact_;
  job.to = pending_to_exact_;
  removal_job_ = remover_->Post();
  removal_pending_ = true;
  return true;
}

FileSystem::RenameResult HostFileSystem::RenameSoonResult() {
  SettleRemoval();
  return rename_result_;
}

bool HostFileSystem::PostWrite(const FileHandle* file, int fd,
                               std::string& data, int* error) {
  SettleRemoval();
  if (!BackgroundRemover() || fd < 0) return false;
  Remover::Job& job = remover_->Next();
  job.kind = Remover::kAppend;
  job.fd = fd;
  job.data.swap(data);
  data.clear();
  write_job_ = remover_->Post();
  write_pending_ = true;
  pending_write_file_ = file;
  pending_write_error_ = error;
  return true;
}

bool HostFileSystem::PostWriteAt(const FileHandle* file, int fd, int64_t offset,
                                 std::string& data) {
  if (packet_write_pending_) SettlePacketWrite();
  if (!BackgroundRemover() || fd < 0) return false;
  Remover::Job& job = remover_->Next();
  job.kind = Remover::kWriteAt;
  job.fd = fd;
  job.offset = offset;
  job.data.swap(data);
  packet_job_ = remover_->Post();
  packet_write_pending_ = true;
  pending_packet_file_ = file;
  pending_packet_path_ = file->path();
  return true;
}

void HostFileSystem::FinishWritesSoon() {
  if (write_pending_) SettleLogWrite();
  if (packet_write_pending_) SettlePacketWrite();
  if (packet_write_error_ == 0) return;
  int error = packet_write_error_;
  packet_write_error_ = 0;
  throw RunError(DosErrorFromErrno(error, true), failed_packet_path_);
}

void HostFileSystem::SettleLogWrite() {
  write_pending_ = false;
  *pending_write_error_ = remover_->Wait(write_job_);
}

void HostFileSystem::SettlePacketWrite() {
  packet_write_pending_ = false;
  pending_packet_file_ = nullptr;
  int error = remover_->Wait(packet_job_);
  // The first failure is told; the removal after any was not made.
  if (error != 0 && packet_write_error_ == 0) {
    packet_write_error_ = error;
    failed_packet_path_ = pending_packet_path_;
  }
}

void HostFileSystem::SettleRemoval() {
  // In the order handed over: the log's lines, the packet, the removal.
  if (write_pending_) SettleLogWrite();
  if (packet_write_pending_) SettlePacketWrite();
  SettleChange();
}

void HostFileSystem::SettleChange() {
  if (!removal_pending_) return;
  removal_pending_ = false;
  int error = remover_->Wait(removal_job_);
  if (pending_rename_) {
    if (error == 0) {
      NoteNamed(pending_exact_, pending_to_exact_);
      NoteRemoved(pending_exact_, pending_before_);
      NoteAdded(pending_to_exact_, pending_to_before_);
      rename_result_ = RenameResult::kRenamed;
    } else {
      if (error == EEXIST) ForgetIndexOf(pending_to_exact_);
      rename_result_ =
          error == EEXIST ? RenameResult::kTargetExists : RenameResult::kFailed;
    }
    return;
  }
  if (error == 0) {
    NoteRemoved(pending_exact_, pending_before_);
    return;
  }
  // The packet's write before it failed: the file stays, and
  // FinishWritesSoon tells of the write's failure.
  if (error == Remover::kNotMade) return;
  RemoveFound(pending_given_);
}

void HostFileSystem::SettleRemovalFor(std::string_view path) {
  if (!removal_pending_) return;
  // Names compared without case, and without a string made: this is
  // asked for every look while a change is under way.
  auto [folder, name] = SplitLast(path);
  if (SameNoCase(name, pending_lower_name_)) return SettleRemoval();
  if (!pending_rename_) return;
  if (SameNoCase(name, pending_to_lower_name_) ||
      SameNoCase(name, pending_from_folder_lower_) ||
      SameNoCase(name, pending_to_folder_lower_) ||
      SameNoCase(LastPart(folder), pending_to_folder_lower_))
    SettleRemoval();
}

void HostFileSystem::SettleRemovalQuietly() noexcept {
  try {
    SettleRemoval();
  } catch (...) {
    // The message stays where it was; the journal says what to undo.
  }
}

void HostFileSystem::SyncDirectory(std::string_view dir_in) {
  SettleRemovalQuietly();
  auto r = dir_in.empty() ? std::nullopt : Resolve(dir_in);
  SyncFolder(r ? *r : "");
}

void HostFileSystem::NoteFolderChanged(const std::string& path) {
  std::string_view dir = DirPart(path);
  if (dir == last_changed_folder_ && !changed_folders_.empty()) return;
  last_changed_folder_ = dir;
  changed_folders_.insert(last_changed_folder_);
}

void HostFileSystem::NoteNamed(const std::string& from, const std::string& to) {
  if (written_files_.count(from)) written_files_.insert(to);
}

namespace {

// SyncWritten's part for `files` (as resolved): writing out is started for
// a batch of files first and waited for after, so that the disk takes them
// together and one commit of the file system's journal covers their new
// blocks. Failures are ignored.
void SyncFiles(const std::vector<std::string>& files) {
  constexpr size_t kBatch = 256;
  for (size_t start = 0; start < files.size(); start += kBatch) {
    std::vector<int> fds;
    for (size_t k = start; k < files.size() && k < start + kBatch; ++k) {
      // A file this process may write but not read (a log of another
      // owner) is opened to write, which changes nothing by itself.
      // O_NONBLOCK: a fifo planted under a written name does not hold
      // the run.
      constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
      int fd = ::open(files[k].c_str(), O_RDONLY | kFlags);
      if (fd < 0 && errno == EACCES)
        fd = ::open(files[k].c_str(), O_WRONLY | kFlags);
      if (fd < 0) continue;
      ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
      fds.push_back(fd);
    }
    WaitForDisk(fds);
  }
}

}  // namespace

void HostFileSystem::StartSyncWritten() {
  SettleRemovalQuietly();
  if (files_sync_.joinable() || Processors() < 2) return;
  std::vector<std::string> files(written_files_.begin(), written_files_.end());
  try {
    files_sync_ = QuietThread([files = std::move(files)] { SyncFiles(files); });
  } catch (...) {
    return;  // no thread: SyncWritten does it all
  }
  written_files_.clear();
}

void HostFileSystem::SyncWritten() {
  SettleRemovalQuietly();
  if (files_sync_.joinable()) files_sync_.join();
  std::vector<std::string> files(written_files_.begin(), written_files_.end());
  written_files_.clear();
  SyncFiles(files);
  std::vector<std::string> folders(changed_folders_.begin(),
                                   changed_folders_.end());
  changed_folders_.clear();
  last_changed_folder_.clear();
  for (const auto& dir : folders) SyncFolder(dir);
}

bool HostFileSystem::CountOperation(bool is_write, bool bookkeeping,
                                    bool beside_writes) {
  // Every change comes after the removal before it. A pending rename
  // goes on beside a bookkeeping write (a log line): whoever writes what
  // depends on it (the packing journal) asks RenameSoonResult first.
  // A write handed over goes on beside a write through another
  // bookkeeping handle (the journal beside the log). Beside the writes
  // handed over go the growth of a packet that the journal undoes (a
  // kill before the log's lines are out leaves a packet that the next run
  // cuts back, and the message, which leaves only after the lines) and
  // the removal handed over after it.
  if (beside_writes)
    SettleChange();
  else if (!(bookkeeping && (pending_rename_ || write_pending_)))
    SettleRemoval();
  if (!bookkeeping) BeforeChange();
  if (kill_at_ <= 0 || ++operations_ < kill_at_) return false;
  if (is_write) return true;
  Die();
}

int HostFileSystem::kill_signal_ = SIGKILL;

void HostFileSystem::Die() {
  std::raise(kill_signal_);
  std::raise(SIGKILL);
  std::_Exit(137);
}

void HostFileSystem::SetMode(std::string_view path_in, unsigned mode) {
  SettleRemoval();
  std::string path = HostPath(path_in);
  if (::chmod(path.c_str(), static_cast<mode_t>(mode)) == 0) return;
  auto found = Resolve(path);
  if (found && ::chmod(found->c_str(), static_cast<mode_t>(mode)) == 0) return;
  throw RunError(DosErrorFromErrno(errno, true), path);
}

}  // namespace postlark
