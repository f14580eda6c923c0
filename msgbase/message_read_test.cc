#include "msgbase/message_read.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "msgbase/msg_test_support.h"
#include "platform/run_error.h"
#include "platform/temp_dir.h"

namespace postlark {
namespace {

const char* OutcomeName(ReadOutcome outcome) {
  switch (outcome) {
    case ReadOutcome::kRead:
      return "read";
    case ReadOutcome::kGone:
      return "gone";
    case ReadOutcome::kLink:
      return "link";
    case ReadOutcome::kNotPlain:
      return "not plain";
    case ReadOutcome::kFailed:
      return "failed";
  }
  return "?";
}

// Each kind of entry a listing may name: only a plain file under its own
// name is read; a link to a message or a folder is told apart without a
// read, and a name gone since the listing is gone.
TEST(ReadMessageFile, OutcomeByKindOfEntry) {
  TempDir t;
  const std::string message = MsgBytes("text\r");
  t.Write("1.msg", message);
  ASSERT_EQ(symlink("1.msg", (t / "2.msg").c_str()), 0);
  t.MakeDir("4.msg");
  t.Write("6.msg", "");
  const struct {
    const char* name;
    ReadOutcome want;
  } kCases[] = {
      {"1.msg", ReadOutcome::kRead},     {"2.msg", ReadOutcome::kLink},
      {"4.msg", ReadOutcome::kNotPlain}, {"6.msg", ReadOutcome::kRead},
      {"7.msg", ReadOutcome::kGone},
  };
  HostFileSystem fs;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    MessageFile file;
    int error = -1;
    ReadOutcome got =
        ReadMessageFile(fs, t.path() + "/", c.name, &file, &error);
    EXPECT_STREQ(OutcomeName(got), OutcomeName(c.want));
    EXPECT_EQ(error, 0);
    EXPECT_EQ(file.path(), t / c.name);
  }
  MessageFile file;
  int error = -1;
  ASSERT_EQ(ReadMessageFile(fs, t.path() + "/", "1.msg", &file, &error),
            ReadOutcome::kRead);
  EXPECT_EQ(file.bytes, message);
  EXPECT_TRUE(file.whole);
  EXPECT_EQ(file.entry.name, "1.msg");
  EXPECT_EQ(file.entry.size, static_cast<int64_t>(message.size()));
  EXPECT_EQ(file.entry.inode, fs.Stat(t / "1.msg")->inode);
  EXPECT_EQ(file.entry.links, 1u);
}

// A fifo put under a message's name after the listing is no message, and
// must not hold the pass until some program writes into it. Read in a
// child, which an alarm ends should the read wait.
TEST(ReadMessageFile, AFifoIsNotPlainAndHoldsNothing) {
  TempDir t;
  ASSERT_EQ(mkfifo((t / "5.msg").c_str(), 0644), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(10);
    HostFileSystem fs;
    MessageFile file;
    int error = 0;
    _exit(static_cast<int>(
        ReadMessageFile(fs, t.path() + "/", "5.msg", &file, &error)));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_FALSE(WIFSIGNALED(status))
      << "the read waited for a writer (signal " << WTERMSIG(status) << ")";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_STREQ(OutcomeName(static_cast<ReadOutcome>(WEXITSTATUS(status))),
               OutcomeName(ReadOutcome::kNotPlain));
}

// The read stops at the limit, and says so; a file of the limit less one
// byte is whole. A file with a second name is read, its names counted for
// the caller to judge.
TEST(ReadMessageFile, SizeLimitAndLinks) {
  TempDir t;
  const struct {
    const char* name;
    size_t size;
    bool whole;
  } kCases[] = {
      {"1.msg", kMessageReadLimit - 1, true},
      {"2.msg", kMessageReadLimit, false},
      {"3.msg", kMessageReadLimit + 1, false},
      {"4.msg", 3 * kMessageReadLimit, false},
  };
  HostFileSystem fs;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string bytes(c.size, 'm');
    for (size_t i = 0; i < bytes.size(); i += 4096) bytes[i] = 'a' + i % 26;
    t.Write(c.name, bytes);
    MessageFile file;
    int error = -1;
    ASSERT_EQ(ReadMessageFile(fs, t.path() + "/", c.name, &file, &error),
              ReadOutcome::kRead);
    EXPECT_EQ(file.whole, c.whole);
    EXPECT_EQ(file.bytes, bytes.substr(0, kMessageReadLimit));
    EXPECT_EQ(file.entry.size, static_cast<int64_t>(c.size));
  }

  t.Write("8.msg", MsgBytes("twice\r"));
  ASSERT_EQ(link((t / "8.msg").c_str(), (t / "other").c_str()), 0);
  MessageFile file;
  int error = -1;
  ASSERT_EQ(ReadMessageFile(fs, t.path() + "/", "8.msg", &file, &error),
            ReadOutcome::kRead);
  EXPECT_EQ(file.entry.links, 2u);
  EXPECT_EQ(file.bytes, MsgBytes("twice\r"));
}

// An open the host refuses for another reason than a missing name fails
// with its error.
TEST(ReadMessageFile, ARefusedOpenFailsWithItsError) {
  class RefusingOpens : public FileSystemWrapper {
   public:
    using FileSystemWrapper::FileSystemWrapper;
    std::unique_ptr<FileHandle> Open(std::string_view path, OpenMode,
                                     unsigned) override {
      throw RunError(kAccessDenied, std::string(path));
    }
  };
  TempDir t;
  t.Write("1.msg", MsgBytes("text\r"));
  HostFileSystem host;
  RefusingOpens fs(host);
  MessageFile file;
  int error = 0;
  EXPECT_EQ(ReadMessageFile(fs, t.path() + "/", "1.msg", &file, &error),
            ReadOutcome::kFailed);
  EXPECT_EQ(error, kAccessDenied);
}

}  // namespace
}  // namespace postlark
