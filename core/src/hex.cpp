/*
 * Turns bytes into lowercase hexadecimal, high nibble first: {0x0a, 0xff} gives "0aff".
 */
#include "tovrin/hex.hpp"

namespace tovrin::hex {

std::string encode(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

}  // namespace tovrin::hex
