// Argon2id key derivation for sealed key files.
#include <cstdint>
#include <string>

#include "tovrin/argon2id.hpp"
#include "tovrin/keystore.hpp"
#include "tovrin/memory.hpp"

namespace tovrin::keystore {

namespace {

TovrinError params_error(std::string_view why) {
  return {ErrorKind::CorruptedFile, "invalid argon2 params: " + std::string(why)};
}

TovrinError failed(std::string_view why) {
  return {ErrorKind::CorruptedFile, "argon2 failed: " + std::string(why)};
}

}  // namespace

Result<DerivedKey> derive_key(std::span<const std::uint8_t> passphrase,
                              std::span<const std::uint8_t> salt, const KdfParams& params) {
  namespace argon2id = crypto::argon2id;
  // The library's Params take the same t, m, p order as KdfParams.
  const argon2id::Params library_params{params.t, params.m, params.p};
  // Bad costs are reported as bad params; bad passphrase or salt sizes are reported as a failure.
  // Both checks happen before any memory is sized.
  if (auto why = argon2id::params_fault(library_params)) return std::unexpected(params_error(*why));
  if (auto why = argon2id::input_fault(passphrase.size(), salt.size())) {
    return std::unexpected(failed(*why));
  }
  // A hostile file may ask for up to 4 TiB: refuse what this process cannot
  // have instead of inviting the out-of-memory killer.
  const std::uint64_t need = argon2id::memory_bytes(library_params);
  // Each bound is checked in turn, and the first one the need exceeds names itself in the message.
  for (const auto& bound : memory::memory_bounds()) {
    if (need > bound.bytes) {
      return std::unexpected(failed("memory cost of " + std::to_string(params.m) + " KiB exceeds " +
                                    std::string(bound.what)));
    }
  }

  // The hash writes straight into the DerivedKey's own storage, so the key bytes are held only
  // there.
  DerivedKey key;
  auto hashed = argon2id::hash(key.get(), passphrase, salt, library_params);
  if (hashed) return key;
  // An allocation failure reports the need in KiB, which is computed from the params rather than
  // from `m` as written.
  if (hashed.error().out_of_memory) {
    return std::unexpected(
        failed("could not allocate " + std::to_string(need / 1024) + " KiB of memory"));
  }
  return std::unexpected(failed(hashed.error().reason));
}

}  // namespace tovrin::keystore
