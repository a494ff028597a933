/*
 * Wraps libsodium's XChaCha20-Poly1305 IETF calls. seal writes the ciphertext and then the tag
 * into a vector of plaintext size plus 16 bytes. open checks the tag and decrypts into a buffer
 * held in a Secret, wiped when dropped. Both initialise libsodium through ensure_sodium, which
 * throws std::runtime_error on failure; open does so only after its length check.
 */
#include "tovrin/aead.hpp"

#include <sodium.h>

#include "sodium_init.hpp"

namespace tovrin::crypto::aead {

// Ties the header's sizes to libsodium's, so the Key and Nonce span extents and the tag offset
// cannot silently drift from the library.
static_assert(kKeyBytes == crypto_aead_xchacha20poly1305_ietf_KEYBYTES);
static_assert(kNonceBytes == crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
static_assert(kTagBytes == crypto_aead_xchacha20poly1305_ietf_ABYTES);

std::vector<std::uint8_t> seal(std::span<const std::uint8_t> plain,
                               std::span<const std::uint8_t> aad, Nonce nonce, Key key) {
  detail::ensure_sodium();
  std::vector<std::uint8_t> sealed(plain.size() + kTagBytes);
  unsigned long long sealed_len = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(sealed.data(), &sealed_len, plain.data(), plain.size(),
                                             aad.data(), aad.size(), nullptr, nonce.data(),
                                             key.data());
  // Trims to the length libsodium reports, which for this construction equals plain.size() +
  // kTagBytes.
  sealed.resize(sealed_len);
  return sealed;
}

std::optional<secret::Secret<std::vector<std::uint8_t>>> open(std::span<const std::uint8_t> sealed,
                                                              std::span<const std::uint8_t> aad,
                                                              Nonce nonce, Key key) {
  // Refuses before any libsodium call, which also keeps the subtraction below from underflowing; a
  // 15-byte input gives none.
  if (sealed.size() < kTagBytes) return std::nullopt;
  detail::ensure_sodium();
  // One spare byte keeps the buffer's pointer valid for an empty plaintext.
  secret::Secret<std::vector<std::uint8_t>> plain(
      std::vector<std::uint8_t>(sealed.size() - kTagBytes + 1));
  unsigned long long plain_len = 0;
  // A nonzero result means authentication failed. The Secret holding the buffer is then dropped,
  // wiping it.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.get().data(), &plain_len, nullptr,
                                                 sealed.data(), sealed.size(), aad.data(),
                                                 aad.size(), nonce.data(), key.data()) != 0) {
    return std::nullopt;
  }
  // Drops the spare byte. A 16-byte input yields plain_len 0 and an empty, but present, vector.
  plain.get().resize(plain_len);
  return plain;
}

}  // namespace tovrin::crypto::aead
