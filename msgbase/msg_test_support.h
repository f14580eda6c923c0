// For the message base's tests: message file bytes made from a header and
// a text, and a file system that counts the directory listings it serves.
#ifndef POSTLARK_MSGBASE_MSG_TEST_SUPPORT_H_
#define POSTLARK_MSGBASE_MSG_TEST_SUPPORT_H_

#include <string>
#include <string_view>

#include "msgbase/msg_header.h"
#include "platform/host_file_system.h"

namespace postlark {

// Header, text, one NUL: a message file as a tosser writes it.
inline std::string MsgBytes(const MsgHeader& header, std::string_view text) {
  return EncodeMsgHeader(header) + std::string(text) + '\0';
}

inline std::string MsgBytes(std::string_view text, uint16_t attribute = 0) {
  MsgHeader h;
  h.Attribute = attribute;
  return MsgBytes(h, text);
}

// A message whose names tell its number, for tests that follow numbers.
inline std::string NamedMsg(int n) {
  MsgHeader h;
  h.From = "From " + std::to_string(n);
  h.To = "To " + std::to_string(n);
  h.Subject = "Subject " + std::to_string(n);
  return MsgBytes(h, "Text " + std::to_string(n) + "\r");
}

// The host file system, counting the Find and FindNames calls (directory
// listings).
class CountingFileSystem : public HostFileSystem {
 public:
  std::vector<DirEntry> Find(std::string_view pattern,
                             uint8_t allowed) override {
    ++finds;
    return HostFileSystem::Find(pattern, allowed);
  }
  NameList FindNames(std::string_view pattern, uint8_t allowed,
                     int* error = nullptr) override {
    ++finds;
    return HostFileSystem::FindNames(pattern, allowed, error);
  }
  int finds = 0;
};

}  // namespace postlark

#endif  // POSTLARK_MSGBASE_MSG_TEST_SUPPORT_H_
