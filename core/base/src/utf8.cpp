/*
 * Decodes, checks and encodes UTF-8. decode reads one sequence at a position and returns the code
 * point, the number of bytes covered and whether the sequence is well formed; on a bad sequence
 * that number tells how far to move on. valid skips ASCII runs a machine word at a time and hands
 * other bytes to sequence_length. append writes a code point as one to four bytes.
 */
#include "tovrin/utf8.hpp"

#include <cstring>

namespace tovrin::utf8 {

// i must be below s.size(), because at(0) is read without a bounds check.
Decoded decode(std::string_view s, std::size_t i) {
  const std::size_t left = s.size() - i;
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  auto cont = [&](std::size_t k) { return k < left && (at(k) & 0xC0) == 0x80; };
  const unsigned b0 = at(0);
  if (b0 < 0x80) return {b0, 1, true};
  // Leads C0 and C1 could only start overlong two-byte forms, so two-byte leads begin at C2.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (!cont(1)) return {0, 1, false};
    return {(char32_t(b0 & 0x1F) << 6) | (at(1) & 0x3F), 2, true};
  }
  // The second byte's range also refuses overlong forms, surrogates and
  // code points above U+10FFFF.
  unsigned lo = 0x80;
  unsigned hi = 0xBF;
  // E0 requires a second byte of A0 or more, since lower values are overlong. ED stops at 9F,
  // since higher values are surrogates. F0 requires 90 or more, and F4 stops at 8F, since higher
  // values pass U+10FFFF.
  if (b0 == 0xE0)
    lo = 0xA0;
  else if (b0 == 0xED)
    hi = 0x9F;
  else if (b0 == 0xF0)
    lo = 0x90;
  else if (b0 == 0xF4)
    hi = 0x8F;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (left < 2 || at(1) < lo || at(1) > hi) return {0, 1, false};
    // On failure, the returned length counts the bytes that formed a valid prefix, here the lead
    // and the second byte.
    if (!cont(2)) return {0, 2, false};
    return {(char32_t(b0 & 0x0F) << 12) | (char32_t(at(1) & 0x3F) << 6) | (at(2) & 0x3F), 3, true};
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (left < 2 || at(1) < lo || at(1) > hi) return {0, 1, false};
    if (!cont(2)) return {0, 2, false};
    if (!cont(3)) return {0, 3, false};
    return {(char32_t(b0 & 0x07) << 18) | (char32_t(at(1) & 0x3F) << 12) |
                (char32_t(at(2) & 0x3F) << 6) | (at(3) & 0x3F),
            4, true};
  }
  // Stray continuation bytes 80..BF and the leads C0, C1 and F5..FF all end here.
  return {0, 1, false};
}

bool valid(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    // Log and key files are nearly all ASCII: skip it 32 bytes at a time.
    if (i + 32 <= text.size()) {
      std::uint64_t w[4];
      std::memcpy(w, text.data() + i, 32);
      // A byte with its high bit set is not ASCII. If none of the 32 bytes has it set, the whole
      // block is skipped.
      if (((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080ULL) == 0) {
        i += 32;
        continue;
      }
    }
    if (i + 8 <= text.size()) {
      std::uint64_t w;
      std::memcpy(&w, text.data() + i, 8);
      if ((w & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    const std::size_t len = sequence_length(text, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

// Chooses the shortest form by range. For example, U+00E9 becomes C3 A9.
void append(std::uint32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace tovrin::utf8
