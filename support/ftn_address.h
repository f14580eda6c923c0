// The FTN address record: zone, net, node and point, each unsigned 16-bit.
// Its text forms and operations are in msgbase/address.h.
#ifndef POSTLARK_SUPPORT_FTN_ADDRESS_H_
#define POSTLARK_SUPPORT_FTN_ADDRESS_H_

#include <cstdint>
#include <string>

namespace postlark {

struct FtnAddress {
  uint16_t zone = 0;
  uint16_t net = 0;
  uint16_t node = 0;
  uint16_t point = 0;
  bool operator==(const FtnAddress&) const = default;
};

// The own address used as origin of the netmail the system writes, with its
// display text (no point when it is 0).
struct OriginAddress {
  FtnAddress address;
  std::string text;
};

}  // namespace postlark

#endif  // POSTLARK_SUPPORT_FTN_ADDRESS_H_
