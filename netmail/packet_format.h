// Byte layout of the outbound mail packets: type 2 packets (FTS-0001) with
// the type 2+ capability fields (FSC-0039, FSC-0048). All numbers are
// 16-bit little-endian unless a field is one byte.
//
// Packet header, 58 bytes:
//   off  size  field                 value written
//    0    2    origNode              the system that made the packet
//    2    2    destNode              node of the packet target
//    4    2    year                  four digits
//    6    2    month                 0 for January to 11
//    8    2    day                   1 to 31
//   10    2    hour, 12 minute, 14 second
//   16    2    baud                  0
//   18    2    packetType            2
//   20    2    origNet, 22 destNet
//   24    1    productCode low       0xFF
//   25    1    revision major        1
//   26    8    password              zero-filled; all zero for none
//   34    2    origZone, 36 destZone (FTS-0001 / QMail position)
//   38    2    auxNet                0
//   40    2    capability, swapped   bytes 00 01
//   42    1    productCode high      0
//   43    1    revision minor        50
//   44    2    capability word       bytes 01 00 (type 2+)
//   46    2    origZone, 48 destZone (again, FSC-0048 position)
//   50    2    origPoint, 52 destPoint
//   54    4    productData           zero
//
// Packed message, one per stored message, after the header:
//   off  size     field
//    0    2       message type       2
//    2    2       origNode, 4 destNode (of the message, not the target)
//    6    2       origNet,  8 destNet
//   10    2       attribute          low byte of the stored attribute word
//   12    2       cost               0
//   14   20       date and time      the stored message's, zero-filled
//   34   <=36     to name            up to 35 characters, zero byte
//   ..   <=36     from name          up to 35 characters, zero byte
//   ..   <=72     subject            up to 71 characters, zero byte
//   ..   any      text               lines ended by CR, zero byte
// The packet ends in two zero bytes (a message type of 0).
#ifndef POSTLARK_NETMAIL_PACKET_FORMAT_H_
#define POSTLARK_NETMAIL_PACKET_FORMAT_H_

#include <cstddef>
#include <cstdint>

namespace postlark {

constexpr size_t kPacketHeaderSize = 58;
namespace packet_header {
constexpr size_t kOrigNode = 0;
constexpr size_t kDestNode = 2;
constexpr size_t kYear = 4;
constexpr size_t kMonth = 6;
constexpr size_t kDay = 8;
constexpr size_t kHour = 10;
constexpr size_t kMinute = 12;
constexpr size_t kSecond = 14;
constexpr size_t kBaud = 16;
constexpr size_t kPacketType = 18;
constexpr size_t kOrigNet = 20;
constexpr size_t kDestNet = 22;
constexpr size_t kProductCodeLow = 24;
constexpr size_t kRevisionMajor = 25;
constexpr size_t kPassword = 26;
constexpr size_t kPasswordSize = 8;
constexpr size_t kQmailOrigZone = 34;
constexpr size_t kQmailDestZone = 36;
constexpr size_t kAuxNet = 38;
constexpr size_t kCapabilitySwapped = 40;
constexpr size_t kProductCodeHigh = 42;
constexpr size_t kRevisionMinor = 43;
constexpr size_t kCapabilityWord = 44;
constexpr size_t kOrigZone = 46;
constexpr size_t kDestZone = 48;
constexpr size_t kOrigPoint = 50;
constexpr size_t kDestPoint = 52;
constexpr size_t kProductData = 54;
}  // namespace packet_header

constexpr uint16_t kPacketType2 = 2;
constexpr uint8_t kProductCodeLow = 0xFF;
constexpr uint8_t kProductCodeHigh = 0;
constexpr uint8_t kRevisionMajor = 1;
constexpr uint8_t kRevisionMinor = 50;
constexpr uint16_t kCapabilityType2Plus = 1;

namespace packed_message {
constexpr size_t kType = 0;
constexpr size_t kOrigNode = 2;
constexpr size_t kDestNode = 4;
constexpr size_t kOrigNet = 6;
constexpr size_t kDestNet = 8;
constexpr size_t kAttribute = 10;
constexpr size_t kCost = 12;
constexpr size_t kDateTime = 14;
constexpr size_t kDateTimeSize = 20;
constexpr size_t kFixedSize = 34;  // the fields before the to-name
constexpr size_t kMaxToName = 35;
constexpr size_t kMaxFromName = 35;
constexpr size_t kMaxSubject = 71;
}  // namespace packed_message

constexpr uint16_t kPackedMessageType = 2;
// The byte of the stored message file whose value becomes the packed
// attribute: the low byte of the header's attribute word.
constexpr size_t kStoredAttributeByte = 186;

}  // namespace postlark

#endif  // POSTLARK_NETMAIL_PACKET_FORMAT_H_
