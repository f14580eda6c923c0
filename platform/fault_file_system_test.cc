#include "platform/fault_file_system.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>

#include "platform/host_file_system.h"
#include "platform/run_error.h"
#include "platform/temp_dir.h"

namespace postlark {
namespace {

using Call = FaultFileSystem::Call;

// One call of a kind, the i-th (1, 2, 3) of a test: `call` makes it and
// gives the DOS error it failed with (0 when it did not fail); `made`
// tells whether its change is on the disk.
struct Kind {
  const char* name;
  Call kind;
  // Made before the calls: what they work on.
  std::function<void(const TempDir&, FaultFileSystem&)> prepare;
  std::function<int(const TempDir&, FaultFileSystem&, int i)> call;
  std::function<bool(const TempDir&, int i)> made;
};

std::string Name(const char* stem, int i) {
  return std::string(stem) + std::to_string(i);
}

bool Has(const TempDir& t, const std::string& name) {
  return std::filesystem::exists(std::filesystem::symlink_status(t / name));
}

// The DOS error of a RunError thrown by `f`, 0 when it throws none.
int ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const RunError& e) {
    return e.dos_error;
  }
  return 0;
}

// Handles opened before the calls, so that the calls of a handle's kind
// are the only ones counted of that kind.
std::unique_ptr<FileHandle> g_handle;

const Kind kKinds[] = {
    {"open to write", Call::kOpenToWrite, nullptr,
     [](const TempDir& t, FaultFileSystem& fs, int i) {
       return ErrorOf(
           [&] { fs.Open(t / Name("open", i), OpenMode::kCreate)->Close(); });
     },
     [](const TempDir& t, int i) { return Has(t, Name("open", i)); }},
    {"write", Call::kWrite,
     [](const TempDir& t, FaultFileSystem& fs) {
       g_handle = fs.Open(t / "written", OpenMode::kCreate);
     },
     [](const TempDir&, FaultFileSystem&, int i) {
       return ErrorOf([&] { g_handle->Write(Name("w", i) + ";"); });
     },
     [](const TempDir& t, int i) {
       return t.Read("written").find(Name("w", i) + ";") != std::string::npos;
     }},
    {"write at", Call::kWrite,
     [](const TempDir& t, FaultFileSystem& fs) {
       g_handle = fs.Open(t / "written", OpenMode::kCreate);
     },
     [](const TempDir&, FaultFileSystem&, int i) {
       return ErrorOf([&] { g_handle->WriteAt(3 * (i - 1), Name("w", i)); });
     },
     [](const TempDir& t, int i) {
       return t.Read("written").find(Name("w", i)) != std::string::npos;
     }},
    {"truncate", Call::kTruncate,
     [](const TempDir& t, FaultFileSystem& fs) {
       t.Write("cut", "0123456789");
       g_handle = fs.Open(t / "cut", OpenMode::kReadWrite);
     },
     [](const TempDir&, FaultFileSystem&, int i) {
       return ErrorOf([&] { g_handle->Truncate(10 - 2 * i); });
     },
     [](const TempDir& t, int i) {
       // A later cut that is made hides an earlier one: the size tells
       // of the last cut made.
       return t.Read("cut").size() <= static_cast<size_t>(10 - 2 * i);
     }},
    {"sync", Call::kSync,
     [](const TempDir& t, FaultFileSystem& fs) {
       g_handle = fs.Open(t / "synced", OpenMode::kCreate);
     },
     [](const TempDir&, FaultFileSystem&, int) {
       return ErrorOf([&] { g_handle->Sync(); });
     },
     nullptr},
    {"sync folder", Call::kSyncDirectory, nullptr,
     [](const TempDir& t, FaultFileSystem& fs, int) {
       return ErrorOf([&] { fs.SyncDirectory(t.path()); });
     },
     nullptr},
    {"remove", Call::kRemove,
     [](const TempDir& t, FaultFileSystem&) {
       for (int i = 1; i <= 3; ++i) t.Write(Name("gone", i), "x");
     },
     [](const TempDir& t, FaultFileSystem& fs, int i) {
       return ErrorOf([&] { fs.Remove(t / Name("gone", i)); });
     },
     [](const TempDir& t, int i) { return !Has(t, Name("gone", i)); }},
    {"rename", Call::kRename,
     [](const TempDir& t, FaultFileSystem&) {
       for (int i = 1; i <= 3; ++i) t.Write(Name("from", i), "x");
     },
     [](const TempDir& t, FaultFileSystem& fs, int i) {
       return ErrorOf(
           [&] { fs.Rename(t / Name("from", i), t / Name("to", i)); });
     },
     [](const TempDir& t, int i) {
       return Has(t, Name("to", i)) && !Has(t, Name("from", i));
     }},
    {"rename if free", Call::kRename,
     [](const TempDir& t, FaultFileSystem&) {
       for (int i = 1; i <= 3; ++i) t.Write(Name("from", i), "x");
     },
     [](const TempDir& t, FaultFileSystem& fs, int i) {
       int error = 0;
       auto result =
           fs.RenameIfFree(t / Name("from", i), t / Name("to", i), &error);
       EXPECT_EQ(result == FileSystem::RenameResult::kFailed, error != 0);
       return error;
     },
     [](const TempDir& t, int i) {
       return Has(t, Name("to", i)) && !Has(t, Name("from", i));
     }},
    // A folder it could not make is told by false alone: the error is 1.
    {"make folder", Call::kMakeDirectory, nullptr,
     [](const TempDir& t, FaultFileSystem& fs, int i) {
       return fs.MakeDirectory(t / Name("folder", i)) ? 0 : 1;
     },
     [](const TempDir& t, int i) { return Has(t, Name("folder", i)); }},
    {"set mode", Call::kSetMode,
     [](const TempDir& t, FaultFileSystem&) {
       for (int i = 1; i <= 3; ++i) t.Write(Name("mode", i), "x");
     },
     [](const TempDir& t, FaultFileSystem& fs, int i) {
       return ErrorOf([&] { fs.SetMode(t / Name("mode", i), 0600); });
     },
     [](const TempDir& t, int i) {
       struct stat st;
       return ::stat((t / Name("mode", i)).c_str(), &st) == 0 &&
              (st.st_mode & 0777) == 0600;
     }},
    {"link", Call::kLink,
     [](const TempDir& t, FaultFileSystem&) { t.Write("linked", "x"); },
     [](const TempDir& t, FaultFileSystem& fs, int i) {
       return ErrorOf([&] { fs.Link(t / "linked", t / Name("name", i)); });
     },
     [](const TempDir& t, int i) { return Has(t, Name("name", i)); }},
    // A file made whole is given its name by a link.
    {"create whole", Call::kLink, nullptr,
     [](const TempDir& t, FaultFileSystem& fs, int i) {
       return ErrorOf([&] { fs.CreateWhole(t / Name("whole", i), "data"); });
     },
     [](const TempDir& t, int i) {
       return t.Read(Name("whole", i)) == "data";
     }},
};

