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
  PacketTextStream().Add(text, out);
}

void PacketTextStream::Add(std::string_view piece, std::string& out) {
  // Runs between line feeds go over whole; an LF after a CR is dropped,
  // a lone one becomes a CR.
  size_t at = 0;
  while (at < piece.size()) {
    size_t lf = piece.find('\n', at);
    if (lf == std::string_view::npos) {
      out.append(piece.substr(at));
      break;
    }
    out.append(piece.substr(at, lf - at));
    bool after_cr = lf == 0 ? after_cr_ : piece[lf - 1] == '\r';
    if (!after_cr) out += '\r';
    at = lf + 1;
  }
  if (!piece.empty()) after_cr_ = piece.back() == '\r';
}

}  // namespace postlark
