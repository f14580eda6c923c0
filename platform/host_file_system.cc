#include "platform/host_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/run_error.h"

namespace postlark {
namespace {

constexpr int kRetryLimit = 150;

bool IsBusyErrno(int err) {
  return err == EACCES || err == EAGAIN || err == EBUSY;
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

std::string LowerText(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Lower(c);
  return out;
}

const char* OrDot(const std::string& dir) {
  return dir.empty() ? "." : dir.c_str();
}

int64_t NanosOf(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 +
         st.st_mtim.tv_nsec;
}

int64_t ChangeNanosOf(const struct stat& st) {
  return static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 +
         st.st_ctim.tv_nsec;
}

bool StatDir(const std::string& dir, struct stat* st) {
  return ::stat(OrDot(dir), st) == 0 && S_ISDIR(st->st_mode);
}

bool LstatExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The names of the folder `dir`, "." and ".." left out; empty when it
// cannot be read.
std::vector<std::string> ListNames(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(OrDot(dir));
  if (!d) return names;
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
      continue;
    names.emplace_back(e->d_name);
  }
  ::closedir(d);
  return names;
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
  e.mtime_ns = NanosOf(st);
  e.inode = st.st_ino;
  e.device = st.st_dev;
  e.stamp = PackDosTime(st.st_mtime);
  e.mode = st.st_mode & 07777;
  e.owner = st.st_uid;
  e.links = st.st_nlink;
  return e;
}

// Writes all of `data` through `fd` at `offset` (pwrite(2)), or at the
// file's position when `offset` is -1, on after a short write or EINTR;
// the errno of a failure, 0 when all is written.
int WriteWhole(int fd, std::string_view data, int64_t offset) {
  while (!data.empty()) {
    ssize_t put = offset < 0 ? ::write(fd, data.data(), data.size())
                             : ::pwrite(fd, data.data(), data.size(), offset);
    if (put < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<size_t>(put));
    if (offset >= 0) offset += put;
  }
  return 0;
}

// A file made without a name in the folder `dir` (O_TMPFILE), for
// reading and writing, with the mode `perms` less the umask, as a create
// gives it; -1 with errno where the host cannot make one.
int MakeUnnamed(const std::string& dir, unsigned perms) {
#ifdef O_TMPFILE
  for (;;) {
    int fd = ::open(OrDot(dir), O_TMPFILE | O_RDWR | O_CLOEXEC,
                    static_cast<mode_t>(perms));
    if (fd >= 0 || errno != EINTR) return fd;
  }
#else
  (void)dir;
  (void)perms;
  errno = EOPNOTSUPP;
  return -1;
#endif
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
  HostFile(int fd, std::string path, int64_t size_at_open, bool through_link,
           const struct stat* at_open = nullptr)
      : fd_(fd),
        path_(std::move(path)),
        size_at_open_(size_at_open),
        through_link_(through_link) {
    if (at_open) at_open_ = EntryFromStat(BaseName(path_), *at_open);
  }
  ~HostFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  bool OpenedThroughLink() const override { return through_link_; }
  size_t Read(void* buf, size_t n) override {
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
  size_t ReadAt(int64_t offset, void* buf, size_t n) override {
    size_t got = 0;
    while (got < n) {
      ssize_t k = ::pread(fd_, static_cast<char*>(buf) + got, n - got,
                          offset + static_cast<int64_t>(got));
      if (k == 0) break;
      if (k < 0) {
        if (errno == EINTR) continue;
        throw RunError(DosErrorFromErrno(errno, false), path_);
      }
      got += static_cast<size_t>(k);
    }
    return got;
  }
  void Write(std::string_view data) override {
    at_end_ = false;
    if (int error = WriteWhole(fd_, data, -1))
      throw RunError(DosErrorFromErrno(error, true), path_);
    position_ += static_cast<int64_t>(data.size());
  }
  void WriteAt(int64_t offset, std::string_view data) override {
    at_end_ = false;
    if (int error = WriteWhole(fd_, data, offset))
      throw RunError(DosErrorFromErrno(error, true), path_);
  }
  void Seek(int64_t offset) override {
    at_end_ = false;
    if (::lseek(fd_, offset, SEEK_SET) < 0)
      throw RunError(DosErrorFromErrno(errno, false), path_);
    position_ = offset;
  }
  int64_t Size() override {
    struct stat st;
    if (::fstat(fd_, &st) != 0)
      throw RunError(DosErrorFromErrno(errno, false), path_);
    return st.st_size;
  }
  void Truncate(int64_t size) override {
    while (::ftruncate(fd_, size) != 0)
      if (errno != EINTR)
        throw RunError(DosErrorFromErrno(errno, true), path_);
  }
  void Sync() override {
    // EINVAL: a file that cannot be synced (a pipe, a pseudo file): there
    // is nothing of it on a disk to lose.
    while (::fdatasync(fd_) != 0) {
      if (errno == EINTR) continue;
      if (errno == EINVAL) return;
      throw RunError(DosErrorFromErrno(errno, true), path_);
    }
  }
  void StartSync() override {
    ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
  }
  std::optional<DirEntry> Stat() override {
    struct stat st;
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return std::nullopt;
    return EntryFromStat(BaseName(path_), st);
  }
  std::optional<DirEntry> StatAtOpen() override {
    return at_open_ ? at_open_ : Stat();
  }
  void Close() override {
    int fd = fd_;
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR)
      throw RunError(DosErrorFromErrno(errno, true), path_);
  }
  const std::string& path() const override { return path_; }

 private:
  int fd_;
  std::string path_;
  int64_t size_at_open_;
  int64_t position_ = 0;
  bool at_end_ = false;  // the last read was short, at the end
  bool through_link_;
  std::optional<DirEntry> at_open_;
};

}  // namespace

uint32_t PackDosTime(std::time_t t) {
  // Files statted one after the other mostly share their second: the time
  // zone is worked out once for each of the last four seconds seen.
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

namespace {

// A kept index of a folder against the folder's stat now.
bool StillAsListed(const auto& index, const struct stat& st) {
  return index.mtime_ns == NanosOf(st) && index.ctime_ns == ChangeNanosOf(st) &&
         index.inode == st.st_ino && index.device == st.st_dev;
}

void TakeTimes(auto* index, const struct stat& st) {
  index->mtime_ns = NanosOf(st);
  index->ctime_ns = ChangeNanosOf(st);
  index->inode = st.st_ino;
  index->device = st.st_dev;
}

}  // namespace

std::optional<std::string> HostFileSystem::FindNoCase(
    const std::string& dir, std::string_view name, const struct stat* known) {
  struct stat st;
  if (known)
    st = *known;
  else if (!StatDir(dir, &st))
    return std::nullopt;
  NameIndex& index = indexes_[dir];
  if (!index.listed || !StillAsListed(index, st)) {
    index.by_lower.clear();
    for (auto& n : ListNames(dir)) index.by_lower[LowerText(n)].push_back(n);
    index.listed = true;
    TakeTimes(&index, st);
  }
  auto it = index.by_lower.find(LowerText(name));
  if (it == index.by_lower.end()) return std::nullopt;
  std::optional<std::string> best;
  for (const auto& n : it->second) {
    if (n == name) return n;
    if (!best || n < *best) best = n;
  }
  return best;
}

void HostFileSystem::BeforeChange(std::string_view path) {
  if (indexes_.empty()) return;
  auto it = indexes_.find(std::string(DirPart(path)));
  if (it == indexes_.end()) return;
  struct stat st;
  if (!StatDir(it->first, &st) || !StillAsListed(it->second, st))
    indexes_.erase(it);
}

HostFileSystem::NameIndex* HostFileSystem::IndexAfterChange(
    const std::string& path) {
  auto it = indexes_.find(std::string(DirPart(path)));
  if (it == indexes_.end()) return nullptr;
  struct stat st;
  if (!StatDir(it->first, &st) || it->second.inode != st.st_ino ||
      it->second.device != st.st_dev) {
    indexes_.erase(it);
    return nullptr;
  }
  TakeTimes(&it->second, st);
  return &it->second;
}

void HostFileSystem::NoteAdded(const std::string& path) {
  NameIndex* index = IndexAfterChange(path);
  if (!index) return;
  std::string name = BaseName(path);
  auto& names = index->by_lower[LowerText(name)];
  if (std::find(names.begin(), names.end(), name) == names.end())
    names.push_back(name);
}

void HostFileSystem::NoteRemoved(const std::string& path) {
  NameIndex* index = IndexAfterChange(path);
  if (!index) return;
  std::string name = BaseName(path);
  auto found = index->by_lower.find(LowerText(name));
  if (found == index->by_lower.end()) return;
  auto& names = found->second;
  names.erase(std::remove(names.begin(), names.end(), name), names.end());
  if (names.empty()) index->by_lower.erase(found);
}

std::optional<std::string> HostFileSystem::Resolve(std::string_view path_in) {
  return ResolveImpl(HostPath(path_in), nullptr);
}

std::optional<std::string> HostFileSystem::ResolveImpl(
    const std::string& path, std::string* parent_of_new) {
  if (path.empty()) return std::nullopt;
  if (LstatExists(path)) return path;
  // Most misses are a new name in an existing folder: only the last
  // component then needs looking up without case.
  std::string parent = DirName(path);
  std::string base = BaseName(path);
  struct stat parent_st;
  if (!base.empty() && base != "." && base != ".." &&
      StatDir(parent, &parent_st)) {
    auto found = FindNoCase(parent, base, &parent_st);
    if (!found) {
      if (parent_of_new) *parent_of_new = parent;
      return std::nullopt;
    }
    return parent.empty() ? *found : JoinPath(parent, *found);
  }
  // A folder on the way is missing as written: every component is looked
  // up in turn.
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
    if (!found) {
      if (parent_of_new && i >= path.size()) {
        struct stat st;
        if (StatDir(done, &st)) *parent_of_new = done;
      }
      return std::nullopt;
    }
    done = done.empty() ? *found : JoinPath(done, *found);
  }
  return done;
}

std::string HostFileSystem::PathForWrite(std::string_view path_in) {
  std::string path = HostPath(path_in);
  std::string parent = "\x01";  // none found
  if (auto existing = ResolveImpl(path, &parent)) return *existing;
  std::string base = BaseName(path);
  if (parent != "\x01") return parent.empty() ? base : JoinPath(parent, base);
  std::string dir = DirName(path);
  if (dir.empty()) return base;
  auto rdir = Resolve(dir);
  return JoinPath(rdir ? *rdir : dir, base);
}

std::vector<DirEntry> HostFileSystem::Find(std::string_view pattern_in,
                                           uint8_t allowed) {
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
                                   uint8_t allowed, int* error) {
  if (error) *error = 0;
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
  DIR* d = ::opendir(OrDot(rdir));
  if (!d) {
    if (error && errno != ENOENT) *error = DosErrorFromErrno(errno, false);
    return out;
  }
  while (dirent* e = ::readdir(d)) {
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
  ::closedir(d);
  out.SortInDirectoryOrder();
  return out;
}

std::optional<DirEntry> HostFileSystem::Stat(std::string_view path) {
  struct stat st;
  std::string exact = HostPath(path);
  if (exact.empty()) return std::nullopt;
  if (::stat(exact.c_str(), &st) == 0) return EntryFromStat(BaseName(exact), st);
  auto r = ResolveImpl(exact, nullptr);
  if (!r || *r == exact || ::stat(r->c_str(), &st) != 0) return std::nullopt;
  return EntryFromStat(BaseName(*r), st);
}

namespace {

// The flags of open(2) for `mode`. A write never follows a final symbolic
// link (a link planted in the outbound or a message folder must not
// redirect it), but for the log's two modes; a read follows one, but only
// on a second try, so that the handle can tell (OpenedThroughLink) at no
// cost for a plain file.
int OpenFlags(OpenMode mode) {
  switch (mode) {
    case OpenMode::kRead:
      // O_NONBLOCK: a fifo planted under a name does not hold the run.
      return O_CLOEXEC | O_RDONLY | O_NOFOLLOW | O_NONBLOCK;
    case OpenMode::kReadWrite:
      return O_CLOEXEC | O_RDWR | O_NOFOLLOW;
    case OpenMode::kCreate:
      return O_CLOEXEC | O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW;
    case OpenMode::kAppend:
      return O_CLOEXEC | O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW;
    case OpenMode::kAppendExisting:
      return O_CLOEXEC | O_WRONLY | O_APPEND;
    case OpenMode::kCreateExclusive:
      return O_CLOEXEC | O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
    case OpenMode::kAppendFollowLink:
      return O_CLOEXEC | O_WRONLY | O_CREAT | O_APPEND;
  }
  return O_CLOEXEC | O_RDONLY | O_NOFOLLOW;
}

// The handle of the descriptor `fd` just opened; a file opened to be read
// is statted once here (what StatAtOpen and the end of reading use), and
// a folder refused as DOS refuses one.
std::unique_ptr<FileHandle> HandleOf(int fd, const std::string& path,
                                     OpenMode mode, bool through_link) {
  if (mode != OpenMode::kRead)
    return std::make_unique<HostFile>(fd, path, -1, through_link);
  struct stat st;
  if (::fstat(fd, &st) != 0)
    return std::make_unique<HostFile>(fd, path, -1, through_link);
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    throw RunError(kAccessDenied, path);
  }
  return std::make_unique<HostFile>(fd, path,
                                    S_ISREG(st.st_mode) ? st.st_size : -1,
                                    through_link, &st);
}

}  // namespace

std::unique_ptr<FileHandle> HostFileSystem::Open(std::string_view path_in,
                                                 OpenMode mode,
                                                 unsigned perms) {
  int flags = OpenFlags(mode);
  const bool writing = mode != OpenMode::kRead;
  // An existing file opened under its exact name needs no lookup; a name
  // that may be created is resolved first, one missing as written after
  // the first try.
  std::string path =
      flags & O_CREAT ? PathForWrite(path_in) : HostPath(path_in);
  bool resolved = flags & O_CREAT;
  bool through_link = false;
  for (int attempt = 1;; ++attempt) {
    if (flags & O_CREAT) BeforeChange(path);
    int fd = ::open(path.c_str(), flags, perms);
    if (fd >= 0) {
      if (flags & O_CREAT) NoteAdded(path);
      return HandleOf(fd, path, mode, through_link);
    }
    int err = errno;
    if (err == EINTR) continue;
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
    if (err == ENOENT && !DirName(path).empty() &&
        !LstatExists(DirName(path)))
      dos = kPathNotFound;
    throw RunError(dos, path);
  }
}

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
  // name and says what is wrong.
  std::string exact = HostPath(path_in);
  BeforeChange(exact);
  if (!exact.empty() && ::unlink(exact.c_str()) == 0) {
    NoteRemoved(exact);
    return;
  }
  auto r = Resolve(exact);
  if (!r) throw RunError(MissingError(exact), exact);
  BeforeChange(*r);
  if (::unlink(r->c_str()) != 0)
    throw RunError(DosErrorFromErrno(errno, true), *r);
  NoteRemoved(*r);
}

