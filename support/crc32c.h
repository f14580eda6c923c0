// CRC-32C (Castagnoli), the checksum the system's own journal keeps of
// what it writes, so that a later run can tell whether those bytes reached
// the disk. Fast enough to run over every byte a run writes: the host's
// instruction for it where there is one, a table otherwise.
#ifndef POSTLARK_SUPPORT_CRC32C_H_
#define POSTLARK_SUPPORT_CRC32C_H_

#include <cstdint>
#include <string_view>

namespace postlark {

// The CRC-32C of `data` following `crc`, the CRC of the bytes before it (0
// for none): Crc32c(Crc32c(0, a), b) == Crc32c(0, a + b).
uint32_t Crc32c(uint32_t crc, std::string_view data);

}  // namespace postlark

#endif  // POSTLARK_SUPPORT_CRC32C_H_
