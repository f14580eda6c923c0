#include "msgbase/message_copy.h"

#include <gtest/gtest.h>

#include "msgbase/msg_files.h"
#include "msgbase/msg_test_support.h"
#include "platform/temp_dir.h"

namespace postlark {
namespace {

// Another program (a tosser's bad area, a second packer) writes its own
// messages into the folder a copy goes to: the number it takes between
// the look for the next free number and the copy's first change of the
// disk is its own. The copy takes the next number, or fails, and leaves
// that file as the other program wrote it.
TEST(CopyMessageInto, NumberTakenMeanwhileStaysTheOthers) {
  struct Case {
    const char* what;
    bool source_there;
    const char* copy;  // the file name the copy gets; "" for no copy
  };
  const Case cases[] = {
      {"the copy passes over the number", true, "2.msg"},
      {"a copy that fails removes only its own file", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir t;
    t.MakeDir("bad");
    const std::string mail = NamedMsg(7);
    if (c.source_there) t.Write("net/5.msg", mail);
    HostFileSystem fs;
    MsgNumberCache cache;
    bool written = false;
    fs.SetBeforeChange([&] {
      if (written) return;
      written = true;
      t.Write("bad/1.msg", "OTHER");
    });
    auto copy = CopyMessageInto(fs, cache, t / "net/5.msg", t / "bad");
    fs.SetBeforeChange(nullptr);
    // A copy that makes no change before it fails leaves the folder as
    // the other program has it, whenever that writes.
    EXPECT_EQ(t.Read("bad/1.msg"), written ? "OTHER" : "");
    if (*c.copy) {
      ASSERT_TRUE(copy);
      EXPECT_EQ(*copy, t / "bad/" + std::string(c.copy));
      EXPECT_EQ(t.Read("bad/" + std::string(c.copy)), mail);
      EXPECT_EQ(t.Read("net/5.msg"), mail);
    } else {
      EXPECT_FALSE(copy);
    }
    EXPECT_EQ(HighestMsgNumber(fs, t / "bad"), *c.copy ? 2u : written ? 1u : 0u);
  }
}

}  // namespace
}  // namespace postlark
