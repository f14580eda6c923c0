#include "msgbase/msg_files.h"

#include <gtest/gtest.h>

#include "msgbase/msg_test_support.h"
#include "platform/temp_dir.h"

namespace postlark {
namespace {

TEST(MsgFiles, NumbersOfNames) {
  const struct {
    const char* name;
    std::optional<uint32_t> number;
  } kCases[] = {
      {"7.msg", 7},
      {"7.MSG", 7},
      {"007.Msg", 7},
      {"65536.msg", 65536},
      {"ABC.MSG", std::nullopt},
      {"-5.msg", std::nullopt},
      {" 5.msg", 5},
      {"5.x.msg", 5},
      {"0.msg", 0},
      {"2147483647.msg", std::nullopt},
      {"99999999999.msg", std::nullopt},
      {".msg", std::nullopt},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(MsgNumberOfName(c.name), c.number) << c.name;
}

TEST(MsgFiles, ListsOnlyMessageFiles) {
  TempDir t;
  t.Write("2.MSG", "");
  t.Write("10.msg", "");
  t.Write("ABC.msg", "");
  t.Write("1.txt", "");
  t.Write(".3.msg", "");
  t.MakeDir("5.msg");
  HostFileSystem fs;
  std::vector<std::string> names;
  for (const auto& f : ListMsgFiles(fs, t.path() + "/"))
    names.push_back(f.name);
  EXPECT_EQ(names, (std::vector<std::string>{"2.MSG", "10.msg", "ABC.msg"}));
  EXPECT_EQ(HighestMsgNumber(fs, t.path()), 10u);
  EXPECT_EQ(HighestMsgNumber(fs, t / "missing"), 0u);
  EXPECT_TRUE(ListMsgFiles(fs, t / "missing").empty());
}

TEST(MsgFiles, DirectoryPath) {
  EXPECT_EQ(DirectoryPath(""), ".");
  EXPECT_EQ(DirectoryPath("/"), "/");
  EXPECT_EQ(DirectoryPath("net\\mail\\"), "net/mail");
  EXPECT_EQ(DirectoryPath("/var/netmail/"), "/var/netmail");
}

// The run's sent-mail folder grows by one message per message scanned; a
// listing per message made the scan quadratic.
TEST(MsgNumberCache, OwnAddsNeedNoListing) {
  TempDir t;
  for (int n = 1; n <= 3; ++n) t.Write(MsgFileName(n), "");
  CountingFileSystem fs;
  MsgNumberCache cache;
  for (uint32_t n = 4; n < 200; ++n) {
    ASSERT_EQ(HighestMsgNumber(fs, cache, t.path()) + 1, n);
    fs.WriteFile(MsgFilePath(t.path(), n), "x");
    NoteMsgAdded(fs, cache, t.path(), n);
  }
  EXPECT_EQ(fs.finds, 1);
  EXPECT_EQ(HighestMsgNumber(fs, t.path()), 199u);
}

TEST(MsgNumberCache, ChangesByOthersAreSeen) {
  TempDir t;
  t.Write("1.msg", "");
  HostFileSystem fs;
  MsgNumberCache cache;
  EXPECT_EQ(HighestMsgNumber(fs, cache, t.path()), 1u);
  // Another program adds a message and removes one; the directory's change
  // time moves on.
  t.Write("50.MSG", "");
  t.SetTime(".", 1000);
  EXPECT_EQ(HighestMsgNumber(fs, cache, t.path()), 50u);
  fs.Remove(t / "50.MSG");
  t.SetTime(".", 2000);
  EXPECT_EQ(HighestMsgNumber(fs, cache, t.path()), 1u);
  // A change within the same tick of the directory's clock: the next name
  // is found taken, so the directory is listed again.
  t.Write("2.msg", "");
  t.SetTime(".", 2000);
  EXPECT_EQ(HighestMsgNumber(fs, cache, t.path()), 2u);
}

TEST(MsgNumberCache, NoteWithoutEntryAddsNothing) {
  TempDir t;
  t.Write("9.msg", "");
  HostFileSystem fs;
  MsgNumberCache cache;
  NoteMsgAdded(fs, cache, t.path(), 3);
  EXPECT_EQ(HighestMsgNumber(fs, cache, t.path()), 9u);
}

}  // namespace
}  // namespace postlark
