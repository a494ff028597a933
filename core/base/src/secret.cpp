#include "tovrin/secret.hpp"

#include <string.h>

namespace tovrin::secret {

void wipe(std::span<std::uint8_t> bytes) {
  // explicit_bzero is glibc's counterpart of sodium_memzero; the base layer
  // sits below the one that may include libsodium.
  if (!bytes.empty()) explicit_bzero(bytes.data(), bytes.size());
}

void wipe(std::string& text) {
  if (!text.empty()) explicit_bzero(text.data(), text.size());
}

}  // namespace tovrin::secret
