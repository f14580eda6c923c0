/*
 * Checks how names are read as numbers, which directory entries count as messages, and how
 * directory paths are normalized. The file tests work on real files in a temporary directory,
 * through the host file system.
 */
#include "msgbase/msg_files.h"

#include <gtest/gtest.h>

#include "msgbase/msg_test_support.h"
#include "platform/temp_dir.h"

namespace postlark {
namespace {

TEST(MsgFiles, NumbersOfNames) {
  // 2147483647 is one above kMaxMsgNumber, so it is the first number refused.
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
  // The order expected is that of creation; sorted as text, "10.msg" would come before "2.MSG".
  // "ABC.msg" is listed although it has no number, and the highest number skips it.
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

// The highest number is read from the folder at every ask: messages
// another program adds or removes count at once, also within one tick of
// the folder's clock.
TEST(MsgFiles, HighestNumberFollowsEveryChange) {
  TempDir t;
  t.Write("1.msg", "");
  HostFileSystem fs;
  EXPECT_EQ(HighestMsgNumber(fs, t.path()), 1u);
  t.Write("50.MSG", "");
  t.SetTime(".", 1000);
  EXPECT_EQ(HighestMsgNumber(fs, t.path()), 50u);
  fs.Remove(t / "50.MSG");
  t.SetTime(".", 2000);
  EXPECT_EQ(HighestMsgNumber(fs, t.path()), 1u);
  t.Write("2.msg", "");
  // Puts the folder back to the time it had at the previous ask, so an answer remembered by folder
  // time would still be 1 here.
  t.SetTime(".", 2000);
  EXPECT_EQ(HighestMsgNumber(fs, t.path()), 2u);
  fs.WriteFile(MsgFilePath(t.path(), 3), "x");
  EXPECT_EQ(HighestMsgNumber(fs, t.path()), 3u);
}

}  // namespace
}  // namespace postlark
