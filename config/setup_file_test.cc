/*
 * Checks the configuration record's defaults, its exact byte layout, and the trip through
 * SaveSetup and LoadSetup on real files in a temporary directory. Most tests start from
 * DefaultSetup, change a few fields or raw bytes, and compare what comes back, including error
 * codes and the file's permission bits.
 */
#include "config/setup_file.h"

#include <gtest/gtest.h>

#include "platform/host_file_system.h"
#include "platform/run_error.h"
#include "platform/temp_dir.h"

#include <sys/stat.h>

#include <string>

namespace postlark {
namespace {

// The mask can only be read by setting it, so it is changed and put back at once. It belongs to
// the whole process: a file made by another thread in between would get the wrong mode.
unsigned CurrentUmask() {
  mode_t m = umask(022);
  umask(m);
  return m;
}

TEST(Config, DefaultsOfANewConfiguration) {
  SetupRecord r = DefaultSetup("/home/fido");
  EXPECT_EQ(r.LogFile, "/home/fido/PLK.LOG");
  EXPECT_EQ(r.NetmailDir, "/home/fido/");
  EXPECT_EQ(r.BadNetmailDir, "/home/fido/");
  EXPECT_EQ(r.Addresses[19], "0:0/0.0");
  // A start directory that already ends in a separator gets no second one.
  EXPECT_EQ(DefaultSetup("/").LogFile, "/PLK.LOG");
  EXPECT_EQ(DefaultSetup("/").OutboundDir, "/");
  EXPECT_EQ(BuildNodelistsChecked(r),
            "Nodelists checked :\r#NODELIST\r#FIDONET\r#INTNODES\r");
  r.NodelistSegments.fill("");
  r.NodelistSegments[1] = "ZONE2";
  EXPECT_EQ(BuildNodelistsChecked(r), "Nodelists checked :\r#ZONE2\r");
}

// The twenty addresses start at 561, 31 bytes each, so they end at 1181, where the nodelist names
// begin at 9 bytes each. DefaultSetup takes the closing backslash as a separator, or the log path
// would be 16 characters long.
TEST(Config, RecordBytesAreExact) {
  SetupRecord r = DefaultSetup("C:\\FIDO\\");
  std::string b = EncodeSetupRecord(r);
  ASSERT_EQ(b.size(), 1527u);
  EXPECT_EQ(b[0], 15);  // "C:\FIDO\PLK.LOG"
  EXPECT_EQ(b.substr(1, 15), "C:\\FIDO\\PLK.LOG");
  EXPECT_EQ(b[306], 10);
  EXPECT_EQ(b.substr(307, 10), "SysOp Name");
  EXPECT_EQ(b[561], 7);
  EXPECT_EQ(b.substr(562, 7), "0:0/0.0");
  EXPECT_EQ(b[561 + 31 * 19], 7);
  EXPECT_EQ(b[1181], 8);
  EXPECT_EQ(b.substr(1182, 8), "NODELIST");
  EXPECT_EQ(b[1181 + 9 * 3], 0);
  EXPECT_EQ(b[1271], 0);
}

// Completion comes first and normalising second: "2:250" becomes "2:250.0" and then "2:250/0.0",
// and a node that is no number reads as 0.
TEST(Config, SaveCompletesAndNormalisesAddresses) {
  const struct {
    const char* in;
    const char* stored;
  } kCases[] = {
      {"2:250/101", "2:250/101.0"},     {"2:250/101.", "2:250/101.0"},
      {"2:250/101.3", "2:250/101.3"},   {"02:0250/0101.0", "2:250/101.0"},
      {"2:250/abc.0", "2:250/0.0"},     {"0:0/0.0", "0:0/0.0"},
      {"2:250", "2:250/0.0"},           {"", "0:0/0.0"},
  };
  TempDir t;
  HostFileSystem fs;
  SetupRecord r = DefaultSetup(t.path());
  for (size_t i = 0; i < std::size(kCases); ++i) r.Addresses[i] = kCases[i].in;
  SaveSetup(fs, t.path(), r);
  SetupRecord back = LoadSetup(fs, t.path());
  for (size_t i = 0; i < std::size(kCases); ++i)
    EXPECT_EQ(back.Addresses[i], kCases[i].stored) << kCases[i].in;
}

TEST(Config, LoadOverwritesViaTextAndKeepsOtherBytes) {
  TempDir t;
  HostFileSystem fs;
  SetupRecord r = DefaultSetup(t.path());
  r.ViaText = "Via Something Else";
  std::string bytes = EncodeSetupRecord(r);
  bytes[1271] = 3;
  bytes[1272] = 'a';
  bytes[1300] = '\x7f';  // beyond the length: kept by a load and a save
  // LoadSetup asks for SETUP.PLD and has to find this lower-case file.
  t.Write("setup.pld", bytes);
  SetupRecord back = LoadSetup(fs, t.path());
  EXPECT_EQ(back.ViaText, "Via Postlark 1.05");
  EXPECT_EQ(back.NodelistsChecked.size(), 3u);
  SaveSetup(fs, t.path(), back);
  std::string again = t.Read("setup.pld");
  // Everything from 1271 on must survive byte for byte, including the byte at 1300, which lies
  // beyond the text's length of 3.
  EXPECT_EQ(again.substr(1271), bytes.substr(1271));
}

TEST(Config, ShortOrMissingFileIsARunTimeFailure) {
  TempDir t;
  HostFileSystem fs;
  try {
    LoadSetup(fs, t.path());
    FAIL();
  } catch (const RunError& e) {
    EXPECT_EQ(e.dos_error, kFileNotFound);
  }
  t.Write("SETUP.PLD", std::string(1000, 'x'));
  try {
    LoadSetup(fs, t.path());
    FAIL();
  } catch (const RunError& e) {
    EXPECT_EQ(e.dos_error, kDiskReadError);
  }
}

// Each length byte reads 255 here and must be cut to its field, 50 for a path and 30 for an
// address. The zone of such an address reads as 0.
TEST(Config, GarbageLoadsWithoutHarm) {
  TempDir t;
  HostFileSystem fs;
  t.Write("SETUP.PLD", std::string(1527, '\xff'));
  SetupRecord r = LoadSetup(fs, t.path());
  EXPECT_EQ(r.LogFile.size(), 50u);
  EXPECT_EQ(r.Addresses[0].size(), 30u);
  EXPECT_EQ(MainZoneOf(r), 0);
}

TEST(Config, SaveReplacesTheFileAndKeepsItsMode) {
  TempDir t;
  HostFileSystem fs;
  SetupRecord r = DefaultSetup(t.path());
  SaveSetup(fs, t.path(), r);
  EXPECT_EQ(fs.Stat(t / "SETUP.PLD")->mode, 0644u & ~CurrentUmask());
  // 0664 is the telling case: under the common mask 022 a newly made file would lose the group's
  // write bit, so the old mode has to be restored in spite of the mask.
  for (unsigned mode : {0600u, 0640u, 0664u}) {
    ASSERT_EQ(chmod((t / "SETUP.PLD").c_str(), mode), 0);
    struct stat before;
    stat((t / "SETUP.PLD").c_str(), &before);
    r.SysopName = "Mode " + std::to_string(mode);
    SaveSetup(fs, t.path(), r);
    struct stat after;
    stat((t / "SETUP.PLD").c_str(), &after);
    EXPECT_EQ(after.st_mode & 07777, mode);
    // A new file renamed over the old one, nothing left beside it.
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(LoadSetup(fs, t.path()).SysopName, r.SysopName);
    EXPECT_EQ(fs.Find(t / "*", kAttrAny).size(), 1u);
  }
}

TEST(Config, MainZone) {
  SetupRecord r = DefaultSetup("/");
  r.Addresses[0] = "21:1/100.0";
  EXPECT_EQ(MainZoneOf(r), 21);
  r.Addresses[0] = "xx:1/100.0";
  EXPECT_EQ(MainZoneOf(r), 0);
}

}  // namespace
}  // namespace postlark
