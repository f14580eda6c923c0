#include "platform/host_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <unordered_map>

#include "platform/run_error.h"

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

std::string LowerText(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = Lower(c);
  return out;
}

// File systems whose changes made elsewhere raise no inotify events: their
// folders are listed for every lookup.
bool IsRemoteFileSystem(int fd) {
  struct statfs fs;
  if (::fstatfs(fd, &fs) != 0) return true;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x65735546:  // FUSE
    case 0x01021997:  // 9P
    case 0x00C36400:  // Ceph
    case 0x5346414F:  // AFS
    case 0x73757245:  // Coda
    case 0x564C:      // NCP
      return true;
    default:
      return false;
  }
}

}  // namespace

// The names of the folders that lookups without case had to search, by
// folder identity (device and inode), each listed once and then changed
// by the inotify events of every later creation, removal and rename in it,
// whoever made them. Events are applied before every lookup, so a lookup
// sees every change that was complete when it began.
class HostFileSystem::NameCache {
 public:
  ~NameCache() {
    if (fd_ >= 0) ::close(fd_);
  }

  // The name in `dir` ("" for the current folder) equal to `name` without
  // case: the exact one first, else the first in byte order. `dir_stat`,
  // when given, is the folder's stat taken just before.
  std::optional<std::string> FindNoCase(const std::string& dir,
                                        std::string_view name,
                                        const struct stat* dir_stat) {
    const std::string where = dir.empty() ? "." : dir;
    Start();
    Drain();
    struct stat st;
    if (dir_stat)
      st = *dir_stat;
    else if (::stat(where.c_str(), &st) != 0)
      return std::nullopt;
    if (!S_ISDIR(st.st_mode)) return std::nullopt;
    auto it = folders_.find({st.st_dev, st.st_ino});
    if (it != folders_.end()) return Pick(it->second, name);
    Folder listed;
    int wd = -1;
    if (!List(where, &listed, &wd)) return std::nullopt;
    std::optional<std::string> found = Pick(listed, name);
    if (wd >= 0) {
      Key key{listed.dev, listed.ino};
      keys_[wd] = key;
      folders_[key] = std::move(listed);
    }
    return found;
  }

 private:
  using Key = std::pair<uint64_t, uint64_t>;
  struct Folder {
    uint64_t dev = 0, ino = 0;
    // Lower-case name to the names on disk, in byte order.
    std::unordered_map<std::string, std::set<std::string>> names;
  };

  static std::optional<std::string> Pick(const Folder& f,
                                         std::string_view name) {
    auto it = f.names.find(LowerText(name));
    if (it == f.names.end() || it->second.empty()) return std::nullopt;
    if (it->second.count(std::string(name))) return std::string(name);
    return *it->second.begin();
  }

  void Start() {
    if (started_) return;
    started_ = true;
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  }

  // Lists the folder at `where`; watches it first (so that nothing done
  // while it is read is lost) unless it cannot be kept: then `*wd` stays
  // -1. False when it cannot be opened as a folder.
  bool List(const std::string& where, Folder* out, int* wd) {
    int dfd = ::open(where.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return false;
    struct stat st;
    if (::fstat(dfd, &st) != 0) {
      ::close(dfd);
      return false;
    }
    out->dev = st.st_dev;
    out->ino = st.st_ino;
    if (fd_ >= 0 && !IsRemoteFileSystem(dfd)) {
      // Through the open descriptor: the watch is on the folder listed,
      // even if its path is changed meanwhile.
      std::string self = "/proc/self/fd/" + std::to_string(dfd);
      *wd = ::inotify_add_watch(fd_, self.c_str(),
                                IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                    IN_MOVED_TO | IN_DELETE_SELF | IN_ONLYDIR);
    }
    DIR* d = ::fdopendir(dfd);
    if (!d) {
      ::close(dfd);
      Forget(*wd);
      *wd = -1;
      return false;
    }
    while (dirent* e = ::readdir(d)) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
        continue;
      out->names[LowerText(e->d_name)].insert(e->d_name);
    }
    ::closedir(d);
    return true;
  }

  void Forget(int wd) {
    auto it = keys_.find(wd);
    if (it == keys_.end()) return;
    folders_.erase(it->second);
    keys_.erase(it);
  }

  void ForgetAll() {
    for (const auto& [wd, key] : keys_) ::inotify_rm_watch(fd_, wd);
    keys_.clear();
    folders_.clear();
  }