void HostFileSystem::Rename(std::string_view from, std::string_view to) {
  auto r = Resolve(from);
  if (!r) throw RunError(MissingError(HostPath(from)), HostPath(from));
  std::string target = PathForWrite(to);
  BeforeChange(*r);
  BeforeChange(target);
  if (::rename(r->c_str(), target.c_str()) != 0) {
    int err = errno;
    throw RunError(err == ENOENT ? MissingError(target)
                                 : DosErrorFromErrno(err, true),
                   *r);
  }
  NoteRemoved(*r);
  NoteAdded(target);
}

FileSystem::RenameResult HostFileSystem::RenameIfFree(std::string_view from,
                                                      std::string_view to,
                                                      int* error) {
  std::string f = HostPath(from), t = HostPath(to);
  auto renamed = [&] {
    NoteRemoved(f);
    NoteAdded(t);
    return RenameResult::kRenamed;
  };
  BeforeChange(f);
  BeforeChange(t);
  if (::renameat2(AT_FDCWD, f.c_str(), AT_FDCWD, t.c_str(),
                  RENAME_NOREPLACE) == 0)
    return renamed();
  int err = errno;
  if (err == EEXIST) return RenameResult::kTargetExists;
  // A file system that cannot rename without replacing: look first.
  if (err == EINVAL || err == ENOSYS) {
    if (LstatExists(t)) return RenameResult::kTargetExists;
    if (::rename(f.c_str(), t.c_str()) == 0) return renamed();
    err = errno;
  }
  if (error) *error = DosErrorFromErrno(err, true);
  return RenameResult::kFailed;
}

