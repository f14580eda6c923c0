// Reads any bytes as a stored message, as the scan pass and packing do.
#include "fuzz/fuzz_support.h"
#include "msgbase/control_lines.h"
#include "msgbase/stored_message.h"
#include "platform/host_file_system.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace postlark;
  HostFileSystem fs;
  StoredMessage msg(fs);
  msg.LoadBytes("/nowhere/", 2, "2.msg", std::string(Bytes(data, size)));
  MsgInfo info = ReadMsgInfo(msg);
  MsgFlags flags;
  MsgFlagsAndText(msg, flags);
  (void)msg.GetFrom();
  (void)msg.GetTo();
  (void)msg.GetSubject();
  (void)msg.GetDateField();
  (void)msg.Text();
  (void)info;
  return 0;
}
