// XChaCha20-Poly1305: the published test vector, and what open() refuses.
#include "tovrin/aead.hpp"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tovrin/hex.hpp"

namespace tovrin::crypto::aead {
namespace {

// Views the text's bytes without copying. The view is valid only while the text lives, which the
// constant string_views here guarantee.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// N consecutive byte values starting at from, wrapping past 0xFF. For example, counting<3>(0x80)
// is 80 81 82.
template <std::size_t N>
std::array<std::uint8_t, N> counting(std::uint8_t from) {
  std::array<std::uint8_t, N> out;
  for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<std::uint8_t>(from + i);
  return out;
}

// draft-irtf-cfrg-xchacha, appendix A.3.1.
constexpr std::string_view kPlain =
    "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, "
    "sunscreen would be it.";
constexpr std::array<std::uint8_t, 12> kAad = {0x50, 0x51, 0x52, 0x53, 0xc0, 0xc1,
                                               0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7};
// The key runs 0x80 to 0x9F and the nonce 0x40 to 0x57.
const auto kKey = counting<32>(0x80);
const auto kNonce = counting<24>(0x40);
// Expected seal() output: ciphertext as long as kPlain, followed by the 16-byte tag (32 hex
// digits).
constexpr std::string_view kSealedHex =
    "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb731c7f1b0b4aa6440bf3a82f4eda"
    "7e39ae64c6708c54c216cb96b72e1213b4522f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b23835"
    "65d3fff921f9664c97637da9768812f615c68b13b52e"
    "c0875924c1c7987947deafd8780acf49";  // the tag

TEST(AeadTest, PublishedVector) {
  // Sealing is deterministic for a fixed key, nonce and aad, so the hex is compared exactly, and
  // opening must return the original text.
  const auto sealed = seal(bytes_of(kPlain), kAad, kNonce, kKey);
  EXPECT_EQ(hex::encode(sealed), kSealedHex);
  auto plain = open(sealed, kAad, kNonce, kKey);
  ASSERT_TRUE(plain);
  EXPECT_EQ(std::string(plain->get().begin(), plain->get().end()), kPlain);
}

TEST(AeadTest, OpenRefusesAnythingAltered) {
  const auto sealed = seal(bytes_of(kPlain), kAad, kNonce, kKey);
  auto other_key = kKey;
  other_key[0] ^= 1;
  auto other_nonce = kNonce;
  other_nonce[23] ^= 1;
  auto other_aad = kAad;
  other_aad[0] ^= 1;
  // A copy of sealed with bit 0 of one byte flipped, leaving sealed intact for the other cases.
  auto flipped = [&](std::size_t at) {
    auto copy = sealed;
    copy[at] ^= 1;
    return copy;
  };
  struct Case {
    const char* what;
    std::function<bool()> opens;
  };
  // Each case alters one input, and every alteration must make open fail. Index 0 lies in the
  // ciphertext, and the last index lies in the tag.
  const Case cases[] = {
      {"key", [&] { return open(sealed, kAad, kNonce, other_key).has_value(); }},
      {"nonce", [&] { return open(sealed, kAad, other_nonce, kKey).has_value(); }},
      {"aad", [&] { return open(sealed, other_aad, kNonce, kKey).has_value(); }},
      {"no aad", [&] { return open(sealed, {}, kNonce, kKey).has_value(); }},
      {"ciphertext", [&] { return open(flipped(0), kAad, kNonce, kKey).has_value(); }},
      {"tag", [&] { return open(flipped(sealed.size() - 1), kAad, kNonce, kKey).has_value(); }},
      {"shorter than the tag",
       [&] {
         // 15 bytes, refused by open's length check before libsodium is called.
         return open(std::span(sealed).first(kTagBytes - 1), kAad, kNonce, kKey).has_value();
       }},
      {"empty", [&] { return open({}, kAad, kNonce, kKey).has_value(); }},
  };
  // SCOPED_TRACE labels any failure with the case's name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(c.opens());
  }
}

TEST(AeadTest, EmptyPlaintextIsTheTagAlone) {
  // An empty plaintext still authenticates the aad. The output is exactly the tag, and open
  // returns a present but empty vector.
  const auto sealed = seal({}, kAad, kNonce, kKey);
  EXPECT_EQ(sealed.size(), kTagBytes);
  auto plain = open(sealed, kAad, kNonce, kKey);
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->get().empty());
}

}  // namespace
}  // namespace tovrin::crypto::aead
