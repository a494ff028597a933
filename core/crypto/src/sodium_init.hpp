// Shared by the files of this folder that call libsodium.
#pragma once

namespace tovrin::crypto::detail {

// Every entry point that touches libsodium calls this first. Throws
// std::runtime_error when the library cannot be initialised.
void ensure_sodium();

}  // namespace tovrin::crypto::detail
