/*
 * Holds the rules by which paths are split, masks matched and names ordered, and builds the larger
 * file operations out of primitives such as Open, Stat, Rename and Link. Failures travel as
 * RunError, which a few methods turn into a return value. Content that must appear whole is first
 * written under a random name in the target's own folder, then given its real name by a rename
 * (which replaces) or a link (which does not). The cleanup on those paths relies on TryRemove, so
 * that a failed removal does not hide the first error.
 */
#include "platform/file_system.h"

#include <algorithm>
#include <random>

#include "platform/run_error.h"

namespace postlark {
namespace {

char Upper(char c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

// Glob of one name part: "*" any run, "?" any one character; without case.
bool MatchPart(std::string_view s, std::string_view m) {
  // `star` is the last "*" met and `mark` the place in `s` where its run ends. On a mismatch the
  // run grows by one character and matching resumes after the star. "abcbd" against "*bd" fails
  // with the run at lengths 0, 1 and 2 and matches at 3. Going back to the last star is enough, as
  // an earlier one has already matched as early as it can.
  size_t si = 0, mi = 0, star = std::string_view::npos, mark = 0;
  while (si < s.size()) {
    if (mi < m.size() && (m[mi] == '?' || Upper(m[mi]) == Upper(s[si]))) {
      ++si;
      ++mi;
    } else if (mi < m.size() && m[mi] == '*') {
      star = mi++;
      mark = si;
    } else if (star != std::string_view::npos) {
      mi = star + 1;
      si = ++mark;
    } else {
      return false;
    }
  }
  while (mi < m.size() && m[mi] == '*') ++mi;
  return mi == m.size();
}

// The last dot splits: "a.tar.gz" gives "a.tar" and "gz". "name." has an empty extension but still
// sets `has_dot`, which tells it from "name". The views point into `name`.
void SplitExtension(std::string_view name, std::string_view* base,
                    std::string_view* ext, bool* has_dot) {
  size_t dot = name.rfind('.');
  // A leading dot (a hidden name) does not start an extension.
  if (dot == std::string_view::npos || dot == 0) {
    *base = name;
    *ext = {};
    *has_dot = false;
    return;
  }
  *base = name.substr(0, dot);
  *ext = name.substr(dot + 1);
  *has_dot = true;
}

}  // namespace

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

std::string HostPath(std::string_view path) {
  std::string out(path);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

// Drops empty and "." parts and a trailing slash, so that spellings of one folder compare equal:
// "\mail\.//in/" becomes "/mail/in". ".." is kept as it stands, "/" stays "/", and a path with
// nothing left becomes ".".
std::string PlainFolderPath(std::string_view path) {
  std::string host = HostPath(path);
  const bool absolute = !host.empty() && host[0] == '/';
  std::string out = absolute ? "/" : "";
  size_t at = 0;
  while (at <= host.size()) {
    size_t end = host.find('/', at);
    if (end == std::string::npos) end = host.size();
    std::string_view part(host.data() + at, end - at);
    if (!part.empty() && part != ".") {
      if (!out.empty() && out.back() != '/') out += '/';
      out += part;
    }
    at = end + 1;
  }
  if (out.empty()) out = ".";
  return out;
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  std::string out(dir);
  // An empty `dir` gets no slash, or a relative name would turn into one at the root.
  if (!out.empty() && !IsSeparator(out.back())) out += '/';
  out += name;
  return out;
}

namespace {

// The position of the last "/" or "\\" of `path`, npos when none (one
// pass from the end: find_last_of searches its set for every byte).
size_t LastSeparator(std::string_view path) {
  for (size_t i = path.size(); i-- > 0;)
    if (path[i] == '/' || path[i] == '\\') return i;
  return std::string_view::npos;
}

}  // namespace

// The result is a view into `path` and must not outlive it. "file" gives an empty view and "/file"
// gives "/", so callers can tell the current folder from the root.
std::string_view DirPart(std::string_view path) {
  size_t i = LastSeparator(path);
  if (i == std::string_view::npos) return {};
  if (i == 0) return "/";
  return path.substr(0, i);
}

std::string DirName(std::string_view path) {
  return std::string(DirPart(path));
}

std::string BaseName(std::string_view path) {
  size_t i = LastSeparator(path);
  return std::string(i == std::string_view::npos ? path : path.substr(i + 1));
}

// A mask without a dot takes only names without an extension: "read*" matches "README" but not
// "readme.txt". A name without one also matches masks ending in "." or ".*", as if its extension
// were empty.
bool MatchesDosMask(std::string_view name, std::string_view mask) {
  if (mask == "*" || mask == "*.*") return true;
  std::string_view nb, ne, mb, me;
  bool n_dot, m_dot;
  SplitExtension(name, &nb, &ne, &n_dot);
  SplitExtension(mask, &mb, &me, &m_dot);
  if (!m_dot) return !n_dot && MatchPart(nb, mb);
  if (!MatchPart(nb, mb)) return false;
  if (!n_dot) return me == "*" || me.empty();
  return MatchPart(ne, me);
}

bool DirectoryOrderLess(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    bool da = a[i] >= '0' && a[i] <= '9', db = b[j] >= '0' && b[j] <= '9';
    if (da && db) {
      size_t ie = i, je = j;
      while (ie < a.size() && a[ie] >= '0' && a[ie] <= '9') ++ie;
      while (je < b.size() && b[je] >= '0' && b[je] <= '9') ++je;
      std::string_view ra = a.substr(i, ie - i), rb = b.substr(j, je - j);
      while (ra.size() > 1 && ra[0] == '0') ra.remove_prefix(1);
      while (rb.size() > 1 && rb[0] == '0') rb.remove_prefix(1);
      // Without leading zeros the longer run of digits is the larger number, so "9.msg" comes
      // before "10.msg" and no length of digits can overflow.
      if (ra.size() != rb.size()) return ra.size() < rb.size();
      if (ra != rb) return ra < rb;
      i = ie;
      j = je;
      continue;
    }
    char ca = Upper(a[i]), cb = Upper(b[j]);
    if (ca != cb) return static_cast<unsigned char>(ca) <
                         static_cast<unsigned char>(cb);
    ++i;
    ++j;
  }
  if ((a.size() - i) != (b.size() - j)) return a.size() - i < b.size() - j;
  // Names that differ only in case or leading zeros, such as "007" and "7", are told apart by
  // their bytes; otherwise a sort could leave them in either order.
  return a < b;
}

bool FileSystem::Exists(std::string_view path) {
  return Stat(path).has_value();
}

bool FileSystem::FileExists(std::string_view path) {
  auto e = Stat(path);
  // A folder or an entry with the system attribute does not count as a file, though Exists answers
  // true for it.
  return e && !(e->attr & (kAttrDirectory | kAttrSystem));
}

bool FileSystem::IsDirectory(std::string_view path) {
  auto e = Stat(path);
  return e && e->IsDirectory();
}

std::string ReadRest(FileHandle& file) {
  std::string out;
  char buf[65536];
  while (size_t n = file.Read(buf, sizeof buf)) out.append(buf, n);
  return out;
}

std::string ReadUpTo(FileHandle& file, size_t n) {
  std::string out(n, '\0');
  size_t got = 0;
  // One Read may give less than asked, so it is repeated; the result is shorter than `n` only when
  // a Read gives 0.
  while (got < n) {
    size_t k = file.Read(out.data() + got, n - got);
    if (k == 0) break;
    got += k;
  }
  out.resize(got);
  return out;
}

// Built on Seek and Read, so it moves the handle's position: a plain Read afterwards goes on from
// the end of this one.
size_t FileHandle::ReadAt(int64_t offset, void* buf, size_t n) {
  Seek(offset);
  size_t got = 0;
  while (got < n) {
    size_t k = Read(static_cast<char*>(buf) + got, n - got);
    if (k == 0) break;
    got += k;
  }
  return got;
}

std::string FileSystem::ReadFile(std::string_view path) {
  auto f = Open(path, OpenMode::kRead);
  std::string out = ReadRest(*f);
  f->Close();
  return out;
}

std::optional<std::string> FileSystem::TryReadFile(std::string_view path) {
  try {
    // An empty file gives an empty string, not nullopt. Exceptions other than RunError still pass
    // through.
    return ReadFile(path);
  } catch (const RunError&) {
    return std::nullopt;
  }
}

void FileSystem::WriteFile(std::string_view path, std::string_view data,
                           unsigned perms) {
  auto f = Open(path, OpenMode::kCreate, perms);
  f->Write(data);
  f->Close();
}

// Names lie end to end in one buffer, and a slot holds where each starts and how long it is. The
// length has 16 bits, so a longer name is cut to 65535 bytes in the slot and the buffer alike,
// which keeps them in step.
void NameList::Add(std::string_view name, uint8_t attr) {
  slots_.push_back({static_cast<uint32_t>(buffer_.size()),
                    static_cast<uint16_t>(std::min<size_t>(name.size(), 65535)),
                    attr});
  buffer_.append(name.substr(0, 65535));
}

void NameList::SortInDirectoryOrder() {
  // Most names start with a number ("123.msg"): two names whose leading
  // numbers differ are in the order of those numbers, as DirectoryOrderLess
  // has it, so the numbers are read once and compared first.
  constexpr uint64_t kNoNumber = UINT64_MAX;
  std::string_view text(buffer_);
  std::vector<std::pair<uint64_t, Slot>> keyed;
  keyed.reserve(slots_.size());
  for (const Slot& s : slots_) {
    std::string_view name = text.substr(s.offset, s.length);
    uint64_t lead = kNoNumber;
    size_t digits = 0;
    while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9')
      ++digits;
    // Eighteen digits always fit in 64 bits. A longer number keeps kNoNumber and is left to the
    // full comparison.
    if (digits > 0 && digits <= 18) {
      lead = 0;
      for (size_t i = 0; i < digits; ++i)
        lead = lead * 10 + static_cast<uint64_t>(name[i] - '0');
    }
    keyed.push_back({lead, s});
  }
  std::sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
    if (a.first != kNoNumber && b.first != kNoNumber && a.first != b.first)
      return a.first < b.first;
    return DirectoryOrderLess(text.substr(a.second.offset, a.second.length),
                              text.substr(b.second.offset, b.second.length));
  });
  // Only the slots change places; the text stays where it is, so their offsets remain valid.
  for (size_t i = 0; i < keyed.size(); ++i) slots_[i] = keyed[i].second;
}

