/*
 * Checks hex encoding of empty input and of bytes that exercise both halves of each byte, from
 * 0x00 to 0xff.
 */
#include "tovrin/hex.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tovrin::hex {
namespace {

TEST(HexTest, WritesLowercaseHighHalfFirst) {
  EXPECT_EQ(encode({}), "");
  EXPECT_EQ(encode(std::vector<std::uint8_t>{0x00, 0x0f, 0xa0, 0xff, 0x5c}), "000fa0ff5c");
}

}  // namespace
}  // namespace tovrin::hex