// The n-th call of a kind fails with the error given and changes nothing;
// the calls before and after it, and every call of the other kinds, are
// passed on.
TEST(FaultFileSystem, FailsTheNthCallOfAKind) {
  for (const auto& k : kKinds) {
    for (int n = 1; n <= 3; ++n) {
      SCOPED_TRACE(std::string(k.name) + ", call " + std::to_string(n));
      TempDir t;
      HostFileSystem host;
      FaultFileSystem fs(host);
      if (k.prepare) k.prepare(t, fs);
      const int error = k.kind == Call::kMakeDirectory ? 1 : kWriteProtected;
      fs.Fail(k.kind, n, kWriteProtected);
      for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(k.call(t, fs, i), i == n ? error : 0) << "call " << i;
        if (k.made) {
          EXPECT_EQ(k.made(t, i), i != n) << "call " << i;
        }
      }
      EXPECT_EQ(fs.count(k.kind), 3);
      g_handle.reset();
    }
  }
}

// Each kind is counted apart: a failure set for one kind leaves the calls
// of every other kind alone, and reads are not counted at all.
TEST(FaultFileSystem, KindsAreCountedApart) {
  TempDir t;
  HostFileSystem host;
  FaultFileSystem fs(host);
  fs.Fail(Call::kRemove, 1, kAccessDenied);
  auto file = fs.Open(t / "f", OpenMode::kCreate);
  file->Write("abc");
  file->Sync();
  file->Close();
  fs.Rename(t / "f", t / "g");
  ASSERT_TRUE(fs.MakeDirectory(t / "d"));
  EXPECT_EQ(fs.ReadFile(t / "g"), "abc");
  EXPECT_TRUE(fs.Stat(t / "G"));
  EXPECT_EQ(fs.FindNames(t / "*", kAttrAny).size(), 2u);
  EXPECT_EQ(fs.count(Call::kOpenToWrite), 1);
  EXPECT_EQ(fs.count(Call::kWrite), 1);
  EXPECT_EQ(fs.count(Call::kSync), 1);
  EXPECT_EQ(fs.count(Call::kRename), 1);
  EXPECT_EQ(fs.count(Call::kMakeDirectory), 1);
  EXPECT_EQ(fs.count(Call::kRemove), 0);
  // Regression: the changes were counted only once an end was set.
  EXPECT_EQ(fs.changes(), 5);
  EXPECT_EQ(ErrorOf([&] { fs.Remove(t / "g"); }), kAccessDenied);
  EXPECT_TRUE(Has(t, "g"));
  fs.Remove(t / "g");
  EXPECT_FALSE(Has(t, "g"));
}

// Ended at the k-th change: the changes before it are made, the k-th is
// not (a write only in its first half), and the process dies of the
// signal given (SIGKILL when none; here SIGTERM is not caught, so it ends
// the process as it is sent).
TEST(FaultFileSystem, KillAtEndsTheProcessAtTheKthChange) {
  const struct {
    long k;
    int signal;
    int want_signal;
    const char* want_file;  // what "f" holds after
    bool want_moved;        // "f" renamed to "g"
  } kCases[] = {
      {1, 0, SIGKILL, nullptr, false},  // the open that creates "f"
      {2, 0, SIGKILL, "ab", false},     // half of "abcd"
      {3, SIGTERM, SIGTERM, "abcd", false},
      {4, 0, SIGKILL, "abcd", true},  // the rename made, the removal not
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE("change " + std::to_string(c.k));
    TempDir t;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      HostFileSystem host;
      FaultFileSystem fs(host);
      fs.KillAt(c.k, c.signal);
      auto file = fs.Open(t / "f", OpenMode::kCreate);  // 1
      file->Write("abcd");                              // 2
      file->Close();
      fs.Rename(t / "f", t / "g");  // 3
      fs.Remove(t / "g");           // 4
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), c.want_signal);
    const char* moved = c.want_moved ? "g" : "f";
    if (c.want_file) {
      EXPECT_EQ(t.Read(moved), c.want_file);
    } else {
      EXPECT_FALSE(Has(t, "f"));
    }
    EXPECT_EQ(Has(t, "g"), c.want_moved);
  }
}

}  // namespace
}  // namespace postlark
