// Lowercase hexadecimal, high half first.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tovrin::hex {

std::string encode(std::span<const std::uint8_t> bytes);
// Appends the digits to `out` (one allocation for prefixed texts).
void append(std::span<const std::uint8_t> bytes, std::string& out);

}  // namespace tovrin::hex
