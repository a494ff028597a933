// Argon2id key derivation for sealed key files.
#include <argon2.h>

#include <cstdint>
#include <optional>
#include <string>

#include "tovrin/memory.hpp"
#include "tovrin/secret.hpp"
#include "tovrin/crypto.hpp"
#include "tovrin/keystore.hpp"

namespace tovrin::keystore {

namespace {

constexpr std::uint64_t kMaxLanes = 0xFFFFFF;
constexpr std::uint64_t kMaxLength = 0xFFFFFFFF;  // password and salt lengths
constexpr std::size_t kMinSalt = 8;

TovrinError params_error(std::string_view why) {
  return {ErrorKind::CorruptedFile, "invalid argon2 params: " + std::string(why)};
}

TovrinError failed(std::string_view why) {
  return {ErrorKind::CorruptedFile, "argon2 failed: " + std::string(why)};
}

// Checked in the library's order, so that its limits and ours agree.
std::optional<std::string_view> check_params(const KdfParams& k) {
  if (k.m < 8 || std::uint64_t{k.m} < 8 * std::uint64_t{k.p}) return "memory cost is too small";
  if (k.t == 0) return "time cost is too small";
  if (k.p == 0) return "not enough threads";
  if (k.p > kMaxLanes) return "too many threads";
  return std::nullopt;
}

// The bytes the library will allocate: m KiB rounded down to whole
// synchronisation segments (4 per lane).
std::uint64_t memory_bytes(const KdfParams& k) {
  const std::uint64_t per_round = 4 * std::uint64_t{k.p};
  return std::uint64_t{k.m} / per_round * per_round * 1024;
}

}  // namespace

DerivedKey::DerivedKey(DerivedKey&& other) noexcept : bytes_(other.bytes_) {
  secret::wipe(other.bytes_);
}

DerivedKey& DerivedKey::operator=(DerivedKey&& other) noexcept {
  if (this != &other) {
    bytes_ = other.bytes_;
    secret::wipe(other.bytes_);
  }
  return *this;
}

DerivedKey::~DerivedKey() { secret::wipe(bytes_); }

Result<DerivedKey> derive_key(std::span<const std::uint8_t> passphrase,
                              std::span<const std::uint8_t> salt, const KdfParams& params) {
  if (auto why = check_params(params)) return std::unexpected(params_error(*why));
  // The library takes 32-bit lengths; test before narrowing.
  if (passphrase.size() > kMaxLength) return std::unexpected(failed("password is too long"));
  if (salt.size() < kMinSalt) return std::unexpected(failed("salt is too short"));
  if (salt.size() > kMaxLength) return std::unexpected(failed("salt is too long"));
  // A hostile file may ask for up to 4 TiB: refuse what this process cannot
  // have instead of inviting the out-of-memory killer.
  const std::uint64_t need = memory_bytes(params);
  for (const auto& bound : memory::memory_bounds()) {
    if (need > bound.bytes) {
      return std::unexpected(failed("memory cost of " + std::to_string(params.m) + " KiB exceeds " +
                                    std::string(bound.what)));
    }
  }

  DerivedKey key;
  // The library reads but never writes pwd and salt unless asked to by flags.
  argon2_context ctx{};
  ctx.out = key.bytes().data();
  ctx.outlen = static_cast<std::uint32_t>(key.bytes().size());
  ctx.pwd = const_cast<std::uint8_t*>(passphrase.data());
  ctx.pwdlen = static_cast<std::uint32_t>(passphrase.size());
  ctx.salt = const_cast<std::uint8_t*>(salt.data());
  ctx.saltlen = static_cast<std::uint32_t>(salt.size());
  ctx.t_cost = params.t;
  ctx.m_cost = params.m;
  ctx.lanes = params.p;
  ctx.threads = 1;
  ctx.version = ARGON2_VERSION_13;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  switch (const int rc = argon2_ctx(&ctx, Argon2_id)) {
    case ARGON2_OK: return key;
    case ARGON2_MEMORY_ALLOCATION_ERROR:
      return std::unexpected(failed("could not allocate " + std::to_string(need / 1024) +
                                    " KiB of memory"));
    default: return std::unexpected(failed(argon2_error_message(rc)));
  }
}

}  // namespace tovrin::keystore
