// The one way the system erases secrets (seeds, passphrases, derived keys and
// the texts that hold them) before their memory is given back.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tovrin::secret {

// Overwrites memory in a way the compiler cannot elide.
void wipe(std::span<std::uint8_t> bytes);
// Overwrites the text's characters; its length is kept.
void wipe(std::string& text);

}  // namespace tovrin::secret
