#include <algorithm>
#include <charconv>
#include <cstring>
#include <system_error>

#include "json_internal.hpp"
#include "tovrin/utf8.hpp"
#include "json_scan.hpp"

namespace tovrin::json::detail {

namespace {

#define TRY(expr)                                                   \
  do {                                                              \
    if (auto tovrin_r_ = (expr); !tovrin_r_) {                      \
      return std::unexpected(std::move(tovrin_r_.error()));         \
    }                                                               \
  } while (0)

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// For a syntactically valid decimal number that std::from_chars found out of
// range: whether it is too large (true) or too small (false) for a double.
bool magnitude_too_large(std::string_view num) {
  std::size_t i = num[0] == '-' ? 1 : 0;
  std::int64_t order = 0;  // decimal exponent of the first non-zero digit
  bool found = false;
  std::int64_t int_digits = 0;
  for (; i < num.size() && is_digit(num[i]); ++i) {
    if (found) ++int_digits;
    else if (num[i] != '0') found = true;
  }
  if (found) order = int_digits;
  if (i < num.size() && num[i] == '.') {
    ++i;
    std::int64_t pos = 0;
    for (; i < num.size() && is_digit(num[i]); ++i) {
      ++pos;
      if (!found && num[i] != '0') {
        found = true;
        order = -pos;
      }
    }
  }
  std::int64_t exp = 0;
  if (i < num.size() && (num[i] == 'e' || num[i] == 'E')) {
    ++i;
    bool neg = false;
    if (num[i] == '+' || num[i] == '-') neg = num[i++] == '-';
    for (; i < num.size(); ++i) exp = std::min<std::int64_t>(exp * 10 + (num[i] - '0'), 1'000'000'000);
    if (neg) exp = -exp;
  }
  return order + exp >= 0;
}

// a < b in byte order. Neighbouring member names nearly always differ in
// their first byte: decide there without a call.
bool ascending(std::string_view a, std::string_view b) {
  if (!a.empty() && !b.empty() && a[0] != b[0]) {
    return static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0]);
  }
  return a < b;
}

// Integers the canonical writer puts out as their plain digits, which are
// then the digits they were read from (the reader refuses leading zeros).
bool exact_integer(const JsonValue& n) {
  constexpr std::uint64_t kMaxSafe = 9007199254740991ULL;  // 2^53 - 1
  if (n.is_uint()) return n.as_uint() <= kMaxSafe;
  return n.is_int() && n.as_int() >= -static_cast<std::int64_t>(kMaxSafe);
}

}  // namespace

JsonError TextReader::error_at(std::string_view message, std::size_t consumed) const {
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < consumed; ++i) {
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  std::string m(message);
  m += " at line ";
  m += std::to_string(line);
  m += " column ";
  m += std::to_string(consumed - line_start);
  return JsonError{std::move(m)};
}

JsonError TextReader::error(std::string_view message) const { return error_at(message, pos_); }

JsonError TextReader::peek_error(std::string_view message) const {
  return error_at(message, std::min(pos_ + 1, text_.size()));
}

JsonResult<void> TextReader::parse_ident(std::string_view rest) {
  for (char c : rest) {
    if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing a value"));
    if (text_[pos_++] != c) return std::unexpected(error("expected ident"));
  }
  return {};
}