  void Drain() {
    if (fd_ < 0) return;
    alignas(inotify_event) char buf[16384];
    for (;;) {
      ssize_t got = ::read(fd_, buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        // Anything but "no more events" leaves the names in doubt.
        if (got < 0 && errno != EAGAIN) ForgetAll();
        return;
      }
      for (ssize_t at = 0; at < got;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        Apply(*e);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
  }

  void Apply(const inotify_event& e) {
    if (e.mask & IN_Q_OVERFLOW) {
      ForgetAll();
      return;
    }
    auto key = keys_.find(e.wd);
    if (key == keys_.end()) return;
    if (e.mask & (IN_DELETE_SELF | IN_IGNORED | IN_UNMOUNT)) {
      if (!(e.mask & IN_IGNORED)) ::inotify_rm_watch(fd_, e.wd);
      Forget(e.wd);
      return;
    }
    if (e.len == 0) return;
    Folder& f = folders_[key->second];
    std::string name(e.name);  // zero-padded to e.len
    if (e.mask & (IN_CREATE | IN_MOVED_TO)) {
      f.names[LowerText(name)].insert(name);
    } else if (e.mask & (IN_DELETE | IN_MOVED_FROM)) {
      auto it = f.names.find(LowerText(name));
      if (it != f.names.end()) {
        it->second.erase(name);
        if (it->second.empty()) f.names.erase(it);
      }
    }
  }

  bool started_ = false;
  int fd_ = -1;
  std::map<Key, Folder> folders_;
  std::unordered_map<int, Key> keys_;
};

namespace {

// Only a folder opened for reading needs the test: the host refuses to
// open one for writing.
bool IsFolder(int fd, OpenMode mode) {
  if (mode != OpenMode::kRead) return false;
  struct stat st;
  return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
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
  e.mtime_ns =
      static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  e.inode = st.st_ino;
  e.device = st.st_dev;
  e.stamp = PackDosTime(st.st_mtime);
  return e;
}

class HostFile : public FileHandle {
 public:
  HostFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~HostFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  size_t Read(void* buf, size_t n) override {
    for (int attempt = 1;; ++attempt) {
      ssize_t got = ::read(fd_, buf, n);
      if (got >= 0) return static_cast<size_t>(got);
      if (errno == EINTR) continue;
      if (IsBusyErrno(errno) && attempt < kRetryLimit) continue;
      throw RunError(DosErrorFromErrno(errno, false), path_);
    }
  }
  void Write(std::string_view data) override {
    const char* p = data.data();
    size_t left = data.size();
    while (left > 0) {
      ssize_t put = ::write(fd_, p, left);
      if (put < 0) {
        if (errno == EINTR) continue;
        throw RunError(DosErrorFromErrno(errno, true), path_);
      }
      p += put;
      left -= static_cast<size_t>(put);
    }
  }
  void Seek(int64_t offset) override {
    if (::lseek(fd_, offset, SEEK_SET) < 0)
      throw RunError(DosErrorFromErrno(errno, false), path_);
  }
  int64_t Size() override {
    struct stat st;
    if (::fstat(fd_, &st) != 0)
      throw RunError(DosErrorFromErrno(errno, false), path_);
    return st.st_size;
  }
  void Close() override {
    int fd = fd_;
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0)
      throw RunError(DosErrorFromErrno(errno, true), path_);
  }
  const std::string& path() const override { return path_; }

 private:
  int fd_;
  std::string path_;
};

}  // namespace

uint32_t PackDosTime(std::time_t t) {
  struct tm lt;
  if (!localtime_r(&t, &lt) || lt.tm_year < 80) return (1u << 5 | 1u) << 16;
  uint32_t date = static_cast<uint32_t>((lt.tm_year - 80) << 9 |
                                        (lt.tm_mon + 1) << 5 | lt.tm_mday);
  uint32_t time =
      static_cast<uint32_t>(lt.tm_hour << 11 | lt.tm_min << 5 | lt.tm_sec / 2);
  return date << 16 | time;
}

HostFileSystem::HostFileSystem() : names_(std::make_shared<NameCache>()) {}
HostFileSystem::~HostFileSystem() = default;

std::optional<std::string> HostFileSystem::Resolve(std::string_view path_in) {
  std::string path = HostPath(path_in);
  if (path.empty()) return std::nullopt;
  if (LstatExists(path)) return path;
  return ResolveMissing(path);
}

std::optional<std::string> HostFileSystem::ResolveMissing(
    const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p == "/") return p;
  size_t slash = p.rfind('/');
  std::string base = slash == std::string::npos ? p : p.substr(slash + 1);
  std::string dir;
  struct stat dir_stat;
  bool have_stat = false;
  if (slash != std::string::npos) {
    // The folder part: as written when it is there, else resolved too.
    std::string written = slash == 0 ? "/" : p.substr(0, slash);
    if (::stat(written.c_str(), &dir_stat) == 0) {
      dir = written;
      have_stat = true;
    } else {
      auto r = ResolveMissing(written);
      if (!r) return std::nullopt;
      dir = *r;
    }
  }
  auto join = [&](const std::string& name) {
    return dir.empty() ? name : JoinPath(dir, name);
  };
  if (base == "." || base == "..") return join(base);
  auto found = names_->FindNoCase(dir, base, have_stat ? &dir_stat : nullptr);
  if (!found) return std::nullopt;
  return join(*found);
}

