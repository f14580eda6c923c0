/*
 * Computes CRC-32C eight bytes at a time, then the remaining zero to seven singly. Crc32c takes
 * the SSE4.2 instruction where the processor has it, otherwise tables built at compile time. Both
 * paths must give equal results, as the host decides which runs.
 */
#include "support/crc32c.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace postlark {
namespace {

constexpr uint32_t kPolynomial = 0x82F63B78u;  // reflected

// Eight tables: eight bytes are taken at a time.
using Tables = std::array<std::array<uint32_t, 256>, 8>;

constexpr Tables MakeTables() {
  Tables t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = c & 1 ? (c >> 1) ^ kPolynomial : c >> 1;
    t[0][i] = c;
  }
  // t[k][i] is byte i followed by k zero bytes, so t[0] must be complete first.
  for (int k = 1; k < 8; ++k)
    for (int i = 0; i < 256; ++i)
      t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  return t;
}

constexpr Tables kTables = MakeTables();

uint32_t ByTables(uint32_t crc, const char* p, size_t n) {
  // Undoes the previous call's final inversion, so pieces chain; empty data returns crc unchanged.
  uint32_t c = ~crc;
  while (n >= 8) {
    uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + 4, 4);
    a ^= c;
    // The first byte has seven after it, hence table 7; the last takes table 0. This relies on
    // little-endian loads.
    c = kTables[7][a & 0xFF] ^ kTables[6][(a >> 8) & 0xFF] ^
        kTables[5][(a >> 16) & 0xFF] ^ kTables[4][a >> 24] ^
        kTables[3][b & 0xFF] ^ kTables[2][(b >> 8) & 0xFF] ^
        kTables[1][(b >> 16) & 0xFF] ^ kTables[0][b >> 24];
    p += 8;
    n -= 8;
  }
  while (n--) c = (c >> 8) ^ kTables[0][(c ^ static_cast<uint8_t>(*p++)) & 0xFF];
  return ~c;
}

#if defined(__x86_64__)
// Compiled for SSE4.2 whatever the build's baseline, so call it only after HasInstruction returns
// true.
__attribute__((target("sse4.2"))) uint32_t ByInstruction(uint32_t crc,
                                                         const char* p,
                                                         size_t n) {
  uint64_t c = ~crc;
  while (n >= 8) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    c = _mm_crc32_u64(c, v);
    p += 8;
    n -= 8;
  }
  // The instruction leaves the upper 32 bits zero, so narrowing loses nothing.
  uint32_t c32 = static_cast<uint32_t>(c);
  while (n--) c32 = _mm_crc32_u8(c32, static_cast<uint8_t>(*p++));
  return ~c32;
}

bool HasInstruction() {
  static const bool has = [] {
    __builtin_cpu_init();  // may run before the library's own constructor
    return __builtin_cpu_supports("sse4.2") != 0;
  }();
  return has;
}
#endif

}  // namespace

uint32_t Crc32c(uint32_t crc, std::string_view data) {
#if defined(__x86_64__)
  if (HasInstruction()) return ByInstruction(crc, data.data(), data.size());
#endif
  return ByTables(crc, data.data(), data.size());
}

}  // namespace postlark
