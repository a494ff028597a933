// UTF-8 as every text of the system must be: overlong forms, surrogates and
// code points above U+10FFFF are refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tovrin::utf8 {

// The character at s[i]. When the bytes there are not well-formed, `valid`
// is false and `length` is that of their maximal ill-formed part (at least
// 1), which a lossy reader replaces by one U+FFFD.
struct Decoded {
  char32_t cp;
  std::size_t length;
  bool valid;
};
Decoded decode(std::string_view s, std::size_t i);

// Length of the well-formed sequence at s[i], 0 if there is none.
inline std::size_t sequence_length(std::string_view s, std::size_t i) {
  const Decoded d = decode(s, i);
  return d.valid ? d.length : 0;
}

// Whether all of `text` is well-formed.
bool valid(std::string_view text);

// Appends the encoding of `cp`, which must be a scalar value (no surrogate,
// at most U+10FFFF).
void append(std::uint32_t cp, std::string& out);

}  // namespace tovrin::utf8