NameList FileSystem::FindNames(std::string_view pattern, uint8_t allowed,
                               int* error) {
  if (error) *error = 0;
  NameList out;
  for (const auto& e : Find(pattern, allowed))
    out.Add(e.name, e.attr & (kAttrHidden | kAttrSystem | kAttrDirectory));
  return out;
}

FileSystem::RenameResult FileSystem::RenameIfFree(std::string_view from,
                                                  std::string_view to,
                                                  int* error) {
  // `error` is written only for kFailed; a taken target leaves it as the caller set it.
  if (Exists(to)) return RenameResult::kTargetExists;
  try {
    Rename(from, to);
    return RenameResult::kRenamed;
  } catch (const RunError& e) {
    if (error) *error = e.dos_error;
    return RenameResult::kFailed;
  }
}

void FileSystem::AppendFile(std::string_view path, std::string_view data) {
  auto f = Open(path, OpenMode::kAppend);
  f->Write(data);
  f->Close();
}

// The default for a handle that cannot be cut: it refuses with a write error, and a kind of handle
// that can be cut overrides it.
void FileHandle::Truncate(int64_t) { throw RunError(kDiskWriteError, path()); }

std::unique_ptr<FileHandle> FileSystem::CreateUnique(std::string_view dir,
                                                     std::string_view prefix,
                                                     std::string* path,
                                                     unsigned perms) {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  for (int attempt = 0;; ++attempt) {
    std::string name(prefix);
    // The array's size counts its closing NUL, hence the minus one: 36 characters, six times over,
    // give about 2.2 billion names.
    for (int i = 0; i < 6; ++i) name += kChars[random() % (sizeof kChars - 1)];
    std::string candidate = JoinPath(dir, name);
    try {
      auto file = Open(candidate, OpenMode::kCreateExclusive, perms);
      *path = file->path();
      return file;
    } catch (const RunError& e) {
      // A name that is taken (a file, or a link planted there) is passed
      // over; any other refusal ends the attempt.
      if (e.dos_error != kAccessDenied || attempt >= 100 ||
          !(Exists(candidate) || IsSymlink(candidate)))
        throw;
    }
  }
}

