#include "run/directory_check.h"

#include <gtest/gtest.h>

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

TEST(BadFolderIsNetmail, StopsOnlyWhereMailWouldBePutBack) {
  TempDir t;
  t.MakeDir("netmail");
  t.MakeDir("bad");
  HostFileSystem fs;
  SetupRecord apart = DefaultSetup(t.path());
  apart.NetmailDir = t / "netmail/";
  apart.BadNetmailDir = t / "bad/";
  SetupRecord same = apart;
  // Another spelling of the same folder: capitals, no trailing separator.
  same.BadNetmailDir = t / "NETMAIL";
  SetupRecord defaults = DefaultSetup(t.path());  // every folder the same
  RunOptions pack, scan, track, movesnt, strip, chkold, rec, compile;
  pack.Pack = scan.Scan = track.Track = movesnt.MoveSent = true;
  strip.Strip = chkold.ChkOld = rec.Rec = compile.Compile = true;
  const struct {
    const SetupRecord* setup;
    RunOptions options;
    bool stops;
  } kCases[] = {
      {&same, pack, true},      {&same, scan, true},
      {&same, track, true},     {&same, movesnt, true},
      {&same, strip, true},     {&defaults, pack, true},
      {&same, chkold, false},   {&same, rec, false},
      {&same, compile, false},  {&apart, pack, false},
      {&apart, movesnt, false},
  };
  for (const auto& c : kCases) {
    auto why = BadFolderIsNetmail(fs, *c.setup, c.options);
    EXPECT_EQ(why.has_value(), c.stops) << c.setup->BadNetmailDir;
    if (why) {
      EXPECT_EQ(why->rfind("BadNetmailDir " + c.setup->BadNetmailDir +
                               " is the netmail folder", 0),
                0u)
          << *why;
    }
  }
  // A bad folder that is missing is made when mail first goes there.
  SetupRecord missing = apart;
  missing.BadNetmailDir = t / "nobad/";
  EXPECT_FALSE(BadFolderIsNetmail(fs, missing, pack));
}

}  // namespace
}  // namespace postlark
