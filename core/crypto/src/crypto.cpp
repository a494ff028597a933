#include "tovrin/crypto.hpp"

#include <sodium.h>

#include <stdexcept>

#include "sodium_init.hpp"
#include "tovrin/hex.hpp"
#include "tovrin/secret.hpp"

namespace tovrin::crypto {

namespace detail {

// The static initialiser makes the one sodium_init call thread-safe.
void ensure_sodium() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw std::runtime_error("libsodium could not be initialised");
}

}  // namespace detail

using detail::ensure_sodium;

std::string key_error_text(std::string_view reason) {
  std::string text(kSignatureError);
  text += ": ";
  text += reason;
  return text;
}

SigningKey SigningKey::from_seed(std::span<const std::uint8_t, 32> seed) {
  ensure_sodium();
  SigningKey key;
  // The secret half comes out as seed || public key.
  crypto_sign_seed_keypair(key.public_.data(), key.secret_.data(), seed.data());
  return key;
}

SigningKey SigningKey::generate() {
  secret::Secret<Seed> seed;
  random_bytes(seed.get());
  return from_seed(seed.get());
}

SigningKey::~SigningKey() { secret::wipe(secret_); }

std::span<const std::uint8_t, 32> SigningKey::seed() const {
  return std::span<const std::uint8_t, 32>(secret_.data(), 32);
}

VerifyingKey SigningKey::verifying_key() const {
  VerifyingKey key;
  key.bytes_ = public_;
  return key;
}

SignatureBytes SigningKey::sign(std::span<const std::uint8_t> message) const {
  SignatureBytes sig;
  crypto_sign_detached(sig.data(), nullptr, message.data(), message.size(), secret_.data());
  return sig;
}

std::expected<VerifyingKey, std::string> VerifyingKey::from_bytes(
    std::span<const std::uint8_t, 32> bytes) {
  VerifyingKey key = from_bytes_unchecked(bytes);
  if (!key.is_point()) return std::unexpected(std::string(kCannotDecompress));
  return key;
}

VerifyingKey VerifyingKey::from_bytes_unchecked(std::span<const std::uint8_t, 32> bytes) {
  VerifyingKey key;
  std::copy(bytes.begin(), bytes.end(), key.bytes_.begin());
  return key;
}

bool VerifyingKey::is_point() const {
  ensure_sodium();
  // libsodium has no bare decompression. Adding the identity decodes both
  // operands and does nothing else: it fails exactly when no x exists for the
  // encoded y, and (unlike crypto_core_ed25519_is_valid_point) it lets
  // small-order points and non-canonical y through, as standard decoding must.
  static constexpr std::uint8_t kIdentity[crypto_core_ed25519_BYTES] = {1};
  std::uint8_t sum[crypto_core_ed25519_BYTES];
  return crypto_core_ed25519_add(sum, bytes_.data(), kIdentity) == 0;
}

bool VerifyingKey::verify(std::span<const std::uint8_t> message,
                          std::span<const std::uint8_t, 64> signature) const {
  ensure_sodium();
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                     bytes_.data()) == 0;
}

Digest sha256(std::span<const std::uint8_t> data) {
  ensure_sodium();
  Digest digest;
  crypto_hash_sha256(digest.data(), data.data(), data.size());
  return digest;
}

std::string sha256_text(std::string_view text) {
  std::string out;
  out.reserve(7 + 64);
  out = "sha256:";
  hex::append(sha256(text), out);
  return out;
}

void random_bytes(std::span<std::uint8_t> out) {
  if (out.empty()) return;  // an empty span may have a null data pointer
  ensure_sodium();
  randombytes_buf(out.data(), out.size());
}
}  // namespace tovrin::crypto
