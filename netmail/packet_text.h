// The text of a packed message as it goes into a packet: the stored
// message's text carried byte for byte. Packets and stored messages both
// end every line with a CR alone; only line ends written by other systems'
// editors are brought to that form. Adding the identification and Via
// lines is the packet writer's.
#ifndef POSTLARK_NETMAIL_PACKET_TEXT_H_
#define POSTLARK_NETMAIL_PACKET_TEXT_H_

#include <string>
#include <string_view>

namespace postlark {

// `stored_text` up to its first NUL with these changes only: an LF that
// follows a CR is dropped (a DOS editor's CR LF), and any other LF becomes
// a CR (a Unix editor's line end). Nothing is wrapped or cut, and every
// other byte stays: control lines of any length, the soft CR (141, a
// letter in code page 866), a Ctrl-Z anywhere.
std::string PacketText(std::string_view stored_text);
// PacketText of `stored_text`, appended to `out`.
void AppendPacketText(std::string& out, std::string_view stored_text);

// PacketText of a text that comes in pieces (a message too long to hold in
// memory, read in parts): the pieces, fed in order, give what PacketText
// gives of them joined. The caller stops at the text's NUL.
class PacketTextStream {
 public:
  // What `piece` carries, appended to `out`.
  void Add(std::string_view piece, std::string& out);

 private:
  bool after_cr_ = false;  // the piece before ended in a CR
};

}  // namespace postlark

#endif  // POSTLARK_NETMAIL_PACKET_TEXT_H_