JsonResult<TextReader::NumberSpan> TextReader::scan_number(bool negative) {
  const std::size_t begin = negative ? pos_ - 1 : pos_;
  const std::size_t n = text_.size();
  if (pos_ >= n) return std::unexpected(error("EOF while parsing a value"));
  const char first = text_[pos_++];
  if (first == '0') {
    if (pos_ < n && is_digit(text_[pos_])) return std::unexpected(peek_error("invalid number"));
  } else if (is_digit(first)) {
    while (pos_ < n && is_digit(text_[pos_])) ++pos_;
  } else {
    return std::unexpected(error("invalid number"));
  }
  bool integral = true;
  if (pos_ < n && text_[pos_] == '.') {
    ++pos_;
    integral = false;
    if (pos_ >= n) return std::unexpected(peek_error("EOF while parsing a value"));
    if (!is_digit(text_[pos_])) return std::unexpected(peek_error("invalid number"));
    while (pos_ < n && is_digit(text_[pos_])) ++pos_;
  }
  if (pos_ < n && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    integral = false;
    if (pos_ < n && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (pos_ >= n) return std::unexpected(error("EOF while parsing a value"));
    if (!is_digit(text_[pos_++])) return std::unexpected(error("invalid number"));
    while (pos_ < n && is_digit(text_[pos_])) ++pos_;
  }
  return NumberSpan{begin, integral};
}

JsonResult<JsonValue> TextReader::parse_number(bool negative) {
  auto span = scan_number(negative);
  if (!span) return std::unexpected(std::move(span.error()));
  const char* b = text_.data() + span->begin;
  const char* e = text_.data() + pos_;
  if (span->integral) {
    if (!negative) {
      std::uint64_t u = 0;
      if (std::from_chars(b, e, u).ec == std::errc{}) return JsonValue(u);
    } else if (e - b == 2 && b[1] == '0') {
      return JsonValue(-0.0);  // "-0" has no integer form
    } else {
      std::int64_t i = 0;
      if (std::from_chars(b, e, i).ec == std::errc{}) return JsonValue(i);
    }
    // Beyond the 64-bit ranges: held as a double.
  }
  double d = 0;
  if (std::from_chars(b, e, d).ec == std::errc::result_out_of_range) {
    if (magnitude_too_large(std::string_view(b, static_cast<std::size_t>(e - b)))) {
      return std::unexpected(error("number out of range"));
    }
    d = negative ? -0.0 : 0.0;
  }
  return JsonValue(d);
}

JsonResult<std::uint16_t> TextReader::parse_hex4() {
  if (text_.size() - pos_ < 4) {
    pos_ = text_.size();
    return std::unexpected(error("EOF while parsing a string"));
  }
  unsigned v = 0;
  bool ok = true;
  for (int k = 0; k < 4; ++k) {
    int h = hex_value(text_[pos_ + k]);
    ok = ok && h >= 0;
    v = (v << 4) | static_cast<unsigned>(h & 0xF);
  }
  pos_ += 4;
  if (!ok) return std::unexpected(error("invalid escape"));
  return static_cast<std::uint16_t>(v);
}

JsonResult<void> TextReader::parse_escape() {
  const std::size_t n = text_.size();
  if (pos_ >= n) return std::unexpected(error("EOF while parsing a string"));
  switch (text_[pos_++]) {
    case '"': scratch_.push_back('"'); return {};
    case '\\': scratch_.push_back('\\'); return {};
    case '/': scratch_.push_back('/'); return {};
    case 'b': scratch_.push_back('\b'); return {};
    case 'f': scratch_.push_back('\f'); return {};
    case 'n': scratch_.push_back('\n'); return {};
    case 'r': scratch_.push_back('\r'); return {};
    case 't': scratch_.push_back('\t'); return {};
    case 'u': break;
    default: return std::unexpected(error("invalid escape"));
  }
  auto first = parse_hex4();
  if (!first) return std::unexpected(std::move(first.error()));
  std::uint32_t cp = *first;
  if (cp >= 0xDC00 && cp <= 0xDFFF) {
    return std::unexpected(error("lone leading surrogate in hex escape"));
  }
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    for (char expected : {'\\', 'u'}) {
      if (pos_ >= n) return std::unexpected(error("EOF while parsing a string"));
      if (text_[pos_++] != expected) return std::unexpected(error("unexpected end of hex escape"));
    }
    auto second = parse_hex4();
    if (!second) return std::unexpected(std::move(second.error()));
    if (*second < 0xDC00 || *second > 0xDFFF) {
      return std::unexpected(error("lone leading surrogate in hex escape"));
    }
    cp = 0x10000 + ((cp - 0xD800) << 10) + (*second - 0xDC00);
  }
  utf8::append(cp, scratch_);
  return {};
}

