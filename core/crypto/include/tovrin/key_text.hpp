// Reading key and signature texts: "ed25519:" followed by the padded
// standard base64 of the bytes inside records; key files and Python callers
// give the base64 alone. One reader for all, so each caller words the same
// faults, found in the same order, its own way.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "tovrin/crypto.hpp"

namespace tovrin::crypto {

// Compared byte for byte: "ED25519:" is no prefix.
inline constexpr std::string_view kKeyTextPrefix = "ed25519:";

enum class KeyTextForm {
  prefixed,  // "ed25519:" then base64
  bare,      // base64 alone
};

// What is wrong with a text, in the order the reader checks.
enum class KeyTextFault {
  missing_prefix,  // prefixed form only
  base64,          // detail: the base64 decoder's text
  length,          // not 32 bytes for a key, 64 for a signature
  point,           // no curve point; detail: key_error_text(kCannotDecompress)
};

struct KeyTextError {
  KeyTextFault fault;
  std::string detail;  // empty for missing_prefix and length
};

template <class T>
using KeyTextResult = std::expected<T, KeyTextError>;

// The bytes of a text, whatever their number.
KeyTextResult<std::vector<std::uint8_t>> decode_key_text(std::string_view text, KeyTextForm form);

// A public key: 32 bytes that decompress to a curve point.
KeyTextResult<VerifyingKey> decode_public_key(std::string_view text, KeyTextForm form);

// decode_public_key without the point check, for a caller about to verify:
// see VerifyingKey::from_bytes_unchecked. Never fails with `point`.
KeyTextResult<VerifyingKey> decode_public_key_unchecked(std::string_view text, KeyTextForm form);

// A signature text (always prefixed): 64 bytes.
KeyTextResult<SignatureBytes> decode_signature(std::string_view text);

}  // namespace tovrin::crypto
