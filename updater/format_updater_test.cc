/*
 * Runs UpdateCheck on real files in a temporary directory and compares the bytes of the table and
 * the flag afterwards. Each test writes a marker, a table or both, makes the call and reads the
 * files back. The cases cover a conversion, both reasons to leave a table alone (a current flag,
 * or records already of 784 bytes), an empty or absent table, and a marker that is absent or too
 * short.
 */
#include "updater/format_updater.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/host_file_system.h"
#include "platform/temp_dir.h"
#include "support/bytes.h"

namespace postlark {
namespace {

// The flag is the "#" at offset 4; the "@" before it, at offset 3, is not looked at.
const char kMarker[] = "--\"@#[ #\xF8\x87\r\n";

// Fills all 25 slots of 31 bytes (25 * 31 = 775): slot 0 is the Via, slot 1 the pattern under
// test, slots 2 to 24 a filler.
std::string OldRecord(const std::string& via, const std::string& pattern) {
  std::string r(kOldRouteRecordSize, '\0');
  PutCounted(r, 0, via, 30);
  PutCounted(r, 31, pattern, 30);
  for (int k = 2; k <= 24; ++k) PutCounted(r, 31 * k, "0:0/0.*", 30);
  return r;
}

std::string Marker(char flag) {
  std::string m = kMarker;
  m[kFormatFlagOffset] = flag;
  return m;
}

TEST(FormatUpdater, ConvertsOldRecordsOnceAndSetsTheFlag) {
  TempDir t;
  HostFileSystem fs;
  HeadlessBackend backend;
  Screen screen(backend);
  // 3 * 775 + 8 = 2333 bytes, no multiple of 784, so the table counts as old and becomes 3 * 784 =
  // 2352 bytes.
  std::string old = OldRecord("2:250/0.0", "2:250/*.*") +
                    OldRecord("2:250/101.0", "0:0/0.*") +
                    OldRecord("1:1/0.0", "*:*/*.*") + "trailing";
  t.Write("pack.pld", old);
  t.Write("postlark.dat", Marker('@'));
  UpdateCheck(fs, screen, t.path());
  std::string now = t.Read("pack.pld");
  ASSERT_EQ(now.size(), 2352u);  // the trailing piece is dropped
  for (int k = 0; k < 3; ++k) {
    std::string rec = now.substr(k * 784, 784);
    EXPECT_EQ(rec.substr(0, 775), old.substr(k * 775, 775)) << k;
    EXPECT_EQ(rec[775], 0) << "empty password";
  }
  EXPECT_EQ(t.Read("postlark.dat")[4], '#');
  EXPECT_FALSE(fs.Exists(t / "pack.tmp"));
  struct stat st;
  ASSERT_EQ(stat((t / "pack.pld").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u) << "passwords are for the owner only";

  // A second run changes nothing.
  UpdateCheck(fs, screen, t.path());
  // The first run set the flag to "#", so this one returns before it opens the table.
  EXPECT_EQ(t.Read("pack.pld"), now);
}

TEST(FormatUpdater, CurrentFlagLeavesTheTableAlone) {
  TempDir t;
  HostFileSystem fs;
  HeadlessBackend backend;
  Screen screen(backend);
  std::string old = OldRecord("2:250/0.0", "2:250/*.*");
  t.Write("pack.pld", old);
  t.Write("postlark.dat", Marker('#'));
  UpdateCheck(fs, screen, t.path());
  EXPECT_EQ(t.Read("pack.pld"), old);
}

// The old flag beside a table that is already of 784-byte records: the
// table was cut into 775-byte pieces, its passwords lost and a password
// read as a Via. It stays as it is; the flag is set.
TEST(FormatUpdater, TableOfCurrentRecordsIsNotConvertedAgain) {
  TempDir t;
  HostFileSystem fs;
  HeadlessBackend backend;
  Screen screen(backend);
  std::string current;
  for (const char* pw : {"SECRET", "OTHER"}) {
    // The 9 added bytes bring the record to 784: a length byte and 8 characters of password.
    std::string r = OldRecord("2:250/0.0", "2:250/*.*") + std::string(9, '\0');
    PutCounted(r, 775, pw, 8);
    current += r;
  }
  // 1568 bytes are 2 * 784 but leave 18 over when divided by 775, which marks the layout as
  // current.
  t.Write("pack.pld", current);
  t.Write("postlark.dat", Marker('@'));
  UpdateCheck(fs, screen, t.path());
  EXPECT_EQ(t.Read("pack.pld"), current);
  EXPECT_EQ(t.Read("postlark.dat")[4], '#');
}

TEST(FormatUpdater, EmptyOrMissingTable) {
  TempDir t;
  HostFileSystem fs;
  HeadlessBackend backend;
  Screen screen(backend);
  t.Write("postlark.dat", Marker('@'));
  UpdateCheck(fs, screen, t.path());
  EXPECT_EQ(t.Read("postlark.dat")[4], '#');
  EXPECT_FALSE(fs.Exists(t / "pack.pld"));

  // The run above left "#" in the marker; without a fresh "@" the next call would return at once.
  t.Write("postlark.dat", Marker('@'));
  t.Write("PACK.PLD", "");
  UpdateCheck(fs, screen, t.path());
  EXPECT_EQ(t.Read("PACK.PLD"), "");
  EXPECT_EQ(t.Read("postlark.dat")[4], '#');
}

TEST(FormatUpdater, NoMarkerNoWork) {
  TempDir t;
  HostFileSystem fs;
  HeadlessBackend backend;
  Screen screen(backend);
  t.Write("pack.pld", OldRecord("1:1/0.0", "*:*/*.*"));
  UpdateCheck(fs, screen, t.path());
  EXPECT_EQ(t.Read("pack.pld").size(), 775u);
  t.Write("postlark.dat", "--\"");  // too short to hold the flag
  UpdateCheck(fs, screen, t.path());
  EXPECT_EQ(t.Read("pack.pld").size(), 775u);
}

}  // namespace
}  // namespace postlark
