// What canonical text is: the rules canonicalize() writes by and the text
// reader recognises canonical text by, kept in one place so the two cannot
// drift apart (a drift would change record hashes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tovrin/json.hpp"

namespace tovrin::json::detail {

inline constexpr std::uint64_t kMaxSafeInteger = 9007199254740991ULL;  // 2^53 - 1

// Integers the canonical writer accepts: magnitude at most 2^53 - 1. It
// writes them as their plain digits.
inline std::uint64_t magnitude(std::int64_t i) {
  // Negated in unsigned arithmetic: -INT64_MIN overflows as signed.
  return i < 0 ? 0 - static_cast<std::uint64_t>(i) : static_cast<std::uint64_t>(i);
}
inline bool safe_integer(const JsonValue& v) {
  if (v.is_uint()) return v.as_uint() <= kMaxSafeInteger;
  return v.is_int() && magnitude(v.as_int()) <= kMaxSafeInteger;
}

// Members are ordered by their names as UTF-16 code unit sequences. Byte
// order (the order Object holds) differs only where a supplementary
// character (lead byte 0xF0 and up) meets U+E000..U+FFFF.
bool utf16_less_at(std::string_view a, std::string_view b, std::size_t diff);

inline bool utf16_less(std::string_view a, std::string_view b) {
  const std::size_t limit = a.size() < b.size() ? a.size() : b.size();
  std::size_t i = 0;
  while (i < limit && a[i] == b[i]) ++i;
  if (i == limit) return a.size() < b.size();
  const auto x = static_cast<unsigned char>(a[i]);
  const auto y = static_cast<unsigned char>(b[i]);
  if (x < 0xF0 && y < 0xF0) return x < y;
  return utf16_less_at(a, b, i);
}

// Whether a name may sort differently in UTF-16 order than in byte order.
inline bool may_reorder(std::string_view name) {
  for (char c : name) {
    if (static_cast<unsigned char>(c) >= 0xF0) return true;
  }
  return false;
}

// Strings are written with the compact writer's escapes (write_string):
// '"', '\\' and bytes below 0x20 only, in their short form where JSON has
// one, else as \u00xx in lower case. The text of one such escape for `c`,
// or an empty view when the writer leaves `c` as it is.
std::string_view escape_of(unsigned char c);

}  // namespace tovrin::json::detail
