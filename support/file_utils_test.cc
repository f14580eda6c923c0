/*
 * Checks the file helpers against real files in a temporary directory that each test makes for
 * itself. The questions to the user run twice over: with a scripted backend that supplies the key,
 * and with a headless one, where the outcome is read from the log lines kept by RecordingReporter.
 */
#include "support/file_utils.h"

#include <gtest/gtest.h>

#include "platform/host_file_system.h"
#include "platform/temp_dir.h"

namespace postlark {
namespace {

TEST(FileUtils, SizesAndTimes) {
  TempDir t;
  t.Write("empty", "");
  t.Write("five", "12345");
  HostFileSystem fs;
  EXPECT_EQ(FileSizeOf(fs, t / "missing"), -1);
  // An empty file must give 0, distinct from the -1 of a missing one.
  EXPECT_EQ(FileSizeOf(fs, t / "empty"), 0);
  // The name was written in lower case: the lookup finds it regardless of case.
  EXPECT_EQ(FileSizeOf(fs, t / "FIVE"), 5);
  EXPECT_EQ(FileTimeOf(fs, t / "missing"), 0u);
  EXPECT_NE(FileTimeOf(fs, t / "five"), 0u);
}

TEST(FileUtils, ExistenceTests) {
  TempDir t;
  t.Write(".hidden", "");
  t.MakeDir("dir");
  t.Write("file", "");
  HostFileSystem fs;
  EXPECT_TRUE(FileExistsAny(fs, t / ".hidden"));
  EXPECT_FALSE(FileExistsAny(fs, t / "dir"));
  EXPECT_TRUE(DirectoryExists(fs, t / "dir/"));
  // A plain file of that name is enough for DirectoryExists.
  EXPECT_TRUE(DirectoryExists(fs, t / "file"));
  EXPECT_FALSE(DirectoryExists(fs, t / "none"));
}

TEST(FileUtils, CopyFileInBlocks) {
  TempDir t;
  // Not a multiple of the 8192-byte block, so the copy ends on a partial block of 3616 bytes.
  std::string data(20000, 'x');
  // Runs through all 256 byte values, so zero bytes and line ends have to survive the copy too.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i);
  t.Write("src", data);
  HostFileSystem fs;
  EXPECT_TRUE(CopyFile(fs, t / "src", t / "dst"));
  EXPECT_EQ(t.Read("dst"), data);
  // The two failures come from different ends: here the source is missing, below the target's
  // directory.
  EXPECT_FALSE(CopyFile(fs, t / "none", t / "dst2"));
  EXPECT_FALSE(CopyFile(fs, t / "src", t / "nodir/dst"));
}

TEST(FileUtils, MakeDirectoryIfMissing) {
  TempDir t;
  HostFileSystem fs;
  MakeDirectoryIfMissing(fs, t / "new/");
  EXPECT_TRUE(fs.IsDirectory(t / "new"));
  MakeDirectoryIfMissing(fs, t / "a/b");  // parent missing: not reported
  // Only the last level is ever made, so the missing parent is not created on the way.
  EXPECT_FALSE(fs.Exists(t / "a"));
}

TEST(AskCreateDirectory, AsksInABoxAndCreatesOnYes) {
  TempDir t;
  HostFileSystem fs;
  ScriptedBackend backend;
  Screen screen(backend);
  RecordingReporter reporter;
  // Lies inside the box, which spans columns 25 to 55 and rows 7 to 15, so it is covered while the
  // question stands.
  screen.PutText(30, 10, "under", 0x07);
  backend.QueueKeys("y");
  AskCreateDirectory(fs, screen, reporter, t / "bad/");
  EXPECT_TRUE(fs.IsDirectory(t / "bad"));
  // The box is gone again: the screen beneath is as it was.
  EXPECT_EQ(screen.TextAt(30, 10, 5), "under");

  backend.QueueKeys("n");
  AskCreateDirectory(fs, screen, reporter, t / "other");
  EXPECT_FALSE(fs.Exists(t / "other"));
  // With a user at the screen neither answer is logged; only the headless path writes a line.
  EXPECT_TRUE(reporter.log.empty());
}

TEST(AskCreateDirectory, HeadlessTakesTheDefaultAndLogsIt) {
  TempDir t;
  HostFileSystem fs;
  HeadlessBackend backend;
  Screen screen(backend);
  RecordingReporter reporter;
  AskCreateDirectory(fs, screen, reporter, t / "bad/");
  EXPECT_TRUE(fs.IsDirectory(t / "bad"));
  // A folder whose parent is missing cannot be made: the log says so.
  AskCreateDirectory(fs, screen, reporter, t / "none/bad/");
  EXPECT_FALSE(fs.Exists(t / "none"));
  // ASSERT rather than EXPECT, because the lines below index both entries.
  ASSERT_EQ(reporter.log.size(), 2u);
  const std::string kAsked = " Not Exist! Create? (Y/n) : no terminal, "
                             "took the default answer Y and ";
  EXPECT_EQ(reporter.log[0].mark, '!');
  // The separator after "bad" stays in the text, although the directory is made without it.
  EXPECT_EQ(reporter.log[0].text, t / "bad/" + kAsked + "created it");
  EXPECT_EQ(reporter.log[1].mark, '!');
  EXPECT_EQ(reporter.log[1].text,
            t / "none/bad/" + kAsked + "could not create it");
}

TEST(EnsureDirectory, CreatesAndCompletesTheField) {
  TempDir t;
  HostFileSystem fs;
  std::string field = t / "in";
  EnsureDirectory(fs, field);
  EXPECT_EQ(field, t / "in/");
  EXPECT_TRUE(fs.IsDirectory(t / "in"));
  // An empty field names no directory, so nothing is created and only the separator is added.
  std::string empty;
  EnsureDirectory(fs, empty);
  EXPECT_EQ(empty, "/");
}

}  // namespace
}  // namespace postlark
