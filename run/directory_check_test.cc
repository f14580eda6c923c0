#include "run/directory_check.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "config/setup_file.h"
#include "platform/host_file_system.h"
#include "platform/temp_dir.h"

namespace postlark {
namespace {

TEST(MissingDirectory, EachOperationNeedsItsFolders) {
  TempDir t;
  t.MakeDir("Netmail");
  t.MakeDir("out");
  t.MakeDir("nodelist");
  t.Write("afile", "x");
  std::filesystem::create_directory_symlink(t / "Netmail", t / "link");
  HostFileSystem fs;
  SetupRecord good = DefaultSetup(t.path());
  // Typed in capitals: found without case, as every other lookup.
  good.NetmailDir = t / "NETMAIL/";
  good.OutboundDir = t / "out/";
  good.NodelistDir = t / "nodelist/";
  RunOptions pack, compile, track, chkold, recover, movesnt;
  pack.Pack = compile.Compile = track.Track = chkold.ChkOld = true;
  recover.Recover = movesnt.MoveSent = true;
  const struct {
    std::string SetupRecord::*field;
    std::string value;
    RunOptions options;
    std::string want;  // empty: the run may go on
    bool interactive = true;
  } kCases[] = {
      {&SetupRecord::NetmailDir, t / "netmial/", movesnt,
       "NetmailDir " + t / "netmial/" + " does not exist"},
      {&SetupRecord::NetmailDir, t / "afile", compile,
       "NetmailDir " + t / "afile" + " is not a directory"},
      {&SetupRecord::OutboundDir, t / "outx/", pack,
       "OutboundDir " + t / "outx/" + " does not exist"},
      {&SetupRecord::OutboundDir, t / "outx/", chkold, "OutboundDir"},
      {&SetupRecord::OutboundDir, t / "outx/", recover, "OutboundDir"},
      {&SetupRecord::OutboundDir, t / "outx/", movesnt, ""},
      {&SetupRecord::OutboundDir, t / "outx/", compile, ""},
      {&SetupRecord::NodelistDir, t / "nl/", track,
       "NodelistDir " + t / "nl/" + " does not exist"},
      {&SetupRecord::NodelistDir, t / "nl/", compile, ""},  // it asks
      // Without a terminal to ask on, a misspelt folder is refused.
      {&SetupRecord::NodelistDir, t / "nl/", compile,
       "NodelistDir " + t / "nl/" + " does not exist", false},
      {&SetupRecord::NodelistDir, t / "afile/", compile,
       "NodelistDir " + t / "afile/" + " is not a directory"},
      {&SetupRecord::NodelistDir, t / "nl/", pack, ""},
      {&SetupRecord::NodelistDir, "", compile, ""},  // the current folder
      // A bad/sent folder that is the netmail folder, under any name: what
      // the run moves there would be netmail again for the next run.
      {&SetupRecord::BadNetmailDir, t / "Netmail/", pack,
       "BadNetmailDir " + t / "Netmail/" + " is the NetmailDir folder"},
      {&SetupRecord::BadNetmailDir, t / "Netmail", movesnt, "BadNetmailDir"},
      {&SetupRecord::BadNetmailDir, t / "Netmail/", track, "BadNetmailDir"},
      {&SetupRecord::BadNetmailDir, t / "link/", pack, "BadNetmailDir"},
      {&SetupRecord::BadNetmailDir, t / "Netmail/", compile, ""},
      {&SetupRecord::BadNetmailDir, t / "Netmail/", chkold, ""},
      {&SetupRecord::BadNetmailDir, "/", pack, ""},  // none configured
      {&SetupRecord::BadNetmailDir, t / "out/", pack, ""},
      {&SetupRecord::BadNetmailDir, t / "bad/", pack, ""},  // made later
      {&SetupRecord::BadNetmailDir, t / "afile/", pack,
       "BadNetmailDir " + t / "afile/" + " is not a directory"},
      {&SetupRecord::BadNetmailDir, t / "afile", compile, ""},
  };
  for (const auto& c : kCases) {
    SetupRecord setup = good;
    setup.*(c.field) = c.value;
    auto why = MissingDirectory(fs, setup, c.options, c.interactive);
    if (c.want.empty()) {
      EXPECT_FALSE(why) << c.value << ": " << *why;
    } else {
      ASSERT_TRUE(why) << c.value;
      EXPECT_EQ(why->rfind(c.want, 0), 0u) << *why;
    }
  }
  EXPECT_FALSE(MissingDirectory(fs, good, pack, false));
}

// Regression: with the bad/sent folder the netmail folder itself (as a new
// configuration has every folder the working one), the sent copy of packed
// mail was packed again by every run, and bounced mail bounced again.
TEST(MissingDirectory, BadFolderThatIsTheNetmailFolder) {
  TempDir t;
  t.MakeDir("netmail");
  t.MakeDir("out");
  t.MakeDir("nodelist");
  HostFileSystem fs;
  SetupRecord same = DefaultSetup(t.path());
  same.NetmailDir = t / "netmail/";
  same.OutboundDir = t / "out/";
  same.NodelistDir = t / "nodelist/";
  RunOptions track, pack, scan, movesnt, strip, chkold, compile;
  track.Track = pack.Pack = scan.Scan = movesnt.MoveSent = true;
  strip.Strip = strip.Recover = chkold.ChkOld = compile.Compile = true;
  // Spelt another way, and in capitals: still the same folder.
  for (const std::string& bad : {t / "netmail/", t / "netmail", t / "NETMAIL//"}) {
    same.BadNetmailDir = bad;
    for (const RunOptions& o : {track, pack, scan, movesnt, strip}) {
      auto why = MissingDirectory(fs, same, o, false);
      ASSERT_TRUE(why) << bad;
      EXPECT_EQ(*why, "BadNetmailDir " + bad +
                          " is the NetmailDir folder: please check SETUP.PLD");
    }
    for (const RunOptions& o : {chkold, compile})
      EXPECT_FALSE(MissingDirectory(fs, same, o, false)) << bad;
  }
  t.MakeDir("bad");
  same.BadNetmailDir = t / "bad/";
  EXPECT_FALSE(MissingDirectory(fs, same, track, false));
  same.BadNetmailDir = t / "missing/";  // tracking asks to create it
  EXPECT_FALSE(MissingDirectory(fs, same, track, false));
}

// Answers for the folder `dir` as the host does for a user who may not
// list it, or may not create and remove names in it (the tests run as
// root, whom the permission bits do not stop).
class PermissionsFileSystem : public FileSystemWrapper {
 public:
  using FileSystemWrapper::FileSystemWrapper;
  bool IsReadableFolder(std::string_view dir) override {
    return !(unreadable && PlainFolderPath(dir) == folder) &&
           FileSystemWrapper::IsReadableFolder(dir);
  }
  bool IsWritableFolder(std::string_view dir) override {
    return !(unwritable && PlainFolderPath(dir) == folder) &&
           FileSystemWrapper::IsWritableFolder(dir);
  }
  std::string folder;
  bool unreadable = false, unwritable = false;
};

// A netmail folder this user cannot read looked empty: every run said
// "Scanned 0" and sent nothing. One it cannot change had its messages
// packed again by every run. The first is refused for every operation,
// the second for those that make messages leave it.
TEST(MissingDirectory, NetmailFolderThisUserMayNotReadOrChange) {
  TempDir t;
  for (const char* d : {"netmail", "bad", "out", "nodelist"}) t.MakeDir(d);
  HostFileSystem host;
  PermissionsFileSystem fs(host);
  fs.folder = t / "netmail";
  SetupRecord setup = DefaultSetup(t.path());
  setup.NetmailDir = t / "netmail/";
  setup.BadNetmailDir = t / "bad/";
  setup.OutboundDir = t / "out/";
  setup.NodelistDir = t / "nodelist/";
  RunOptions pack, scan, track, movesnt, rec, strip, chkold, recover, compile;
  pack.Pack = scan.Scan = track.Track = movesnt.MoveSent = rec.Rec = true;
  rec.RecDir = t / "rcvd";
  strip.Strip = strip.ChkOld = chkold.ChkOld = recover.Recover = true;
  compile.Compile = true;
  const std::string unread = "NetmailDir " + setup.NetmailDir +
                             " cannot be read by this user: please check "
                             "its permissions";
  const std::string unchanged = "NetmailDir " + setup.NetmailDir +
                                " cannot be changed by this user: please "
                                "check its permissions";
  const struct {
    const char* name;
    const RunOptions& options;
    bool unreadable, unwritable;
    std::string want;  // empty: the run may go on
  } kCases[] = {
      {"pack, unreadable", pack, true, false, unread},
      {"compile, unreadable", compile, true, false, unread},
      {"chkold, unreadable", chkold, true, false, unread},
      {"pack, neither", pack, true, true, unread},
      {"pack, unwritable", pack, false, true, unchanged},
      {"scan, unwritable", scan, false, true, unchanged},
      {"track, unwritable", track, false, true, unchanged},
      {"movesnt, unwritable", movesnt, false, true, unchanged},
      {"rec, unwritable", rec, false, true, unchanged},
      // /STRIP copies and leaves the message; the sweeps and the compile
      // do not touch NetMail.
      {"strip, unwritable", strip, false, true, ""},
      {"chkold, unwritable", chkold, false, true, ""},
      {"recover, unwritable", recover, false, true, ""},
      {"compile, unwritable", compile, false, true, ""},
      {"pack, both allowed", pack, false, false, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fs.unreadable = c.unreadable;
    fs.unwritable = c.unwritable;
    auto why = MissingDirectory(fs, setup, c.options, false);
    if (c.want.empty()) {
      EXPECT_FALSE(why) << *why;
    } else {
      ASSERT_TRUE(why);
      EXPECT_EQ(*why, c.want);
    }
  }
}

// A REC= folder that is a file failed the run at the first received
// message; a missing one is made. Regression: one whose parent was missing
// ended the run halfway, at the first received message, with error 3 and
// a failure report; it is refused before the run as a file is.
TEST(MissingDirectory, RecFolderThatIsAFileOrCannotBeMade) {
  TempDir t;
  for (const char* d : {"netmail", "out", "locked"}) t.MakeDir(d);
  t.Write("afile", "x");
  HostFileSystem host;
  PermissionsFileSystem fs(host);
  fs.folder = t / "locked";
  fs.unwritable = true;
  SetupRecord setup = DefaultSetup(t.path());
  setup.NetmailDir = t / "netmail/";
  const std::string check = ": please check the command line";
  const struct {
    std::string dir;
    std::string want;  // empty: the run may go on
  } kCases[] = {
      {t / "afile", "REC=" + t / "afile" + " is not a directory" + check},
      {t / "rcvd", ""},
      {t / "out/", ""},
      {t / "locked", ""},  // there already: nothing to make
      {t / "gone/rcvd", "REC=" + t / "gone/rcvd" + " cannot be made, " +
                            t / "gone" + " does not exist" + check},
      {t / "gone/rcvd/", "REC=" + t / "gone/rcvd/" + " cannot be made, " +
                             t / "gone" + " does not exist" + check},
      {t.path() + "\\gone\\rcvd", "REC=" + t.path() +
                                      "\\gone\\rcvd cannot be made, " +
                                      t / "gone" + " does not exist" + check},
      {t / "afile/rcvd", "REC=" + t / "afile/rcvd" + " cannot be made, " +
                             t / "afile" + " is not a directory" + check},
      {t / "locked/rcvd", "REC=" + t / "locked/rcvd" + " cannot be made, " +
                              t / "locked" + " cannot be changed by this user" +
                              check},
  };
  RunOptions rec;
  rec.Rec = true;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.dir);
    rec.RecDir = c.dir;
    auto why = MissingDirectory(fs, setup, rec, false);
    if (c.want.empty()) {
      EXPECT_FALSE(why) << *why;
    } else {
      ASSERT_TRUE(why);
      EXPECT_EQ(*why, c.want);
    }
  }
}

}  // namespace
}  // namespace postlark
