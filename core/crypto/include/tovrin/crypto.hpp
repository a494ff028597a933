// Thin layer over libsodium: Ed25519 keys, SHA-256 and OS randomness.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace tovrin::crypto {

using Seed = std::array<std::uint8_t, 32>;
using PublicKeyBytes = std::array<std::uint8_t, 32>;
using SignatureBytes = std::array<std::uint8_t, 64>;
using Digest = std::array<std::uint8_t, 32>;

// The name of the keys' algorithm, as key files and key texts spell it.
inline constexpr std::string_view kAlgorithm = "ed25519";

// Ed25519 library texts that reach users inside messages.
inline constexpr std::string_view kSignatureError = "signature error";
inline constexpr std::string_view kCannotDecompress = "Cannot decompress Edwards point";
inline constexpr std::string_view kMismatchedKeypair = "Mismatched Keypair detected";
// "signature error: <reason>".
std::string key_error_text(std::string_view reason);

class VerifyingKey;

// An Ed25519 signing key. The secret is wiped when the key (or any copy) is
// destroyed; never copy the seed out into memory that is not wiped.
class SigningKey {
 public:
  static SigningKey from_seed(std::span<const std::uint8_t, 32> seed);
  // A fresh key from the operating system's random source.
  static SigningKey generate();

  SigningKey(const SigningKey&) = default;
  SigningKey& operator=(const SigningKey&) = default;
  ~SigningKey();

  // The 32-byte seed; callers must wipe what they copy it into.
  std::span<const std::uint8_t, 32> seed() const;
  const PublicKeyBytes& public_key() const { return public_; }
  VerifyingKey verifying_key() const;
  SignatureBytes sign(std::span<const std::uint8_t> message) const;

 private:
  SigningKey() = default;
  std::array<std::uint8_t, 64> secret_{};  // seed followed by public key
  PublicKeyBytes public_{};
};

// An Ed25519 public key known to decompress to a curve point. Small-order
// points and non-canonical encodings are accepted, as the standard
// (non-strict) decoding does.
class VerifyingKey {
 public:
  // Error: kCannotDecompress when no x exists for the encoded y.
  static std::expected<VerifyingKey, std::string> from_bytes(
      std::span<const std::uint8_t, 32> bytes);
  // The bytes without the point check, which costs a quarter of a
  // verification, for a caller about to verify: verify() is false for bytes
  // that are no point, and a signature that verifies proves they are one.
  // DANGER: such a caller must ask is_point() after every failed
  // verification, before it reports anything, or a key that from_bytes
  // refuses would pass for a key with a wrong signature.
  static VerifyingKey from_bytes_unchecked(std::span<const std::uint8_t, 32> bytes);
  // The check that from_bytes makes.
  bool is_point() const;

  const PublicKeyBytes& bytes() const { return bytes_; }
  bool verify(std::span<const std::uint8_t> message,
              std::span<const std::uint8_t, 64> signature) const;
  friend bool operator==(const VerifyingKey&, const VerifyingKey&) = default;

 private:
  friend class SigningKey;
  VerifyingKey() = default;
  PublicKeyBytes bytes_{};
};

Digest sha256(std::span<const std::uint8_t> data);
inline Digest sha256(std::string_view text) {
  return sha256(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}
// "sha256:" followed by the lowercase hex digest of `text`'s bytes.
std::string sha256_text(std::string_view text);

// Fills `out` from the operating system's random source; aborts the call with
// an internal failure (exception) if the source is unavailable.
void random_bytes(std::span<std::uint8_t> out);

}  // namespace tovrin::crypto
