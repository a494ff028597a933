// The one reader of key and signature texts: which fault it finds first.
#include "tovrin/key_text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tovrin/base64.hpp"

namespace tovrin::crypto {
namespace {

// Encodes `n` bytes all equal to `fill`, giving well-formed base64 of a chosen length, such as 31,
// 32 or 65 bytes, to reach the length check.
std::string b64(std::size_t n, std::uint8_t fill = 1) {
  return base64::encode(std::vector<std::uint8_t>(n, fill));
}

// y = 2 has no x on the curve.
std::string not_a_point() {
  // Thirty-two zero bytes with the first set to 2: the right length for a key, so only the point
  // check can refuse it.
  std::vector<std::uint8_t> bytes(32);
  bytes[0] = 2;
  return base64::encode(bytes);
}

TEST(KeyTextTest, PublicKeyFaultsInOrder) {
  const auto good = SigningKey::from_seed(Seed{}).public_key();
  struct Case {
    std::string text;
    KeyTextForm form;
    std::optional<KeyTextFault> fault;  // none: the key reads
    std::string detail;
  };
  // The order of checks is prefix, then base64, then length, then point, and the first failing
  // check wins. The case "ed25519:!" plus a bad point reports base64 at offset 0 because '!' is
  // met first. The bare "ed25519:..." case reports offset 7, the index just past the seven
  // characters "ed25519". The text "ed25519:" alone decodes to zero bytes and fails on length.
  const Case cases[] = {
      {"ed25519:" + base64::encode(good), KeyTextForm::prefixed, std::nullopt, ""},
      {base64::encode(good), KeyTextForm::bare, std::nullopt, ""},
      {base64::encode(good), KeyTextForm::prefixed, KeyTextFault::missing_prefix, ""},
      {"ED25519:" + base64::encode(good), KeyTextForm::prefixed, KeyTextFault::missing_prefix, ""},
      // The prefix is not skipped in a bare text: its colon is no base64.
      {"ed25519:" + base64::encode(good), KeyTextForm::bare, KeyTextFault::base64,
       "Invalid symbol 58, offset 7."},
      {"ed25519:!" + not_a_point(), KeyTextForm::prefixed, KeyTextFault::base64,
       "Invalid symbol 33, offset 0."},
      {"ed25519:" + b64(31), KeyTextForm::prefixed, KeyTextFault::length, ""},
      {"ed25519:", KeyTextForm::prefixed, KeyTextFault::length, ""},
      {not_a_point(), KeyTextForm::bare, KeyTextFault::point,
       "signature error: Cannot decompress Edwards point"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto key = decode_public_key(c.text, c.form);
    // Decoded on every case, including good ones, so both readers see the same text.
    auto unchecked = decode_public_key_unchecked(c.text, c.form);
    if (!c.fault) {
      ASSERT_TRUE(key);
      EXPECT_EQ(key->bytes(), good);
      continue;
    }
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().fault, *c.fault);
    EXPECT_EQ(key.error().detail, c.detail);
    // Without the point check everything else fails alike.
    if (c.fault == KeyTextFault::point) {
      ASSERT_TRUE(unchecked);
      EXPECT_FALSE(unchecked->is_point());
    } else {
      ASSERT_FALSE(unchecked);
      EXPECT_EQ(unchecked.error().fault, *c.fault);
    }
  }
}

// decode_signature takes no form argument, so every case needs the prefix.
TEST(KeyTextTest, SignatureIsPrefixedAnd64Bytes) {
  SignatureBytes sevens;
  sevens.fill(7);
  EXPECT_EQ(*decode_signature("ed25519:" + b64(64, 7)), sevens);
  const std::pair<std::string, KeyTextFault> bad[] = {
      {b64(64), KeyTextFault::missing_prefix},
      {"ed25519:" + b64(64).substr(1), KeyTextFault::base64},
      {"ed25519:" + b64(32), KeyTextFault::length},
      {"ed25519:" + b64(65), KeyTextFault::length},
  };
  for (const auto& [text, fault] : bad) {
    SCOPED_TRACE(text);
    auto sig = decode_signature(text);
    ASSERT_FALSE(sig);
    EXPECT_EQ(sig.error().fault, fault);
  }
}

}  // namespace
}  // namespace tovrin::crypto