JsonResult<std::string_view> TextReader::parse_string() {
  const std::size_t n = text_.size();
  const std::size_t start = pos_;
  std::size_t segment = pos_;
  bool escaped = false;
  for (;;) {
    pos_ = find_special(text_, pos_, true);
    if (pos_ >= n) return std::unexpected(error("EOF while parsing a string"));
    const auto c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      std::string_view out;
      if (escaped) {
        scratch_.append(text_.data() + segment, pos_ - segment);
        out = scratch_;
      } else {
        out = text_.substr(start, pos_ - start);
      }
      ++pos_;
      return out;
    }
    if (c == '\\') {
      if (!escaped) {
        scratch_.clear();
        escaped = true;
        canonical_ = false;  // the writer may escape differently
      }
      scratch_.append(text_.data() + segment, pos_ - segment);
      ++pos_;
      TRY(parse_escape());
      segment = pos_;
      continue;
    }
    if (c < 0x20) {
      ++pos_;
      return std::unexpected(
          error("control character (\\u0000-\\u001F) found while parsing a string"));
    }
    const std::size_t len = utf8::sequence_length(text_, pos_);
    if (len == 0) {
      ++pos_;
      return std::unexpected(error("invalid unicode code point"));
    }
    pos_ += len;
  }
}

JsonResult<void> TextReader::parse_value(JsonValue& out) {
  const int c = peek_ws();
  switch (c) {
    case -1: return std::unexpected(peek_error("EOF while parsing a value"));
    case 'n': eat(); TRY(parse_ident("ull")); out = nullptr; return {};
    case 't': eat(); TRY(parse_ident("rue")); out = true; return {};
    case 'f': eat(); TRY(parse_ident("alse")); out = false; return {};
    case '"': {
      eat();
      auto s = parse_string();
      if (!s) return std::unexpected(std::move(s.error()));
      if (build_) out = JsonValue(*s);
      return {};
    }
    case '[':
      TRY(enter());
      eat();
      TRY(parse_array(out));
      leave();
      return {};
    case '{':
      TRY(enter());
      eat();
      TRY(parse_object(out));
      leave();
      return {};
    default: break;
  }
  if (c != '-' && !is_digit(static_cast<char>(c))) {
    return std::unexpected(peek_error("expected value"));
  }
  if (c == '-') eat();
  auto num = parse_number(c == '-');
  if (!num) return std::unexpected(std::move(num.error()));
  if (build_) {
    out = std::move(*num);
  } else if (!exact_integer(*num)) {
    canonical_ = false;  // doubles and "-0" may be written differently
  }
  return {};
}

JsonResult<void> TextReader::parse_array(JsonValue& out) {
  Array items;
  for (bool first = true;; first = false) {
    int c = peek_ws();
    if (c == ']') break;
    if (c == ',' && !first) {
      eat();
      c = peek_ws();
      if (c == ']') return std::unexpected(peek_error("trailing comma"));
    } else if (c == -1) {
      return std::unexpected(peek_error("EOF while parsing a list"));
    } else if (!first) {
      return std::unexpected(peek_error("expected `,` or `]`"));
    }
    if (build_) {
      items.emplace_back();
      TRY(parse_value(items.back()));
    } else {
      TRY(parse_value(out));
    }
  }
  eat();
  if (build_) out = JsonValue(std::move(items));
  return {};
}

JsonResult<void> TextReader::parse_object(JsonValue& out) {
  // Enough for a receipt's members at every level without regrowing.
  if (build_ && open_members_.capacity() == 0) open_members_.reserve(32);
  const std::size_t base = open_members_.size();
  struct Unwind {  // drops this object's members on every way out
    std::vector<Object::Member>& v;
    std::size_t base;
    ~Unwind() { v.resize(base); }
  } unwind{open_members_, base};
  std::string_view previous_key;
  for (bool first = true;; first = false) {
    int c = peek_ws();
    if (c == '}') break;
    if (c == ',' && !first) {
      eat();
      c = peek_ws();
    } else if (c == -1) {
      return std::unexpected(peek_error("EOF while parsing an object"));
    } else if (!first) {
      return std::unexpected(peek_error("expected `,` or `}`"));
    }
    if (c == '}') return std::unexpected(peek_error("trailing comma"));
    if (c == -1) return std::unexpected(peek_error("EOF while parsing a value"));
    if (c != '"') return std::unexpected(peek_error("key must be a string"));
    eat();
    auto key = parse_string();
    if (!key) return std::unexpected(std::move(key.error()));
    if (build_) {
      open_members_.emplace_back(std::string(*key), JsonValue());
    } else if (canonical_) {
      // Byte order is the writer's UTF-16 order unless a name holds a
      // supplementary character (lead byte 0xF0 and up); strictly ascending
      // also rules out repeats, of which the parsed value keeps the last.
      if (!first && !ascending(previous_key, *key)) canonical_ = false;
      for (char k : *key) {
        if (static_cast<unsigned char>(k) >= 0xF0) canonical_ = false;
      }
      previous_key = *key;  // unescaped (else canonical_ is off): a view of the text
    }
    c = peek_ws();
    if (c == -1) return std::unexpected(peek_error("EOF while parsing an object"));
    if (c != ':') return std::unexpected(peek_error("expected `:`"));
    eat();
    c = peek_ws();
    if (!build_) {
      TRY(parse_value(out));
    } else if (c == '{' || c == '[') {
      // Into a local: nested objects grow open_members_ meanwhile, which
      // may move the slot.
      JsonValue value;
      TRY(parse_value(value));
      open_members_.back().second = std::move(value);
    } else {
      TRY(parse_value(open_members_.back().second));
    }
  }
  eat();
  if (!build_) return {};
  const auto first = open_members_.begin() + static_cast<std::ptrdiff_t>(base);
  std::vector<Object::Member> members(std::make_move_iterator(first),
                                      std::make_move_iterator(open_members_.end()));
  out = JsonValue(Object::from_members(std::move(members)));
  return {};
}

