// Field-by-field encoding of the byte layouts: little-endian words and
// counted strings (a length byte followed by `capacity` character bytes).
#ifndef POSTLARK_SUPPORT_BYTES_H_
#define POSTLARK_SUPPORT_BYTES_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace postlark {

inline void PutU16Le(std::string& buf, size_t at, uint16_t v) {
  buf[at] = static_cast<char>(v & 0xFF);
  buf[at + 1] = static_cast<char>(v >> 8);
}
inline void AppendU16Le(std::string& buf, uint16_t v) {
  buf += static_cast<char>(v & 0xFF);
  buf += static_cast<char>(v >> 8);
}
inline uint16_t GetU16Le(std::string_view buf, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(buf[at]) |
                               static_cast<uint8_t>(buf[at + 1]) << 8);
}
// Stores `text` cut to `capacity` at `at`: length byte, then the characters;
// the bytes after them are left as they are.
inline void PutCounted(std::string& buf, size_t at, std::string_view text,
                       size_t capacity) {
  if (text.size() > capacity) text = text.substr(0, capacity);
  buf[at] = static_cast<char>(text.size());
  buf.replace(at + 1, text.size(), text);
}
// The text of the counted string at `at`; a length byte above `capacity`
// reads as `capacity`.
inline std::string GetCounted(std::string_view buf, size_t at,
                              size_t capacity) {
  size_t len = static_cast<uint8_t>(buf[at]);
  if (len > capacity) len = capacity;
  return std::string(buf.substr(at + 1, len));
}

}  // namespace postlark

#endif  // POSTLARK_SUPPORT_BYTES_H_
