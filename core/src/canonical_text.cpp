#include "canonical_text.hpp"

#include <cstdint>

#include "json_scan.hpp"
#include "tovrin/json.hpp"

namespace tovrin::canonical::detail {

namespace {

constexpr std::size_t kNo = std::string_view::npos;

// A string without escapes reads back to its own bytes, and those bytes need
// no escape when written (quotes, backslashes and control bytes cannot occur
// raw in accepted text). Any escape is left to the writer. Returns the end
// of the closing quote.
std::size_t string_end(std::string_view t, std::size_t i) {
  const std::size_t q = json::detail::find_special(t, i + 1, false);
  return q < t.size() && t[q] == '"' ? q + 1 : kNo;
}

// Integers only: a fraction or exponent reads as a double, whose canonical
// text may differ; so may "-0" and anything outside the exact range.
std::size_t number_end(std::string_view t, std::size_t i) {
  const bool negative = t[i] == '-';
  std::size_t j = negative ? i + 1 : i;
  const std::size_t digits_begin = j;
  std::uint64_t n = 0;
  for (; j < t.size() && t[j] >= '0' && t[j] <= '9'; ++j) {
    if (j - digits_begin >= 16) return kNo;  // 2^53 - 1 has 16 digits
    n = n * 10 + static_cast<std::uint64_t>(t[j] - '0');
  }
  if (j == digits_begin || n > 9007199254740991ULL || (negative && n == 0)) return kNo;
  if (j < t.size() && (t[j] == '.' || t[j] == 'e' || t[j] == 'E')) return kNo;
  return j;
}

std::size_t value_end(std::string_view t, std::size_t i, int depth);

std::size_t array_end(std::string_view t, std::size_t i, int depth) {
  ++i;
  if (i < t.size() && t[i] == ']') return i + 1;
  for (;;) {
    i = value_end(t, i, depth);
    if (i >= t.size()) return kNo;
    if (t[i] == ']') return i + 1;
    if (t[i] != ',') return kNo;
    ++i;
  }
}

// Members must come in strictly ascending byte order (so no repeats) with
// no byte of 0xF0 or above in a name: only then is the byte order the
// writer's UTF-16 order.
std::size_t object_end(std::string_view t, std::size_t i, int depth) {
  ++i;
  if (i < t.size() && t[i] == '}') return i + 1;
  std::string_view previous;
  for (bool first = true;; first = false) {
    if (i >= t.size() || t[i] != '"') return kNo;
    const std::size_t key_end = string_end(t, i);
    if (key_end == kNo) return kNo;
    const std::string_view key = t.substr(i + 1, key_end - i - 2);
    for (char c : key) {
      if (static_cast<unsigned char>(c) >= 0xF0) return kNo;
    }
    if (!first && !(previous < key)) return kNo;
    previous = key;
    if (key_end >= t.size() || t[key_end] != ':') return kNo;
    i = value_end(t, key_end + 1, depth);
    if (i >= t.size()) return kNo;
    if (t[i] == '}') return i + 1;
    if (t[i] != ',') return kNo;
    ++i;
  }
}

std::size_t value_end(std::string_view t, std::size_t i, int depth) {
  if (i >= t.size()) return kNo;
  switch (t[i]) {
    case '"': return string_end(t, i);
    case '{': return depth < json::kParseDepthLimit ? object_end(t, i, depth + 1) : kNo;
    case '[': return depth < json::kParseDepthLimit ? array_end(t, i, depth + 1) : kNo;
    case 't': return t.substr(i, 4) == "true" ? i + 4 : kNo;
    case 'f': return t.substr(i, 5) == "false" ? i + 5 : kNo;
    case 'n': return t.substr(i, 4) == "null" ? i + 4 : kNo;
    default:
      if (t[i] == '-' || (t[i] >= '0' && t[i] <= '9')) return number_end(t, i);
      return kNo;  // whitespace, which the writer never puts out
  }
}

}  // namespace

std::size_t canonical_value_end(std::string_view text, std::size_t pos) {
  return value_end(text, pos, 0);
}

}  // namespace tovrin::canonical::detail
