// FTN addresses in their text forms: node address text (zone:net/node, a
// point ignored), full address text (zone:net/node.point), display text (no
// point when it is 0) and route pattern text (parts may be "*"). The ":"
// and the "/" are found by their first occurrence, the "." of the point as
// the first one after the "/"; a part that is empty or not a number reads
// as 0, and numbers above 65535 keep their low 16 bits. A text without ":"
// or "/" reads its missing parts as 0.
#ifndef POSTLARK_MSGBASE_ADDRESS_H_
#define POSTLARK_MSGBASE_ADDRESS_H_

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "support/ftn_address.h"

namespace postlark {

using OwnAddresses = std::array<std::string, 20>;

// Zone, net and node of a node address text; the point is always 0.
FtnAddress ParseNodeAddress(std::string_view text);
// The four parts of a text read as a full address (no "." reads as ".0").
FtnAddress ParseFullAddress(std::string_view text);
// The text in full address text, each part in plain decimal.
std::string NormaliseAddress(std::string_view text);
// NormaliseAddress on each of the 20 slots, each cut to 30 characters.
void NormaliseOwnAddresses(OwnAddresses& addresses);
// A route pattern: "*" parts stay, others in plain decimal, a point of 0
// becomes "*".
std::string NormaliseRoutePattern(std::string_view text);
// zone:net/node, and ".point" only when the point is not 0.
std::string FormatAddress(const FtnAddress& a);
// zone:net/node.point, the point always written.
std::string FullAddressText(const FtnAddress& a);

// The own address that names this system to mail of `zone`, in Via lines,
// bounces and notices: the main address (slot 1) when it is of that zone,
// else the highest-numbered slot of that zone; its text as stored. A
// slot's zone is its text before its first ":" (a slot without ":" has
// none); a slot not in use (0:0/0.0) is never chosen. nullopt when no
// slot is of that zone.
std::optional<std::string> OwnAddressForZone(const OwnAddresses& addresses,
                                             int zone);

// OriginAddress from a full address text.
void SetOriginAddress(OriginAddress& origin, std::string_view text);
// The own address OwnAddressForZone chooses for `zone` becomes the origin;
// unchanged when there is none.
void SelectOriginForZone(OriginAddress& origin, const OwnAddresses& addresses,
                         int16_t zone);
// True iff zone:net/node of `node_text` followed by "." and `point_text` as
// given equals one of the 20 slots exactly (slots not in use take part).
bool IsOwnAddress(const OwnAddresses& addresses, std::string_view node_text,
                  std::string_view point_text);
// IsOwnAddress with the point text "0".
bool IsOwnNode(const OwnAddresses& addresses, std::string_view node_text);
// The zone of a slot text: the text before its first ":" as a number, 0
// when it is not one.
int ZoneOfText(std::string_view text);

}  // namespace postlark

#endif  // POSTLARK_MSGBASE_ADDRESS_H_
