#include "netmail/packet_text.h"

namespace postlark {

std::string PacketText(std::string_view stored_text) {
  std::string_view text = stored_text.substr(0, stored_text.find('\0'));
  std::string out;
  out.reserve(text.size());
  char previous = '\0';
  for (char c : text) {
    if (c == '\n') {
      if (previous != '\r') out += '\r';
    } else {
      out += c;
    }
    previous = c;
  }
  return out;
}

}  // namespace postlark
