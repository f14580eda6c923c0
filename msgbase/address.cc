/*
 * Cuts address texts into zone, net, node and point, reduces these to 16-bit numbers and writes
 * them out in several text forms. Split does the cutting for both parsers and for route patterns,
 * and no text is refused. The lookups among the system's own addresses compare text with the
 * stored slots, so they depend on how a slot is written and not only on its numbers.
 */
#include "msgbase/address.h"

#include <charconv>

#include "support/text.h"

namespace postlark {
namespace {

uint16_t Part(std::string_view text) {
  return static_cast<uint16_t>(NumberOr0(text) & 0xFFFF);
}

// The parts of an address text split at the first ":", "/" and ".". A part
// whose separator is missing is empty. `has_dot` tells whether a "." was
// found after the "/".
struct Parts {
  std::string_view zone, net, node, point;
  bool has_dot = false;
};

Parts Split(std::string_view t) {
  Parts p;
  size_t colon = t.find(':');
  size_t slash = t.find('/');
  size_t dot = t.find('.');
  size_t net_start = colon == std::string_view::npos ? 0 : colon + 1;
  if (colon != std::string_view::npos) p.zone = t.substr(0, colon);
  if (slash == std::string_view::npos) {
    // No "/": the text after the colon is the net; no node.
    size_t end = dot == std::string_view::npos || dot < net_start ? t.size()
                                                                   : dot;
    // Without a colon there is no net either: "250" leaves all parts empty and reads as 0:0/0.
    if (colon != std::string_view::npos)
      p.net = t.substr(net_start, end - net_start);
    if (dot != std::string_view::npos) {
      p.has_dot = true;
      p.point = t.substr(dot + 1);
    }
    return p;
  }
  // A slash before the first colon leaves the net empty: in "2/5:1" the slash is at 1 and
  // net_start is 4, and the unsigned difference would wrap round.
  if (slash >= net_start) p.net = t.substr(net_start, slash - net_start);
  size_t node_start = slash + 1;
  // Searched again from the node, because the first dot may stand before the slash, as in
  // "2:25.0/7.1".
  size_t node_dot = t.find('.', node_start);
  if (node_dot == std::string_view::npos) {
    p.node = t.substr(node_start);
  } else {
    p.node = t.substr(node_start, node_dot - node_start);
    p.point = t.substr(node_dot + 1);
    p.has_dot = true;
  }
  return p;
}

std::string PatternPart(std::string_view part) {
  if (part == "*") return "*";
  return NumberText(Part(part));
}

}  // namespace

FtnAddress ParseNodeAddress(std::string_view text) {
  Parts p = Split(text);
  return {Part(p.zone), Part(p.net), Part(p.node), 0};
}

FtnAddress ParseFullAddress(std::string_view text) {
  Parts p = Split(text);
  return {Part(p.zone), Part(p.net), Part(p.node), Part(p.point)};
}

std::string NormaliseAddress(std::string_view text) {
  return FullAddressText(ParseFullAddress(text));
}

void NormaliseOwnAddresses(OwnAddresses& addresses) {
  for (auto& a : addresses) {
    a = NormaliseAddress(a);
    if (a.size() > 30) a.resize(30);
  }
}

std::string NormaliseRoutePattern(std::string_view text) {
  Parts p = Split(text);
  std::string point = p.has_dot ? PatternPart(p.point) : "0";
  if (point == "0") point = "*";
  return PatternPart(p.zone) + ":" + PatternPart(p.net) + "/" +
         PatternPart(p.node) + "." + point;
}

std::string FormatAddress(const FtnAddress& a) {
  std::string s = NumberText(a.zone) + ":" + NumberText(a.net) + "/" +
                  NumberText(a.node);
  if (a.point != 0) s += "." + NumberText(a.point);
  return s;
}

namespace {

// "zone:net/node." of `a` into `out`, which holds at least 24 bytes; its
// length.
size_t NodePrefix(const FtnAddress& a, char* out) {
  // Three numbers up to 65535 and three separators take at most 18 characters, so the 24 bytes
  // suffice.
  char* p = out;
  char* end = out + 24;
  p = std::to_chars(p, end, a.zone).ptr;
  *p++ = ':';
  p = std::to_chars(p, end, a.net).ptr;
  *p++ = '/';
  p = std::to_chars(p, end, a.node).ptr;
  *p++ = '.';
  return static_cast<size_t>(p - out);
}

}  // namespace

std::string FullAddressText(const FtnAddress& a) {
  char text[32];
  size_t n = NodePrefix(a, text);
  n = static_cast<size_t>(
      std::to_chars(text + n, text + sizeof text, a.point).ptr - text);
  return std::string(text, n);
}

void SetOriginAddress(OriginAddress& origin, std::string_view text) {
  origin.address = ParseFullAddress(text);
  // The text is the display form, so "2:250/7.0" is kept as "2:250/7".
  origin.text = FormatAddress(origin.address);
}

std::optional<std::string> OwnAddressForZone(const OwnAddresses& addresses,
                                             int zone) {
  const std::string want = NumberText(zone);
  auto of_zone = [&](const std::string& slot) {
    // A slot without ":" names no zone (ZoneOfText reads it as 0).
    size_t colon = slot.find(':');
    // The comparison covers the whole text before the colon: zone 2 matches "2:250/7.0" but
    // neither "20:1/1.0" nor "02:250/7.0". The second condition matters for zone 0, which slots of
    // 0:0/0.0 would otherwise match.
    return colon != std::string::npos && slot.compare(0, colon, want) == 0 &&
           ParseFullAddress(slot) != FtnAddress{};
  };
  // The main address first: a point or second node of the main zone is
  // no name for the system itself.
  if (of_zone(addresses[0])) return addresses[0];
  // k is tested before it is lowered, so the body sees 19 down to 1; index 0 has had its turn
  // above.
  for (size_t k = addresses.size(); k-- > 1;)
    if (of_zone(addresses[k])) return addresses[k];
  return std::nullopt;
}

void SelectOriginForZone(OriginAddress& origin, const OwnAddresses& addresses,
                         int16_t zone) {
  if (auto own = OwnAddressForZone(addresses, zone))
    SetOriginAddress(origin, *own);
}

bool IsOwnAddress(const OwnAddresses& addresses, std::string_view node_text,
                  std::string_view point_text) {
  // "zone:net/node." of the node, then the point text as it stands.
  char prefix[24];
  std::string_view head(prefix,
                        NodePrefix(ParseNodeAddress(node_text), prefix));
  // With the length equal to the sum, prefix and ending cover the slot without gap or overlap:
  // "2:250/7." and "0" match "2:250/7.0", but not a slot stored as "2:250/7".
  for (const std::string& slot : addresses)
    if (slot.size() == head.size() + point_text.size() &&
        slot.starts_with(head) && slot.ends_with(point_text))
      return true;
  return false;
}

bool IsOwnNode(const OwnAddresses& addresses, std::string_view node_text) {
  // A slot that holds only a point of the node, such as "2:250/7.1", does not make 2:250/7 an own
  // node.
  return IsOwnAddress(addresses, node_text, "0");
}

int ZoneOfText(std::string_view text) {
  size_t colon = text.find(':');
  if (colon == std::string_view::npos) return 0;
  // Unlike Part, this does not reduce the number to its low 16 bits.
  auto v = ReadNumber(text.substr(0, colon));
  return v ? static_cast<int>(*v) : 0;
}

}  // namespace postlark