bool HostFileSystem::FolderAllows(std::string_view dir_in, int how) {
  std::string exact = HostPath(dir_in);
  struct stat st;
  if (exact.empty() || !StatDir(exact, &st)) {
    auto dir = Resolve(dir_in);
    if (!dir || !StatDir(*dir, &st)) return false;
    exact = *dir;
  }
  return ::access(exact.c_str(), how) == 0;
}

bool HostFileSystem::IsWritableFolder(std::string_view dir_in) {
  return FolderAllows(dir_in, W_OK | X_OK);
}

bool HostFileSystem::IsReadableFolder(std::string_view dir_in) {
  return FolderAllows(dir_in, R_OK | X_OK);
}

bool HostFileSystem::MakeDirectory(std::string_view path_in) {
  std::string path = HostPath(path_in);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty()) return false;
  std::string target = PathForWrite(path);
  BeforeChange(target);
  if (::mkdir(target.c_str(), 0777) != 0) return false;
  NoteAdded(target);
  return true;
}

void HostFileSystem::SetMode(std::string_view path_in, unsigned mode) {
  std::string path = HostPath(path_in);
  if (::chmod(path.c_str(), static_cast<mode_t>(mode)) == 0) return;
  auto found = Resolve(path);
  if (found && ::chmod(found->c_str(), static_cast<mode_t>(mode)) == 0) return;
  throw RunError(DosErrorFromErrno(errno, true), path);
}

