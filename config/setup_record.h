// SETUP.PLD: the configuration record of 1527 bytes, one record and nothing
// else. Text fields are counted strings (a length byte, then the capacity
// in character bytes). Loading and saving live in config/setup_file.h.
//
//   offset  size  field
//      0     51   LogFile            CountedString(50)
//     51     51   OutboundDir        CountedString(50)
//    102     51   InboundDir         CountedString(50)
//    153     51   NodelistDir        CountedString(50)
//    204     51   NetmailDir         CountedString(50)
//    255     51   BadNetmailDir      CountedString(50)
//    306     51   SysopName          CountedString(50)
//    357     51   SystemName         CountedString(50)
//    408     51   BounceNote         CountedString(50)
//    459     51   BadMsgHeader       CountedString(50)
//    510     51   ViaText            CountedString(50)
//    561    620   Addresses[1..20]   20 x CountedString(30)
//   1181     90   NodelistSegments   10 x CountedString(8)
//   1271    256   NodelistsChecked   CountedString(255)
#ifndef POSTLARK_CONFIG_SETUP_RECORD_H_
#define POSTLARK_CONFIG_SETUP_RECORD_H_

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace postlark {

constexpr int kSetupRecordSize = 1527;
constexpr int kAddressSlots = 20;
constexpr int kNodelistSegments = 10;
// Capacities of the text fields: the eleven of 51 bytes, an address slot,
// a segment name.
constexpr size_t kSetupTextChars = 50;
constexpr size_t kAddressChars = 30;
constexpr size_t kSegmentChars = 8;

struct SetupRecord {
  std::string LogFile, OutboundDir, InboundDir, NodelistDir, NetmailDir,
      BadNetmailDir, SysopName, SystemName, BounceNote, BadMsgHeader, ViaText;
  // Addresses[0] is the main address (slot 1 of the record).
  std::array<std::string, kAddressSlots> Addresses;
  std::array<std::string, kNodelistSegments> NodelistSegments;
  std::string NodelistsChecked;
  // The bytes the record was decoded from (all zero for a new one), so that
  // a load followed by a save writes back every byte it did not change.
  std::string raw = std::string(kSetupRecordSize, '\0');
};

// REQUIRES: bytes.size() >= kSetupRecordSize; only the first 1527 are read.
SetupRecord DecodeSetupRecord(std::string_view bytes);
// Exactly 1527 bytes; texts longer than their field are cut.
std::string EncodeSetupRecord(const SetupRecord& record);

}  // namespace postlark

#endif  // POSTLARK_CONFIG_SETUP_RECORD_H_
