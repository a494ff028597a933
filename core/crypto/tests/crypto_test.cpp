/*
 * Tests the Ed25519, SHA-256 and randomness wrappers against published vectors and against
 * properties of point decoding. from_hex and array_from_hex turn vector strings into bytes.
 * encode_point and p_plus build chosen y-coordinate encodings, so decoding can be compared bit by
 * bit with the kHasX table. The unchecked-key test confirms that asking is_point after a failed
 * verify reports what from_bytes would have.
 */
#include "tovrin/crypto.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tovrin/hex.hpp"

namespace tovrin::crypto {
namespace {

// Reads two hex digits per byte, so an empty text gives no bytes and a trailing odd digit is
// ignored. std::stoi throws when a pair does not start with a hex digit.
std::vector<std::uint8_t> from_hex(std::string_view text) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(
        static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// A wrong byte count records a test failure, but an array is still returned, zero-padded or
// truncated to N, so the test keeps running.
template <std::size_t N>
std::array<std::uint8_t, N> array_from_hex(std::string_view text) {
  const auto bytes = from_hex(text);
  EXPECT_EQ(bytes.size(), N);
  std::array<std::uint8_t, N> out{};
  std::copy_n(bytes.begin(), std::min(N, bytes.size()), out.begin());
  return out;
}

// One RFC 8032 case as hex strings; the message may be empty.
struct Ed25519Vector {
  const char* seed;
  const char* public_key;
  const char* message;
  const char* signature;
};

// RFC 8032 section 7.1, TEST 1 to TEST 3.
constexpr Ed25519Vector kVectors[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
     "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
     "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac"
     "18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
};

TEST(Ed25519Test, PublishedVectorsSignAndVerifyByteExact) {
  for (const auto& v : kVectors) {
    SCOPED_TRACE(v.public_key);
    const auto seed = array_from_hex<32>(v.seed);
    const auto message = from_hex(v.message);
    const SigningKey key = SigningKey::from_seed(seed);
    EXPECT_EQ(hex::encode(key.public_key()), v.public_key);
    // seed() returns exactly the 32 bytes the key was built from, the first half of secret_.
    EXPECT_EQ(hex::encode(key.seed()), v.seed);
    const SignatureBytes sig = key.sign(message);
    EXPECT_EQ(hex::encode(sig), v.signature);

    auto vk = VerifyingKey::from_bytes(array_from_hex<32>(v.public_key));
    ASSERT_TRUE(vk.has_value());
    // The checked decode of the published public key must equal the key derived from the seed.
    EXPECT_EQ(*vk, key.verifying_key());
    EXPECT_TRUE(vk->verify(message, sig));

    // Bit 0 is the low bit of byte 0; 255 and 511 are bit 7 of bytes 31 and 63, the top bit of
    // each signature half. Each single flip must break verification.
    for (std::size_t bit : {0u, 255u, 511u}) {
      SignatureBytes bad = sig;
      bad[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
      EXPECT_FALSE(vk->verify(message, bad)) << "signature bit " << bit;
    }
    // Appending a zero byte makes a different message, which the same signature must not verify.
    std::vector<std::uint8_t> other = message;
    other.push_back(0);
    EXPECT_FALSE(vk->verify(other, sig));
  }
}

TEST(Ed25519Test, VerifiesOnlyWithTheSigningKeysOwnPublicKey) {
  // Two keys from the random source are expected to differ; equal ones would be vanishingly
  // unlikely.
  const SigningKey a = SigningKey::generate();
  const SigningKey b = SigningKey::generate();
  EXPECT_NE(a.public_key(), b.public_key());
  const std::vector<std::uint8_t> message = {'h', 'i'};
  const SignatureBytes sig = a.sign(message);
  EXPECT_TRUE(a.verifying_key().verify(message, sig));
  EXPECT_FALSE(b.verifying_key().verify(message, sig));
  // A copy is a full key: it survives the original's destruction and wiping.
  std::optional<SigningKey> original = SigningKey::from_seed(a.seed());
  const SigningKey copy = *original;
  // Destroying the original wipes its own secret_. The copy holds a separate array and, since
  // Ed25519 signing is deterministic, it produces the same signature as a.
  original.reset();
  EXPECT_EQ(copy.sign(message), sig);
}

// 32-byte encoding of y + sign bit; y given as little-endian 64-bit limbs.
PublicKeyBytes encode_point(std::array<std::uint64_t, 4> y, bool sign) {
  // Byte i takes byte i % 8 of limb i / 8. For example, y = 1 gives 01 followed by 31 zero bytes.
  // The top bit of byte 31 carries the sign of x.
  PublicKeyBytes out{};
  for (std::size_t i = 0; i < 32; ++i)
    out[i] = static_cast<std::uint8_t>(y[i / 8] >> (8 * (i % 8)));
  if (sign) out[31] |= 0x80;
  return out;
}

// p = 2^255 - 19 as limbs, plus a small k.
std::array<std::uint64_t, 4> p_plus(std::uint64_t k) {
  // Limb 0 is 2^64 - 19 + k, so k up to 18 never carries. The top limb leaves bit 255 clear,
  // making p + 18 equal to 2^255 - 1.
  return {0xffffffffffffffedull + k, ~0ull, ~0ull, 0x7fffffffffffffffull};
}

// Whether an x exists for y = 0, 1, ..., 63: bit y of this text, computed
// independently with Euler's criterion on (y^2 - 1) / (d y^2 + 1) mod p.
constexpr std::string_view kHasX =
    "1101111001100011101101011111111011010101101110001001101111101111";

TEST(Ed25519Test, PublicKeyDecodingIsStandardDecompression) {
  // Every small y is tried with both sign bits, and the test expects the sign bit never to change
  // the outcome.
  for (std::uint64_t y = 0; y < kHasX.size(); ++y) {
    for (bool sign : {false, true}) {
      auto key = VerifyingKey::from_bytes(encode_point({y, 0, 0, 0}, sign));
      EXPECT_EQ(key.has_value(), kHasX[y] == '1') << "y=" << y << " sign=" << sign;
      // The error is kCannotDecompress alone, without the "signature error: " prefix that
      // key_error_text adds.
      if (!key) EXPECT_EQ(key.error(), "Cannot decompress Edwards point");
    }
  }
  // Non-canonical y = p + k (up to 2^255 - 1) decodes as y = k does.
  for (std::uint64_t k = 0; k <= 18; ++k) {
    auto key = VerifyingKey::from_bytes(encode_point(p_plus(k), false));
    EXPECT_EQ(key.has_value(), kHasX[k] == '1') << "y=p+" << k;
    if (key) EXPECT_EQ(key->bytes(), encode_point(p_plus(k), false)) << "bytes kept unchanged";
  }
}

// A key taken without its point check: is_point() is the check that
// from_bytes makes, and no signature verifies under bytes that are no point,
// so a caller that checks the point only after a failed verification reports
// exactly what from_bytes would have.
TEST(Ed25519Test, UncheckedKeyVerifiesOnlyAsAPoint) {
  // Seed{7} is the byte 7 followed by 31 zero bytes.
  const SigningKey signer = SigningKey::from_seed(Seed{7});
  const std::string_view message = "payload";
  const auto sig =
      signer.sign(std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()));
  const auto verifies = [&](const VerifyingKey& key) {
    return key.verify(
        std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()), sig);
  };
  // The signer's own public key verifies and passes is_point even when taken unchecked.
  EXPECT_TRUE(verifies(VerifyingKey::from_bytes_unchecked(signer.public_key())));
  EXPECT_TRUE(VerifyingKey::from_bytes_unchecked(signer.public_key()).is_point());
  // For each small y, is_point must agree with from_bytes. None of these keys, whether a point or
  // not, may verify the signer's signature.
  for (std::uint64_t y = 0; y < kHasX.size(); ++y) {
    const auto bytes = encode_point({y, 0, 0, 0}, false);
    const VerifyingKey key = VerifyingKey::from_bytes_unchecked(bytes);
    EXPECT_EQ(key.is_point(), VerifyingKey::from_bytes(bytes).has_value()) << "y=" << y;
    EXPECT_FALSE(verifies(key)) << "y=" << y;
  }
}

TEST(Ed25519Test, AcceptsNamedSmallOrderAndNonCanonicalEncodings) {
  const char* accepted[] = {
      "0100000000000000000000000000000000000000000000000000000000000000",  // identity
      "0100000000000000000000000000000000000000000000000000000000000080",  // identity, x = -0
      "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // order 2, y = -1
      "0000000000000000000000000000000000000000000000000000000000000000",  // order 4, y = 0
      "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // y = p
      "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // y = p + 1
  };
  for (const char* text : accepted) {
    EXPECT_TRUE(VerifyingKey::from_bytes(array_from_hex<32>(text)).has_value()) << text;
  }
  const char* refused[] = {
      "0200000000000000000000000000000000000000000000000000000000000000",  // y = 2
      "efffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // y = p + 2
  };
  // y = 2 and y = p + 2 are refused alike, since kHasX[2] is '0' and the non-canonical form
  // decodes as its reduced value.
  for (const char* text : refused) {
    EXPECT_FALSE(VerifyingKey::from_bytes(array_from_hex<32>(text)).has_value()) << text;
  }
}

TEST(Ed25519Test, KeyErrorTextCarriesTheReason) {
  // key_error_text joins kSignatureError and the reason with ": ".
  EXPECT_EQ(key_error_text(kCannotDecompress), "signature error: Cannot decompress Edwards point");
  EXPECT_EQ(key_error_text(kMismatchedKeypair), "signature error: Mismatched Keypair detected");
}

TEST(Sha256Test, MatchesPublishedDigests) {
  // Digests of "abc", of the empty string, and of a 56-byte message whose padding spills into a
  // second block.
  EXPECT_EQ(hex::encode(sha256(std::string_view("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex::encode(sha256(std::string_view(""))),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex::encode(sha256(
                std::string_view("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"))),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // sha256_text is "sha256:" followed by the lowercase hex of the same digest.
  EXPECT_EQ(sha256_text("abc"),
            "sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(RandomTest, FillsFreshBytesEachCall) {
  std::array<std::uint8_t, 32> a{}, b{};
  random_bytes(a);
  random_bytes(b);
  // Two equal 32-byte draws, or an all-zero draw, would be vanishingly unlikely, so these checks
  // expect fresh output each call.
  EXPECT_NE(a, b);
  EXPECT_NE(a, (std::array<std::uint8_t, 32>{}));
  // random_bytes returns before touching libsodium when the span is empty.
  random_bytes(std::span<std::uint8_t>());  // empty output is allowed
}

}  // namespace
}  // namespace tovrin::crypto
