/*
 * Parses JSON text from text_ by advancing the shared cursor pos_, in one of three modes: Build
 * makes JsonValues, Check validates and clears canonical_ when the text differs from what the
 * writer would emit, and Skip only steps over input. Strings come back as views into text_ when
 * they hold no escape, or into the reused scratch_ buffer when they do, so a returned view lasts
 * only until the next escaped string. Objects gather their members on the shared open_members_
 * stack, one segment per nesting level. Errors report the line and column from a rescan of the
 * text up to the failing byte.
 */
#include <algorithm>
#include <charconv>
#include <cstring>
#include <system_error>

#include "canonical_rules.hpp"
#include "json_internal.hpp"
#include "json_scan.hpp"
#include "tovrin/secret.hpp"
#include "tovrin/utf8.hpp"

namespace tovrin::json::detail {

namespace {

// Returns the error of a failing JsonResult from the enclosing function, so it only fits functions
// that themselves return a JsonResult.
#define TRY(expr)                                           \
  do {                                                      \
    if (auto tovrin_r_ = (expr); !tovrin_r_) {              \
      return std::unexpected(std::move(tovrin_r_.error())); \
    }                                                       \
  } while (0)

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Returns -1 for any byte that is not a hex digit, in either case.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// For a syntactically valid decimal number that std::from_chars found out of
// range: whether it is too large (true) or too small (false) for a double.
bool magnitude_too_large(std::string_view num) {
  // Finds the decimal exponent of the leading non-zero digit, then adds the written exponent. For
  // "1e400": order 0, exp 400, sum 400, too large. For "0.001e-400": order -3, exp -400, sum -403,
  // too small. For "123": int_digits counts the two digits after the '1', so order is 2.
  std::size_t i = num[0] == '-' ? 1 : 0;
  std::int64_t order = 0;  // decimal exponent of the first non-zero digit
  bool found = false;
  std::int64_t int_digits = 0;
  for (; i < num.size() && is_digit(num[i]); ++i) {
    if (found)
      ++int_digits;
    else if (num[i] != '0')
      found = true;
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
    for (; i < num.size(); ++i)
      exp = std::min<std::int64_t>(exp * 10 + (num[i] - '0'), 1'000'000'000);
    if (neg) exp = -exp;
  }
  return order + exp >= 0;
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

// Points at the end of the text and sets kind to Eof, so callers can tell truncated input from
// malformed input.
JsonError TextReader::eof_error(std::string_view what) const {
  std::string m("EOF while parsing ");
  m += what;
  JsonError e = error_at(m, text_.size());
  e.kind = JsonError::Kind::Eof;
  return e;
}

JsonError TextReader::error(std::string_view message) const { return error_at(message, pos_); }

// Counts the byte at pos_ as consumed, so the column names that byte itself.
JsonError TextReader::peek_error(std::string_view message) const {
  return error_at(message, std::min(pos_ + 1, text_.size()));
}

// The caller has already eaten the first letter. pos_ advances past a mismatched byte, so error()
// then points at it.
JsonResult<void> TextReader::parse_ident(std::string_view rest) {
  for (char c : rest) {
    if (pos_ >= text_.size()) return std::unexpected(eof_error("a value"));
    if (text_[pos_++] != c) return std::unexpected(error("expected ident"));
  }
  return {};
}

// Only checks the JSON number grammar and moves pos_ to its end. begin includes a '-' that the
// caller already ate. A leading '0' may not be followed by another digit, and a fraction or
// exponent makes the number non-integral.
JsonResult<TextReader::NumberSpan> TextReader::scan_number(bool negative) {
  const std::size_t begin = negative ? pos_ - 1 : pos_;
  const std::size_t n = text_.size();
  if (pos_ >= n) return std::unexpected(eof_error("a value"));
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
    if (pos_ >= n) return std::unexpected(eof_error("a value"));
    if (!is_digit(text_[pos_])) return std::unexpected(peek_error("invalid number"));
    while (pos_ < n && is_digit(text_[pos_])) ++pos_;
  }
  if (pos_ < n && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    integral = false;
    if (pos_ < n && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (pos_ >= n) return std::unexpected(eof_error("a value"));
    if (!is_digit(text_[pos_++])) return std::unexpected(error("invalid number"));
    while (pos_ < n && is_digit(text_[pos_])) ++pos_;
  }
  return NumberSpan{begin, integral};
}

// Integral text is tried as uint64, or as int64 when negative. Values beyond those ranges fall
// through to double. A double that is out of range is an error when too large and becomes a signed
// zero when too small, as in "-1e-400" becoming -0.0.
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

// All four bytes are read before any failure is reported, so pos_ always ends after them. For
// "00e9" the result is 0xE9. When fewer than four bytes remain, pos_ moves to the end for the Eof
// error.
JsonResult<std::uint16_t> TextReader::parse_hex4() {
  if (text_.size() - pos_ < 4) {
    pos_ = text_.size();
    return std::unexpected(eof_error("a string"));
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

JsonResult<void> TextReader::parse_escape(Mode mode) {
  const std::size_t n = text_.size();
  if (pos_ >= n) return std::unexpected(eof_error("a string"));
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
  if (mode == Mode::Skip) return skip_escape(cp);
  // A low surrogate with no high one before it is rejected outright in Build and Check modes.
  if (cp >= 0xDC00 && cp <= 0xDFFF) {
    return std::unexpected(error("lone leading surrogate in hex escape"));
  }
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    for (char expected : {'\\', 'u'}) {
      if (pos_ >= n) return std::unexpected(eof_error("a string"));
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

JsonResult<void> TextReader::skip_escape(std::uint32_t cp) {
  // A pair decodes as in any string, so that names still compare as they
  // are meant (the member picker reads names in this mode). A lone half is
  // valid JSON all the same and decodes to U+FFFD, which no name looked for
  // holds; what follows it is left to be read on its own.
  if (cp >= 0xD800 && cp <= 0xDBFF && text_.substr(pos_, 2) == "\\u") {
    // Rewinding to second_at when the pair fails lets the string loop read that second escape as
    // an escape of its own.
    const std::size_t second_at = pos_;
    pos_ += 2;
    auto second = parse_hex4();
    if (second && *second >= 0xDC00 && *second <= 0xDFFF) {
      utf8::append(0x10000 + ((cp - 0xD800) << 10) + (*second - 0xDC00), scratch_);
      return {};
    }
    pos_ = second_at;
  }
  utf8::append(cp >= 0xD800 && cp <= 0xDFFF ? 0xFFFD : cp, scratch_);
  return {};
}

// Expects pos_ just past the opening quote. find_special jumps over plain ASCII runs. Non-ASCII
// bytes must form a valid UTF-8 sequence, and raw control bytes are rejected. The text between
// escapes is copied into scratch_ one segment at a time.
template <Mode mode>
JsonResult<std::string_view> TextReader::parse_string() {
  const std::size_t n = text_.size();
  const std::size_t start = pos_;
  std::size_t segment = pos_;
  bool escaped = false;
  for (;;) {
    pos_ = find_special(text_, pos_, true);
    if (pos_ >= n) return std::unexpected(eof_error("a string"));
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
        // scratch_ is cleared only at this string's first escape, so later segments and escapes
        // accumulate after it.
        scratch_.clear();
        escaped = true;
      }
      scratch_.append(text_.data() + segment, pos_ - segment);
      const std::size_t escape = pos_;
      const std::size_t decoded = scratch_.size();
      ++pos_;
      TRY(parse_escape(mode));
      // Canonical only where the writer would write this very escape.
      if (canonical_ && (scratch_.size() != decoded + 1 ||
                         escape_of(static_cast<unsigned char>(scratch_.back())) !=
                             text_.substr(escape, pos_ - escape))) {
        canonical_ = false;
      }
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

template JsonResult<std::string_view> TextReader::parse_string<Mode::Build>();
template JsonResult<std::string_view> TextReader::parse_string<Mode::Skip>();

// Skip parses strings in Skip mode, which tolerates lone surrogates, and only scans numbers, so
// out-of-range numbers go unreported there. Check decodes strings strictly, as Build does, and
// converts numbers so it can judge whether they are canonical.
template <Mode mode>
JsonResult<void> TextReader::scalar(int c, JsonValue* out) {
  switch (c) {
    case 'n':
    case 't':
    case 'f':
      eat();
      TRY(parse_ident(c == 'n' ? "ull" : c == 't' ? "rue" : "alse"));
      // Non-Build callers such as skip_value pass no destination, so this returns before out is
      // touched.
      if constexpr (mode != Mode::Build) return {};
      if (c == 'n')
        *out = nullptr;
      else
        *out = c == 't';
      return {};
    case '"': {
      eat();
      auto s = parse_string<mode == Mode::Skip ? Mode::Skip : Mode::Build>();
      if (!s) return std::unexpected(std::move(s.error()));
      if constexpr (mode == Mode::Build) *out = JsonValue(*s);
      return {};
    }
    default: break;
  }
  if (c != '-' && !is_digit(static_cast<char>(c))) {
    return std::unexpected(peek_error("expected value"));
  }
  // scan_number expects pos_ past the sign, with begin stepping back over it.
  if (c == '-') eat();
  if constexpr (mode == Mode::Skip) {
    TRY(scan_number(c == '-'));
    return {};
  }
  auto num = parse_number(c == '-');
  if (!num) return std::unexpected(std::move(num.error()));
  if constexpr (mode == Mode::Build) {
    *out = std::move(*num);
  } else if (!safe_integer(*num)) {
    canonical_ = false;  // doubles and "-0" may be written differently
  }
  return {};
}

// Containers are bracketed by enter() and leave() around the recursive parse. Any mode_ other than
// Build parses scalars in Check mode.
JsonResult<void> TextReader::parse_value(JsonValue& out) {
  const int c = peek_ws();
  switch (c) {
    case -1: return std::unexpected(eof_error("a value"));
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
    default:
      return mode_ == Mode::Build ? scalar<Mode::Build>(c, &out) : scalar<Mode::Check>(c, &out);
  }
}

JsonResult<void> TextReader::close_array() {
  int c = peek_ws();
  if (c == ']') {
    eat();
    return {};
  }
  // After a comma, a closing bracket is reported as a trailing comma. Any other stray byte is
  // reported as trailing characters.
  if (c == -1) return std::unexpected(eof_error("a list"));
  if (c == ',') {
    eat();
    if (peek_ws() == ']') return std::unexpected(peek_error("trailing comma"));
  }
  return std::unexpected(peek_error("trailing characters"));
}

// Outside Build, every element is parsed into the same out as a throwaway slot, and items stays
// empty.
JsonResult<void> TextReader::parse_array(JsonValue& out) {
  Array items;
  for (bool first = true;; first = false) {
    auto more = next_element(first);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    if (mode_ == Mode::Build) {
      items.emplace_back();
      TRY(parse_value(items.back()));
    } else {
      TRY(parse_value(out));
    }
  }
  if (mode_ == Mode::Build) out = JsonValue(std::move(items));
  return {};
}

JsonResult<void> TextReader::parse_object(JsonValue& out) {
  const bool build = mode_ == Mode::Build;
  // Enough for a receipt's members at every level without regrowing.
  if (build && open_members_.capacity() == 0) open_members_.reserve(32);
  // Members at or above base belong to this object. Deeper objects push above them and truncate
  // back down before returning.
  const std::size_t base = open_members_.size();
  struct Unwind {  // drops this object's members on every way out
    std::vector<Object::Member>& v;
    std::size_t base;
    ~Unwind() { v.resize(base); }
  } unwind{open_members_, base};
  std::string_view previous_key;
  std::string previous_copy;  // of a name decoded from escapes: scratch_ is reused
  for (bool first = true;; first = false) {
    std::string_view key;
    auto more = next_key(first, key);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    if (build) {
      open_members_.emplace_back(std::string(key), JsonValue());
    } else if (canonical_) {
      // Strictly ascending also rules out repeats, of which the parsed
      // value keeps the last.
      if (!first && !utf16_less(previous_key, key)) canonical_ = false;
      previous_key = key;
      if (key.data() == scratch_.data()) previous_key = previous_copy = key;
    }
    TRY(colon());
    const int c = peek_ws();
    if (!build) {
      TRY(parse_value(out));
    } else if (c == '{' || c == '[') {
      // Into a local: nested objects grow open_members_ meanwhile, which
      // may move the slot.
      JsonValue value;
      TRY(parse_value(value));
      open_members_.back().second = std::move(value);
    } else {
      // A scalar cannot grow open_members_, so it can be parsed straight into the slot.
      TRY(parse_value(open_members_.back().second));
    }
  }
  if (!build) return {};
  // The members are moved out before Unwind runs, so the resize then only drops moved-from
  // entries. from_members sorts them and keeps the last of any repeated name.
  const auto first = open_members_.begin() + static_cast<std::ptrdiff_t>(base);
  std::vector<Object::Member> members(std::make_move_iterator(first),
                                      std::make_move_iterator(open_members_.end()));
  out = JsonValue(Object::from_members(std::move(members)));
  return {};
}

JsonResult<void> TextReader::skip_value() {
  // Most skipped values are scalars: those go without the container loop.
  const int c = peek_ws();
  if (c == -1) return std::unexpected(eof_error("a value"));
  // A scalar is skipped with no destination.
  if (c != '[' && c != '{') return scalar<Mode::Skip>(c);
  return skip_container();
}

// For "[1,{"a":2}]" the stack becomes "[" and then "[{". Reaching '}' pops to "[" and reaching ']'
// empties it, which ends the loop after exactly one value.
JsonResult<void> TextReader::skip_container() {
  // Open containers, innermost last. Kept on the heap so that depth costs no
  // stack: ignored members may nest without limit.
  std::string open;
  for (;;) {
    const int c = peek_ws();
    bool first = false;
    if (c == '[' || c == '{') {
      eat();
      open.push_back(static_cast<char>(c));
      first = true;
    } else if (c == -1) {
      return std::unexpected(eof_error("a value"));
    } else {
      TRY(scalar<Mode::Skip>(c));
    }
    // Close what ends here, then stop where the next value starts.
    for (;; first = false) {
      if (open.empty()) return {};
      std::string_view key;
      auto more =
          open.back() == '[' ? next_element(first, Mode::Skip) : next_key(first, key, Mode::Skip);
      if (!more) return std::unexpected(std::move(more.error()));
      if (*more) break;
      open.pop_back();
    }
    // A key has just been read inside an object, so its colon is consumed before the loop reads
    // the value.
    if (open.back() == '{') TRY(colon());
  }
}

// A scalar is parsed in Build mode only to describe it in the message. If that parse fails, its
// own error is returned instead.
JsonError TextReader::invalid_type_here(std::string_view expected) {
  const int c = pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1;
  if (c == '[') return peek_error(invalid_type_message("sequence", expected));
  if (c == '{') return peek_error(invalid_type_message("map", expected));
  JsonValue found;
  if (auto r = scalar<Mode::Build>(c, &found); !r) return std::move(r.error());
  return error(invalid_type_message(describe(found, FoundStrings::Quoted), expected));
}

void TextReader::wipe_scratch() {
  // Whatever an earlier, longer string left past the current end as well.
  scratch_.resize(scratch_.capacity());
  // The resize to capacity does not reallocate, so the wipe covers the same buffer that held
  // earlier strings.
  secret::wipe(scratch_);
}

}  // namespace tovrin::json::detail
