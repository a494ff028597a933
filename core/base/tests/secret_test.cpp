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

// Moving hands the value on and leaves no copy of it behind; a short text
// is the case a plain move would miss.
TEST(SecretTest, MovingWipesTheSource) {
  Secret<std::array<std::uint8_t, 32>> a;
  a.get().fill(0xAB);
  Secret<std::array<std::uint8_t, 32>> b(std::move(a));
  EXPECT_EQ(b.get()[31], 0xAB);
  EXPECT_EQ(a.get(), (std::array<std::uint8_t, 32>{}));

  for (const std::string& text : {std::string("pw"), std::string(100, 'p')}) {
    Secret<std::string> s(text);
    Secret<std::string> t;
    t = std::move(s);
    EXPECT_EQ(t.get(), text);
    EXPECT_EQ(s.get(), std::string(text.size(), '\0'));
  }
}

}  // namespace
}  // namespace tovrin::secret
