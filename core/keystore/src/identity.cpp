/*
 * Creates a fresh signing key and pairs it with its own verifying key.
 */
#include "tovrin/identity.hpp"

namespace tovrin::identity {

std::pair<crypto::SigningKey, crypto::VerifyingKey> generate_keypair() {
  auto key = crypto::SigningKey::generate();
  auto verifying = key.verifying_key();
  return {std::move(key), std::move(verifying)};
}

}  // namespace tovrin::identity