void FileSystem::ReplaceFile(std::string_view path, std::string_view data,
                             unsigned perms, bool keep_mode) {
  std::string target = HostPath(path);
  std::optional<unsigned> mode;
  if (auto existing = Stat(target)) {
    // Takes the name as the folder spells it. Where Stat finds "g" when asked for "G", the
    // existing file is replaced and no second one appears beside it.
    target = JoinPath(DirName(target), existing->name);
    if (keep_mode) mode = existing->mode;
  }
  std::string dir = DirName(target);
  std::string temp;
  // The temporary file goes in the target's own folder because a rename cannot cross from one file
  // system to another.
  auto file = CreateUnique(dir.empty() ? "." : dir,
                           "." + BaseName(target) + ".", &temp, perms);
  try {
    file->Write(data);
    // The data must be on the disk before the rename; otherwise a crash could leave the new name
    // on a file whose content never arrived.
    file->Sync();
    file->Close();
    file.reset();
    // Set while the file still has its temporary name, so the target never shows the new content
    // with the wrong mode.
    if (mode) SetMode(temp, *mode);
    Rename(temp, target);
  } catch (...) {
    TryRemove(temp);
    throw;
  }
}

// Returns false, leaving the existing file alone, when the name is taken. It tries CreateNamed
// first, then a temporary file and a link, and last a direct exclusive open where links are not
// supported.
bool FileSystem::CreateWhole(std::string_view path, std::string_view data,
                             bool durable, unsigned perms) {
  switch (CreateNamed(path, data, durable, perms)) {
    case LinkResult::kLinked:
      return true;
    case LinkResult::kExists:
      return false;
    case LinkResult::kUnsupported:
      break;
  }
  std::string target = HostPath(path);
  std::string dir = DirName(target);
  std::string temp;
  std::unique_ptr<FileHandle> file;
  try {
    file = CreateUnique(dir.empty() ? "." : dir, "." + BaseName(target) + ".",
                        &temp, perms);
  } catch (const RunError& e) {
    // Named after the file it was to become, which is what the sysop
    // knows.
    throw RunError(e.dos_error, target);
  }
  LinkResult linked;
  try {
    file->Write(data);
    if (durable) file->Sync();
    file->Close();
    file.reset();
    linked = Link(temp, target);
  } catch (const RunError& e) {
    file.reset();
    TryRemove(temp);
    throw RunError(e.dos_error, target);
  }
  // After a link both names belong to one file, so removing the temporary name leaves the target
  // whole.
  TryRemove(temp);
  if (linked != LinkResult::kUnsupported)
    return linked == LinkResult::kLinked;
  std::unique_ptr<FileHandle> direct;
  try {
    direct = Open(target, OpenMode::kCreateExclusive, perms);
  } catch (const RunError& e) {
    // Another process took the name first: the same answer as kExists, not an error.
    if (e.dos_error == kAccessDenied && Exists(target)) return false;
    throw;
  }
  try {
    direct->Write(data);
    direct->Close();
  } catch (...) {
    // Here the file already bears its final name, so a part-written one is closed and removed
    // before the error goes on.
    direct.reset();
    TryRemove(target);
    throw;
  }
  return true;
}

void FileSystem::SyncAll(const std::vector<FileHandle*>& files,
                         const std::vector<std::string>& folders) {
  // Every file's sync is started before the first is waited for, so the waits can overlap.
  for (FileHandle* file : files) file->StartSync();
  std::optional<RunError> first;
  for (FileHandle* file : files) {
    try {
      file->Sync();
    } catch (const RunError& e) {
      // Only the first error is kept, and the rest is still synced: if the second of three files
      // fails, the third and the folders get their turn before that error is thrown.
      if (!first) first = e;
    }
  }
  for (const std::string& folder : folders) {
    try {
      SyncDirectory(folder);
    } catch (const RunError& e) {
      if (!first) first = e;
    }
  }
  if (first) throw *first;
}

bool FileSystem::TryRemove(std::string_view path) {
  try {
    Remove(path);
    return true;
  } catch (const RunError&) {
    return false;
  }
}

}  // namespace postlark
