// For tests: a FileSystem that passes every call on to another one, and
// counts the calls that change the disk, so that a test can
//   - end the process (as kill -9 would, or by a given signal) at the k-th
//     change, before it is made (a write after its first half), to see
//     what a run killed at that moment leaves behind; or
//   - refuse the n-th call of one kind with a DOS error, to see that the
//     run says so and ends with it, and that the next run sets all right.
// The changes counted: an open that may create or write, a write, a cut,
// a flush to the disk, a removal, a rename, a new folder, a mode change, a
// link. Not part of any installed program.
#ifndef POSTLARK_PLATFORM_FAULT_FILE_SYSTEM_H_
#define POSTLARK_PLATFORM_FAULT_FILE_SYSTEM_H_

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>

#include "platform/file_system.h"
#include "platform/run_error.h"

namespace postlark {

class FaultFileSystem : public FileSystemWrapper {
 public:
  enum class Call {
    kOpenToWrite,
    kWrite,
    kTruncate,
    kSync,
    kSyncDirectory,
    kRemove,
    kRename,
    kMakeDirectory,
    kSetMode,
    kLink,
  };

  explicit FaultFileSystem(FileSystem& inner) : FileSystemWrapper(inner) {}

  // The process ends itself at its `k`-th change (0: never), by `signal`
  // (SIGKILL when 0: before the change, or in the middle of a write). Any
  // other signal (SIGTERM) is sent as another process would send it, and
  // the change is made: the run's handlers take it when the run lets them
  // (not while a batch commits) and tidy up as they do when the system
  // stops it.
  void KillAt(long k, int signal = 0) {
    kill_at_ = k;
    kill_signal_ = signal > 0 ? signal : SIGKILL;
  }
  // The `n`-th call of `call` (counted from 1) fails with `dos_error`: a
  // RunError, or false / kFailed where the call answers so.
  void Fail(Call call, int n, int dos_error) { fails_[call] = {n, dos_error}; }
  // The calls of each kind so far.
  int count(Call call) const {
    auto it = counts_.find(call);
    return it == counts_.end() ? 0 : it->second;
  }
  // The changes so far, whether or not the process is to end at one.
  long changes() const { return changes_; }
  // True once the call that Fail named has failed; failed_path() is the
  // path it was made on (for a rename, its source).
  bool failed() const { return failed_; }
  const std::string& failed_path() const { return failed_path_; }

  std::unique_ptr<FileHandle> Open(std::string_view path, OpenMode mode,
                                   unsigned perms = kFileModeShared) override {
    if (mode != OpenMode::kRead) Change(Call::kOpenToWrite, path);
    return std::make_unique<Handle>(*this, inner().Open(path, mode, perms));
  }
  void Remove(std::string_view path) override {
    Change(Call::kRemove, path);
    inner().Remove(path);
  }
  void Rename(std::string_view from, std::string_view to) override {
    Change(Call::kRename, from);
    inner().Rename(from, to);
  }
  RenameResult RenameIfFree(std::string_view from, std::string_view to,
                            int* error = nullptr) override {
    Tick();
    if (int refused = Counted(Call::kRename, from)) {
      if (error) *error = refused;
      return RenameResult::kFailed;
    }
    return inner().RenameIfFree(from, to, error);
  }
  bool MakeDirectory(std::string_view path) override {
    Tick();
    if (Counted(Call::kMakeDirectory, path)) return false;
    return inner().MakeDirectory(path);
  }
  void SetMode(std::string_view path, unsigned mode) override {
    Change(Call::kSetMode, path);
    inner().SetMode(path, mode);
  }
  LinkResult Link(std::string_view from, std::string_view to) override {
    Change(Call::kLink, to);
    return inner().Link(from, to);
  }
  void SyncDirectory(std::string_view dir) override {
    Change(Call::kSyncDirectory, dir);
    inner().SyncDirectory(dir);
  }

 protected:
  LinkResult CreateNamed(std::string_view path, std::string_view data,
                         bool durable, unsigned perms) override {
    Change(Call::kLink, path);
    return FileSystemWrapper::CreateNamed(path, data, durable, perms);
  }

 private:
  class Handle : public FileHandle {
   public:
    Handle(FaultFileSystem& fs, std::unique_ptr<FileHandle> inner)
        : fs_(fs), inner_(std::move(inner)) {}
    size_t Read(void* buf, size_t n) override { return inner_->Read(buf, n); }
    size_t ReadAt(int64_t offset, void* buf, size_t n) override {
      return inner_->ReadAt(offset, buf, n);
    }
    void Write(std::string_view data) override {
      if (fs_.WriteCounted(path())) {
        inner_->Write(data.substr(0, data.size() / 2));
        fs_.Die();
      }
      inner_->Write(data);
    }
    void WriteAt(int64_t offset, std::string_view data) override {
      if (fs_.WriteCounted(path())) {
        inner_->WriteAt(offset, data.substr(0, data.size() / 2));
        fs_.Die();
      }
      inner_->WriteAt(offset, data);
    }
    // (A write the process is to end in: with SIGKILL its first half is
    // written; with another signal the signal is sent first, so WriteCounted
    // answers false and the write is made whole.)
    void Seek(int64_t offset) override { inner_->Seek(offset); }
    int64_t Size() override { return inner_->Size(); }
    void Truncate(int64_t size) override {
      fs_.Change(Call::kTruncate, path());
      inner_->Truncate(size);
    }
    void Sync() override {
      fs_.Change(Call::kSync, path());
      inner_->Sync();
    }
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

   private:
    FaultFileSystem& fs_;
    std::unique_ptr<FileHandle> inner_;
  };

  struct FailAt {
    int n = 0;
    int error = 0;
  };

  [[noreturn]] void Die() {
    ::kill(::getpid(), SIGKILL);
    std::_Exit(137);
  }
  // At the k-th change: true when the process is to end now (SIGKILL);
  // another signal is sent once, and the run goes on until it takes it.
  bool Ends() {
    if (kill_at_ <= 0 || changes_ < kill_at_) return false;
    if (kill_signal_ == SIGKILL) return true;
    kill_at_ = 0;
    ::kill(::getpid(), kill_signal_);
    return false;
  }
  // Counts a call of `call` on `path`: the DOS error it is to fail with,
  // else 0.
  int Counted(Call call, std::string_view path) {
    int n = ++counts_[call];
    auto it = fails_.find(call);
    if (it == fails_.end() || it->second.n != n) return 0;
    failed_ = true;
    failed_path_ = std::string(path);
    return it->second.error;
  }
  // Counts one change; ends the process at the k-th.
  void Tick() {
    ++changes_;
    if (Ends()) Die();
  }
  // Tick, and throws the error of a call that is to fail.
  void Change(Call call, std::string_view path) {
    Tick();
    if (int error = Counted(call, path))
      throw RunError(error, std::string(path));
  }
  // As Change for a write: true when the process is to end in the middle
  // of it.
  bool WriteCounted(std::string_view path) {
    ++changes_;
    if (Ends()) return true;
    if (int error = Counted(Call::kWrite, path))
      throw RunError(error, std::string(path));
    return false;
  }

  long kill_at_ = 0;
  int kill_signal_ = SIGKILL;
  long changes_ = 0;
  std::map<Call, int> counts_;
  std::map<Call, FailAt> fails_;
  bool failed_ = false;
  std::string failed_path_;
};

}  // namespace postlark

#endif  // POSTLARK_PLATFORM_FAULT_FILE_SYSTEM_H_
