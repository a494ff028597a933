/*
 * Mirrors the Argon2 library's own input checks so callers can word refusals themselves, computes
 * how much memory the library will allocate, and runs a single-threaded Argon2id hash through
 * argon2_ctx. hash repeats input_fault itself, because the lengths are narrowed to 32 bits. It
 * leaves the parameter checks to the library, whose error text then comes back in Failure::reason.
 */
#include "tovrin/argon2id.hpp"

#include <argon2.h>

namespace tovrin::crypto::argon2id {

namespace {

// The same limits the library applies. kMaxLength keeps lengths within the 32-bit context fields.
constexpr std::uint64_t kMaxLanes = 0xFFFFFF;
constexpr std::uint64_t kMaxLength = 0xFFFFFFFF;  // password and salt lengths
constexpr std::size_t kMinSalt = 8;

}  // namespace

// Checked in the library's order, so that its limits and ours agree.
std::optional<std::string_view> params_fault(const Params& k) {
  // Widening to 64 bits keeps 8 * p from overflowing. For example, p = 4 needs m of at least 32.
  if (k.m < 8 || std::uint64_t{k.m} < 8 * std::uint64_t{k.p}) return "memory cost is too small";
  if (k.t == 0) return "time cost is too small";
  if (k.p == 0) return "not enough threads";
  if (k.p > kMaxLanes) return "too many threads";
  return std::nullopt;
}

std::optional<std::string_view> input_fault(std::size_t password_size, std::size_t salt_size) {
  if (password_size > kMaxLength) return "password is too long";
  if (salt_size < kMinSalt) return "salt is too short";
  if (salt_size > kMaxLength) return "salt is too long";
  return std::nullopt;
}

std::uint64_t memory_bytes(const Params& k) {
  // A synchronisation round is 4 one-KiB blocks per lane. For example, m = 4099 and p = 2 give
  // 4099 / 8 * 8 = 4096 KiB, or 4194304 bytes. This expects a nonzero p, as params_fault demands.
  const std::uint64_t per_round = 4 * std::uint64_t{k.p};
  return std::uint64_t{k.m} / per_round * per_round * 1024;
}

std::expected<void, Failure> hash(std::span<std::uint8_t> out,
                                  std::span<const std::uint8_t> password,
                                  std::span<const std::uint8_t> salt, const Params& params) {
  // The library takes 32-bit lengths; test before narrowing.
  if (auto why = input_fault(password.size(), salt.size())) {
    // A refused input never reaches the library, and out_of_memory stays false for it.
    return std::unexpected(Failure{false, std::string(*why)});
  }
  // The library reads but never writes pwd and salt unless asked to by flags.
  argon2_context ctx{};
  ctx.out = out.data();
  // The output length is not checked here; argon2_ctx validates it, and its refusal arrives
  // through the default case.
  ctx.outlen = static_cast<std::uint32_t>(out.size());
  ctx.pwd = const_cast<std::uint8_t*>(password.data());
  ctx.pwdlen = static_cast<std::uint32_t>(password.size());
  ctx.salt = const_cast<std::uint8_t*>(salt.data());
  ctx.saltlen = static_cast<std::uint32_t>(salt.size());
  ctx.t_cost = params.t;
  ctx.m_cost = params.m;
  ctx.lanes = params.p;
  // One thread whatever the lane count, so the lanes are filled one after another.
  ctx.threads = 1;
  ctx.version = ARGON2_VERSION_13;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  // argon2_ctx validates t, m and lanes itself, so a Params that params_fault would refuse lands
  // in the default case with the library's message.
  switch (const int rc = argon2_ctx(&ctx, Argon2_id)) {
    case ARGON2_OK: return {};
    case ARGON2_MEMORY_ALLOCATION_ERROR: return std::unexpected(Failure{true, {}});
    default: return std::unexpected(Failure{false, argon2_error_message(rc)});
  }
}

}  // namespace tovrin::crypto::argon2id