JsonResult<void> TextReader::skip_value() {
  // Open containers, innermost last. Kept on the heap so that depth costs no
  // stack: ignored members may nest without limit.
  std::string open;
  for (;;) {
    int c = peek_ws();
    bool opened = false;
    switch (c) {
      case -1: return std::unexpected(peek_error("EOF while parsing a value"));
      case 'n': eat(); TRY(parse_ident("ull")); break;
      case 't': eat(); TRY(parse_ident("rue")); break;
      case 'f': eat(); TRY(parse_ident("alse")); break;
      case '"': eat(); TRY(parse_string()); break;
      case '[':
      case '{':
        eat();
        open.push_back(static_cast<char>(c));
        opened = true;
        break;
      case '-': eat(); TRY(scan_number(true)); break;
      default:
        if (!is_digit(static_cast<char>(c))) return std::unexpected(peek_error("expected value"));
        TRY(scan_number(false));
    }
    // Close what ends here, then stop where the next value starts.
    bool after_value = !opened;
    for (;;) {
      if (open.empty()) return {};
      const bool list = open.back() == '[';
      c = peek_ws();
      if (after_value && c == ',') {
        eat();
        break;
      }
      if (c == (list ? ']' : '}')) {
        eat();
        open.pop_back();
        after_value = true;
        continue;
      }
      if (c == -1) {
        return std::unexpected(
            peek_error(list ? "EOF while parsing a list" : "EOF while parsing an object"));
      }
      if (after_value) {
        return std::unexpected(peek_error(list ? "expected `,` or `]`" : "expected `,` or `}`"));
      }
      break;
    }
    if (open.back() == '{') {
      c = peek_ws();
      if (c == -1) return std::unexpected(peek_error("EOF while parsing an object"));
      if (c != '"') return std::unexpected(peek_error("key must be a string"));
      eat();
      TRY(parse_string());
      c = peek_ws();
      if (c == -1) return std::unexpected(peek_error("EOF while parsing an object"));
      if (c != ':') return std::unexpected(peek_error("expected `:`"));
      eat();
    }
  }
}

JsonError TextReader::invalid_type_here(std::string_view expected) {
  const int c = pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1;
  JsonValue found;
  switch (c) {
    case 'n':
      eat();
      if (auto r = parse_ident("ull"); !r) return std::move(r.error());
      break;
    case 't':
    case 'f':
      eat();
      if (auto r = parse_ident(c == 't' ? "rue" : "alse"); !r) return std::move(r.error());
      found = c == 't';
      break;
    case '"': {
      eat();
      auto s = parse_string();
      if (!s) return std::move(s.error());
      found = JsonValue(*s);
      break;
    }
    case '[': return peek_error(invalid_type_message("sequence", expected));
    case '{': return peek_error(invalid_type_message("map", expected));
    default: {
      if (c != '-' && !is_digit(static_cast<char>(c))) return peek_error("expected value");
      if (c == '-') eat();
      auto num = parse_number(c == '-');
      if (!num) return std::move(num.error());
      found = std::move(*num);
    }
  }
  return error(invalid_type_message(describe(found), expected));
}

}  // namespace tovrin::json::detail
