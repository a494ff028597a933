// Readers of the key texts that Python callers pass: plain padded standard
// base64, no "ed25519:" prefix.
#pragma once

#include <string_view>

#include "tovrin/crypto.hpp"

namespace tovrin::py::core_fns {

// Base64 of a 32-byte seed, or of the seed followed by its own public key.
// Raises InvalidKeyError and throws PyErrSet; runs with the lock held. The
// decoded bytes are wiped on every path.
crypto::SigningKey parse_signing_key(std::string_view text);

// Base64 of a 32-byte public key that decompresses to a curve point. Raises
// InvalidKeyError and throws PyErrSet; runs with the lock held.
crypto::VerifyingKey parse_verifying_key(std::string_view text);

}  // namespace tovrin::py::core_fns
