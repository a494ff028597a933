// Finding the bytes of a string that JSON text must escape or examine, eight
// bytes at a time: strings dominate receipts and log lines.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tovrin::json::detail {

// Position of the first byte at or after `from` that is a quotation mark, a
// backslash or below 0x20, or (with `non_ascii`) 0x80 and above; s.size()
// when there is none.
inline std::size_t find_special(std::string_view s, std::size_t from, bool non_ascii) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  const std::uint64_t high_mask = non_ascii ? kHighs : 0;
  std::size_t i = from;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    if constexpr (std::endian::native == std::endian::big) w = std::byteswap(w);
    const std::uint64_t quote = w ^ (kOnes * '"');
    const std::uint64_t backslash = w ^ (kOnes * '\\');
    // Each term flags its first matching byte exactly (borrows only reach
    // later bytes), so the lowest flag of all marks the first special byte.
    const std::uint64_t hit = ((w - kOnes * 0x20) & ~w & kHighs) |
                              ((quote - kOnes) & ~quote & kHighs) |
                              ((backslash - kOnes) & ~backslash & kHighs) | (w & high_mask);
    if (hit != 0) return i + static_cast<std::size_t>(std::countr_zero(hit)) / 8;
  }
  for (; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\' || c < 0x20 || (non_ascii && c >= 0x80)) return i;
  }
  return s.size();
}

}  // namespace tovrin::json::detail
