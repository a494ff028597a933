// Text rules of the audit log: lossy names, White_Space.
#include <algorithm>
#include <cstring>

#include "audit_internal.hpp"
#include "tovrin/utf8.hpp"

namespace tovrin::audit::detail {

namespace {

// Up to 0x20 only space and tab through carriage return qualify, and nothing from 0x21 to 0x84
// does, so the longer list is checked only above that.
bool is_white_space(char32_t c) {
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  if (c < 0x85) return false;
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

// decode's length spans a whole invalid subpart, so each becomes one U+FFFD: the bytes FF then a
// cut E2 82 yield two replacement characters.
std::string utf8_lossy(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size();) {
    const utf8::Decoded d = utf8::decode(in, i);
    if (d.valid)
      out.append(in, i, d.length);
    else
      out += "\xEF\xBF\xBD";
    i += d.length;
  }
  return out;
}

// Empty text is blank; any invalid byte makes a line non-blank.
bool is_blank(std::string_view line) {
  for (std::size_t i = 0; i < line.size();) {
    const utf8::Decoded d = utf8::decode(line, i);
    if (!d.valid || !is_white_space(d.cp)) return false;
    i += d.length;
  }
  return true;
}

// Steps back over at most three continuation bytes (10xxxxxx); gives 1 even for empty text, which
// is why cut_char_len clamps it with min.
std::size_t last_char_len(std::string_view text) {
  std::size_t n = 1;
  while (n < text.size() && n < 4 &&
         (static_cast<unsigned char>(text[text.size() - n]) & 0xC0) == 0x80) {
    ++n;
  }
  return n;
}

// The length of an incomplete trailing sequence, else 0: for "a" followed by E2 82 the lead is at
// 1 and the result is 2.
std::size_t cut_char_len(std::string_view text) {
  const std::size_t lead = text.size() - std::min(last_char_len(text), text.size());
  const auto b0 = lead < text.size() ? static_cast<unsigned char>(text[lead]) : 0;
  if (b0 < 0xC2 || b0 > 0xF4) return 0;
  // A lead byte whose maximal subpart runs to the end: a well-formed start
  // that the end cut short.
  const utf8::Decoded d = utf8::decode(text, lead);
  return !d.valid && d.length == text.size() - lead ? d.length : 0;
}

std::string_view trim_whitespace(std::string_view text) {
  while (!text.empty()) {
    const utf8::Decoded d = utf8::decode(text, 0);
    if (!d.valid || !is_white_space(d.cp)) break;
    text.remove_prefix(d.length);
  }
  while (!text.empty()) {
    const std::size_t len = last_char_len(text);
    const utf8::Decoded d = utf8::decode(text, text.size() - len);
    // Trimming stops unless decoding from the found start uses exactly the bytes up to the end.
    if (!d.valid || d.length != len || !is_white_space(d.cp)) break;
    text.remove_suffix(len);
  }
  return text;
}

}  // namespace tovrin::audit::detail