std::string HostFileSystem::PathForWrite(std::string_view path_in) {
  std::string path = HostPath(path_in);
  if (auto existing = Resolve(path)) return *existing;
  std::string dir = DirName(path);
  std::string base = BaseName(path);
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

std::optional<DirEntry> HostFileSystem::Stat(std::string_view path_in) {
  std::string path = HostPath(path_in);
  struct stat st;
  if (!path.empty() && ::stat(path.c_str(), &st) == 0)
    return EntryFromStat(BaseName(path), st);
  if (path.empty()) return std::nullopt;
  auto r = ResolveMissing(path);
  if (!r || ::stat(r->c_str(), &st) != 0) return std::nullopt;
  return EntryFromStat(BaseName(*r), st);
}

std::unique_ptr<FileHandle> HostFileSystem::Open(std::string_view path_in,
                                                 OpenMode mode,
                                                 unsigned perms) {
  // A file that is there as written is the one meant (the exact name wins),
  // so it is opened without a lookup; only a new exclusive file needs one
  // first, as a name in another case would make it exist.
  std::string path = HostPath(path_in);
  if (mode != OpenMode::kCreateExclusive && !path.empty()) {
    int flags = O_CLOEXEC;
    switch (mode) {
      case OpenMode::kRead:
        flags |= O_RDONLY;
        break;
      case OpenMode::kReadWrite:
        flags |= O_RDWR;
        break;
      case OpenMode::kCreate:
        flags |= O_WRONLY | O_TRUNC;
        break;
      default:
        flags |= O_WRONLY | O_APPEND;
        break;
    }
    int fd = ::open(path.c_str(), flags);
    if (fd >= 0) {
      if (!IsFolder(fd, mode)) return std::make_unique<HostFile>(fd, path);
      ::close(fd);
    }
  }
  path = PathForWrite(path);
  int flags = O_CLOEXEC;
  bool writing = true;
  switch (mode) {
    case OpenMode::kRead:
      flags |= O_RDONLY;
      writing = false;
      break;
    case OpenMode::kReadWrite:
      flags |= O_RDWR;
      break;
    case OpenMode::kCreate:
      flags |= O_WRONLY | O_CREAT | O_TRUNC;
      break;
    case OpenMode::kAppend:
      flags |= O_WRONLY | O_CREAT | O_APPEND;
      break;
    case OpenMode::kCreateExclusive:
      flags |= O_WRONLY | O_CREAT | O_EXCL;
      break;
  }
  for (int attempt = 1;; ++attempt) {
    int fd = ::open(path.c_str(), flags, perms);
    if (fd >= 0) {
      if (IsFolder(fd, mode)) {
        ::close(fd);
        throw RunError(kAccessDenied, path);
      }
      return std::make_unique<HostFile>(fd, path);
    }
    if (errno == EINTR) continue;
    if (IsBusyErrno(errno) && mode != OpenMode::kCreateExclusive &&
        attempt < kRetryLimit)
      continue;
    int dos = DosErrorFromErrno(errno, writing);
    if (errno == ENOENT && DirName(path) != "" && !LstatExists(DirName(path)))
      dos = kPathNotFound;
    throw RunError(dos, path);
  }
}

void HostFileSystem::Remove(std::string_view path_in) {
  std::string path = HostPath(path_in);
  if (!path.empty() && ::unlink(path.c_str()) == 0) return;
  auto r = Resolve(path);
  if (!r) throw RunError(kFileNotFound, HostPath(path_in));
  if (::unlink(r->c_str()) != 0)
    throw RunError(DosErrorFromErrno(errno, true), *r);
}

void HostFileSystem::Rename(std::string_view from, std::string_view to) {
  auto r = Resolve(from);
  if (!r) throw RunError(kFileNotFound, HostPath(from));
  std::string target = PathForWrite(to);
  if (::rename(r->c_str(), target.c_str()) != 0)
    throw RunError(DosErrorFromErrno(errno, true), *r);
}

bool HostFileSystem::MakeDirectory(std::string_view path_in) {
  std::string path = HostPath(path_in);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty()) return false;
  std::string target = PathForWrite(path);
  return ::mkdir(target.c_str(), 0755) == 0;
}

}  // namespace postlark
