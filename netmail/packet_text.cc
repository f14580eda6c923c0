#include "netmail/packet_text.h"

namespace postlark {

std::string PacketText(std::string_view stored_text) {
  std::string out;
  AppendPacketText(out, stored_text);
  return out;
}

void AppendPacketText(std::string& out, std::string_view stored_text) {
  std::string_view text = stored_text.substr(0, stored_text.find('\0'));
  out.reserve(out.size() + text.size());
  // Runs between line feeds go over whole; an LF after a CR is dropped,
  // a lone one becomes a CR.
  size_t at = 0;
  while (at < text.size()) {
    size_t lf = text.find('\n', at);
    if (lf == std::string_view::npos) {
      out.append(text.substr(at));
      break;
    }
    out.append(text.substr(at, lf - at));
    if (lf == 0 || text[lf - 1] != '\r') out += '\r';
    at = lf + 1;
  }
}

}  // namespace postlark
