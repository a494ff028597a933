// Argon2id key derivation (version 0x13, one thread), with the library's own
// checks of its inputs available before anything is allocated.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tovrin::crypto::argon2id {

struct Params {
  std::uint32_t t;  // passes
  std::uint32_t m;  // KiB
  std::uint32_t p;  // lanes
};

// Why the library would refuse the parameters ("memory cost is too small",
// "time cost is too small", "not enough threads", "too many threads"), the
// first in its order; none when it accepts them.
std::optional<std::string_view> params_fault(const Params& params);

// Why the library would refuse the inputs ("password is too long", "salt is
// too short", "salt is too long"), the first in its order; none when it
// accepts them.
std::optional<std::string_view> input_fault(std::size_t password_size, std::size_t salt_size);

// The bytes the library allocates for `params`: m KiB rounded down to whole
// synchronisation segments (4 per lane).
std::uint64_t memory_bytes(const Params& params);

struct Failure {
  bool out_of_memory = false;  // the library could not allocate memory_bytes()
  std::string reason;          // the library's text, when not out of memory
};

// Fills `out` with the hash of `password` and `salt`. Callers check
// params_fault() and input_fault() first to word those refusals themselves.
std::expected<void, Failure> hash(std::span<std::uint8_t> out,
                                  std::span<const std::uint8_t> password,
                                  std::span<const std::uint8_t> salt, const Params& params);

}  // namespace tovrin::crypto::argon2id
