// Text rules of the audit log: lossy names, White_Space.
#include <algorithm>
#include <cstring>

#include "audit_internal.hpp"

namespace tovrin::audit::detail {

namespace {

// Decodes one character at p. Returns its length, or the negated length of
// the maximal invalid subpart (at least 1) that a lossy reader replaces.
int decode(const unsigned char* p, const unsigned char* end, char32_t& cp) {
  const unsigned char b0 = p[0];
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  auto cont = [&](std::ptrdiff_t i) { return p + i < end && (p[i] & 0xC0) == 0x80; };
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (!cont(1)) return -1;
    cp = (char32_t(b0 & 0x1F) << 6) | (p[1] & 0x3F);
    return 2;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (p + 1 >= end) return -1;
    const unsigned char b1 = p[1];
    const unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = b0 == 0xED ? 0x9F : 0xBF;  // no surrogates
    if (b1 < lo || b1 > hi) return -1;
    if (!cont(2)) return -2;
    cp = (char32_t(b0 & 0x0F) << 12) | (char32_t(b1 & 0x3F) << 6) | (p[2] & 0x3F);
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (p + 1 >= end) return -1;
    const unsigned char b1 = p[1];
    const unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = b0 == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
    if (b1 < lo || b1 > hi) return -1;
    if (!cont(2)) return -2;
    if (!cont(3)) return -3;
    cp = (char32_t(b0 & 0x07) << 18) | (char32_t(b1 & 0x3F) << 12) |
         (char32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
    return 4;
  }
  return -1;
}

bool is_white_space(char32_t c) {
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  if (c < 0x85) return false;
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

const unsigned char* bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

std::string utf8_lossy(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  const unsigned char* p = bytes(in);
  const unsigned char* end = p + in.size();
  while (p < end) {
    char32_t cp = 0;
    const int n = decode(p, end, cp);
    if (n > 0) {
      out.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
      p += n;
    } else {
      out += "\xEF\xBF\xBD";
      p += -n;
    }
  }
  return out;
}

bool is_blank(std::string_view line) {
  const unsigned char* p = bytes(line);
  const unsigned char* end = p + line.size();
  while (p < end) {
    char32_t cp = 0;
    const int n = decode(p, end, cp);
    if (n < 0 || !is_white_space(cp)) return false;
    p += n;
  }
  return true;
}

std::size_t last_char_len(std::string_view text) {
  std::size_t n = 1;
  while (n < text.size() && n < 4 && (static_cast<unsigned char>(text[text.size() - n]) & 0xC0) == 0x80) {
    ++n;
  }
  return n;
}

std::size_t cut_char_len(std::string_view text) {
  const std::size_t lead = text.size() - std::min(last_char_len(text), text.size());
  const auto b0 = lead < text.size() ? static_cast<unsigned char>(text[lead]) : 0;
  if (b0 < 0xC2 || b0 > 0xF4) return 0;
  // A lead byte whose maximal subpart runs to the end: a well-formed start
  // that the end cut short.
  char32_t cp = 0;
  const int n = decode(bytes(text) + lead, bytes(text) + text.size(), cp);
  return n < 0 && static_cast<std::size_t>(-n) == text.size() - lead ? text.size() - lead : 0;
}

std::string_view trim_whitespace(std::string_view text) {
  while (!text.empty()) {
    char32_t cp = 0;
    const int n = decode(bytes(text), bytes(text) + text.size(), cp);
    if (n < 0 || !is_white_space(cp)) break;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  while (!text.empty()) {
    const std::size_t len = last_char_len(text);
    const std::string_view tail = text.substr(text.size() - len);
    char32_t cp = 0;
    const int n = decode(bytes(tail), bytes(tail) + tail.size(), cp);
    if (n != static_cast<int>(len) || !is_white_space(cp)) break;
    text.remove_suffix(len);
  }
  return text;
}

}  // namespace tovrin::audit::detail
