#include "support/crc32c.h"

#include <gtest/gtest.h>

#include <string>

namespace postlark {
namespace {

// The check value of the standard, and the same over pieces of any size:
// the journal checksums what a batch writes piece by piece.
TEST(Crc32c, CheckValueAndPieces) {
  EXPECT_EQ(Crc32c(0, "123456789"), 0xE3069283u);
  EXPECT_EQ(Crc32c(0, ""), 0u);
  std::string data(1000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  const uint32_t whole = Crc32c(0, data);
  for (size_t cut : {0u, 1u, 7u, 8u, 9u, 500u, 999u}) {
    uint32_t crc = Crc32c(0, std::string_view(data).substr(0, cut));
    EXPECT_EQ(Crc32c(crc, std::string_view(data).substr(cut)), whole) << cut;
  }
}

}  // namespace
}  // namespace postlark