bool HostFileSystem::IsSymlink(std::string_view path_in) {
  std::string path = HostPath(path_in);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  struct stat st;
  if (!path.empty() && ::lstat(path.c_str(), &st) == 0)
    return S_ISLNK(st.st_mode);
  auto r = Resolve(path);
  return r && ::lstat(r->c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::optional<std::string> HostFileSystem::RealPath(std::string_view path_in) {
  auto r = Resolve(path_in);
  if (!r) return std::nullopt;
  char* real = ::realpath(r->c_str(), nullptr);
  if (!real) return std::nullopt;
  std::string out(real);
  std::free(real);
  return out;
}

FileSystem::LinkResult HostFileSystem::Link(std::string_view from,
                                            std::string_view to) {
  auto r = Resolve(from);
  if (!r) throw RunError(MissingError(HostPath(from)), HostPath(from));
  std::string target = PathForWrite(to);
  BeforeChange(target);
  if (::link(r->c_str(), target.c_str()) == 0) {
    NoteAdded(target);
    return LinkResult::kLinked;
  }
  int err = errno;
  if (err == EEXIST) return LinkResult::kExists;
  if (err == EPERM || err == ENOTSUP || err == EOPNOTSUPP || err == EXDEV ||
      err == EMLINK)
    return LinkResult::kUnsupported;
  throw RunError(DosErrorFromErrno(err, true), target);
}

void HostFileSystem::SyncDirectory(std::string_view dir_in) {
  std::string dir = dir_in.empty() ? "" : HostPath(dir_in);
  if (!dir.empty()) {
    struct stat st;
    if (!StatDir(dir, &st))
      if (auto r = Resolve(dir)) dir = *r;
  }
  int fd = ::open(OrDot(dir), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw RunError(DosErrorFromErrno(errno, false), dir);
  int err = 0;
  while (::fsync(fd) != 0) {
    if (errno == EINTR) continue;
    // A folder of a file system that keeps no names on a disk of its own.
    if (errno != EINVAL) err = errno;
    break;
  }
  ::close(fd);
  if (err != 0) throw RunError(DosErrorFromErrno(err, true), dir);
}

FileSystem::LinkResult HostFileSystem::CreateNamed(std::string_view path_in,
                                                   std::string_view data,
                                                   bool durable,
                                                   unsigned perms) {
  std::string target = PathForWrite(path_in);
  int fd = MakeUnnamed(std::string(DirPart(target)), perms);
  if (fd < 0) return LinkResult::kUnsupported;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // What another program finds under the name is whole from the start.
  if (int err = WriteWhole(fd, data, 0))
    throw RunError(DosErrorFromErrno(err, true), target);
  if (durable && ::fdatasync(fd) != 0)
    throw RunError(DosErrorFromErrno(errno, true), target);
  BeforeChange(target);
  switch (NameUnnamed(fd, target)) {
    case 0:
      NoteAdded(target);
      return LinkResult::kLinked;
    case EEXIST:
      return LinkResult::kExists;
    default:
      return LinkResult::kUnsupported;
  }
}

}  // namespace postlark
