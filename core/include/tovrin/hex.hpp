// Lowercase hexadecimal, high half first.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tovrin::hex {

std::string encode(std::span<const std::uint8_t> bytes);

}  // namespace tovrin::hex
