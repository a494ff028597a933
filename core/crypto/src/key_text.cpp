/*
 * Reads key and signature texts in a fixed order: prefix, then base64, then byte count, then, for
 * checked public keys only, the curve point. decode_key_text performs the first two steps. The
 * other three readers build on it and pass its errors through unchanged, so every caller sees the
 * same first fault.
 */
#include "tovrin/key_text.hpp"

#include <algorithm>

#include "tovrin/base64.hpp"

namespace tovrin::crypto {

KeyTextResult<std::vector<std::uint8_t>> decode_key_text(std::string_view text, KeyTextForm form) {
  if (form == KeyTextForm::prefixed) {
    // A byte comparison, so any other casing is missing_prefix. The bare form skips this test.
    if (!text.starts_with(kKeyTextPrefix)) {
      return std::unexpected(KeyTextError{KeyTextFault::missing_prefix, {}});
    }
    text.remove_prefix(kKeyTextPrefix.size());
  }
  auto bytes = base64::decode(text);
  if (!bytes) return std::unexpected(KeyTextError{KeyTextFault::base64, std::move(bytes.error())});
  return std::move(*bytes);
}

KeyTextResult<VerifyingKey> decode_public_key_unchecked(std::string_view text, KeyTextForm form) {
  auto bytes = decode_key_text(text, form);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // The length is tested only after base64 succeeds, so a text that is both malformed and short
  // reports base64.
  if (bytes->size() != 32) return std::unexpected(KeyTextError{KeyTextFault::length, {}});
  return VerifyingKey::from_bytes_unchecked(std::span<const std::uint8_t, 32>(bytes->data(), 32));
}

KeyTextResult<VerifyingKey> decode_public_key(std::string_view text, KeyTextForm form) {
  auto key = decode_public_key_unchecked(text, form);
  // Only a decoded 32-byte key reaches the point check. Earlier faults are returned as they came.
  if (key && !key->is_point()) {
    return std::unexpected(KeyTextError{KeyTextFault::point, key_error_text(kCannotDecompress)});
  }
  return key;
}

KeyTextResult<SignatureBytes> decode_signature(std::string_view text) {
  auto bytes = decode_key_text(text, KeyTextForm::prefixed);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (bytes->size() != 64) return std::unexpected(KeyTextError{KeyTextFault::length, {}});
  SignatureBytes out;
  std::ranges::copy(*bytes, out.begin());
  return out;
}

}  // namespace tovrin::crypto
