/*
 * Turns bytes into lowercase hexadecimal text, two digits per byte with the high half first,
 * either appended to a string or returned as a new one.
 */
#include "tovrin/hex.hpp"

namespace tovrin::hex {

void append(std::span<const std::uint8_t> bytes, std::string& out) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const std::size_t at = out.size();
  // Grows the string once, then writes through a pointer starting at the old end, so the existing
  // contents stay as they were.
  out.resize(at + bytes.size() * 2);
  char* p = out.data() + at;
  for (const std::uint8_t b : bytes) {
    *p++ = kDigits[b >> 4];
    *p++ = kDigits[b & 15];
  }
}

std::string encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  append(bytes, out);
  return out;
}

}  // namespace tovrin::hex
