#include "tovrin/secret.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace tovrin::secret {
namespace {

TEST(WipeTest, ZeroesEveryByte) {
  std::array<std::uint8_t, 17> buf;
  buf.fill(0xa5);
  wipe(buf);
  EXPECT_EQ(buf, (std::array<std::uint8_t, 17>{}));
  wipe(std::span<std::uint8_t>());  // empty input is allowed
}

TEST(WipeTest, ZeroesTextKeepingItsLength) {
  std::string text = "passphrase";
  wipe(text);
  EXPECT_EQ(text, std::string(10, '\0'));
  std::string empty;
  wipe(empty);
  EXPECT_TRUE(empty.empty());
}

}  // namespace
}  // namespace tovrin::secret
