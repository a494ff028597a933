// Authenticated encryption: XChaCha20-Poly1305 in its IETF construction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tovrin/secret.hpp"

namespace tovrin::crypto::aead {

inline constexpr std::size_t kKeyBytes = 32;
inline constexpr std::size_t kNonceBytes = 24;
inline constexpr std::size_t kTagBytes = 16;

using Key = std::span<const std::uint8_t, kKeyBytes>;
using Nonce = std::span<const std::uint8_t, kNonceBytes>;

// `plain` encrypted, with it and `aad` authenticated: the ciphertext followed
// by the tag.
std::vector<std::uint8_t> seal(std::span<const std::uint8_t> plain,
                               std::span<const std::uint8_t> aad, Nonce nonce, Key key);

// The plaintext, wiped when dropped; none when `sealed` is shorter than the
// tag or does not authenticate under this key, nonce and `aad`.
std::optional<secret::Secret<std::vector<std::uint8_t>>> open(std::span<const std::uint8_t> sealed,
                                                              std::span<const std::uint8_t> aad,
                                                              Nonce nonce, Key key);

}  // namespace tovrin::crypto::aead
