// RFC 4648 standard-alphabet base64: padded encoding, strict decoding.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin::base64 {

std::string encode(std::span<const std::uint8_t> bytes);

// Padding required, no whitespace, non-zero trailing bits refused; the empty
// text gives zero bytes. The error is one of "Invalid symbol {byte}, offset
// {offset}.", "Invalid input length: {n}", "Invalid last symbol {byte},
// offset {offset}." or "Invalid padding".
std::expected<std::vector<std::uint8_t>, std::string> decode(std::string_view text);

}  // namespace tovrin::base64
