// Internals shared by the parser, the writers and the record reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "tovrin/json.hpp"

namespace tovrin::json::detail {

// How a message names a value that was found: "null", "integer `5`",
// "string \"a\"", "sequence", ... Only scalars and the container kinds;
// strings as `strings` says.
std::string describe(const JsonValue& v, FoundStrings strings);
// "invalid type: {found}, expected {expected}", without position.
std::string invalid_type_message(std::string_view found, std::string_view expected);

// The unsigned-integer member rule (u8, u32) on a found value: an integer
// within 0..max is stored in `out` and yields an empty text; anything else
// yields the message (without position).
std::string read_unsigned(const JsonValue& found, std::uint64_t max, std::string_view expected,
                          std::uint64_t& out, FoundStrings strings);

// What a reader does with the values it reads. Check reads exactly as Build
// does (same checks, same messages) but keeps nothing. Skip checks syntax
// only, as a reader dropping unwanted members does: numbers are not
// converted, depth is not counted, and a comma before a closing bracket is
// reported as a missing value rather than as a trailing comma.
enum class Mode : std::uint8_t { Build, Check, Skip };

// A cursor over one JSON text, and the one place its grammar is written:
// values are read by parse_value (Build, Check) and skip_value (Skip); the
// record reader and the member picker drive the same container steps
// (next_element, next_key, colon) with their own handling of each value.
//
// Positions follow one rule: an error about what was just read points at
// its last byte ("consumed"), an error about the next byte points at that
// byte ("peek"). Columns count bytes from 1, 0 when nothing of the line has
// been consumed yet.
class TextReader {
 public:
  explicit TextReader(std::string_view text) : text_(text) {}
  // For a text that holds secrets: the strings it decodes go to a buffer
  // that never regrows (so leaves no copies behind) and is wiped when the
  // reader goes.
  struct HoldsSecrets {};
  TextReader(std::string_view text, HoldsSecrets) : text_(text), secret_(true) {
    scratch_.reserve(text.size());  // a decoded string is never longer than its text
  }
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;
  ~TextReader() {
    if (secret_) wipe_scratch();
  }

  // Skips whitespace; the next byte, or -1 at the end.
  int peek_ws() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return static_cast<unsigned char>(c);
      ++pos_;
      canonical_ = false;
    }
    return -1;
  }
  void eat() { ++pos_; }

  JsonError error(std::string_view message) const;       // at the last consumed byte
  JsonError peek_error(std::string_view message) const;  // at the next byte
  JsonError error_at(std::string_view message, std::size_t consumed) const;
  // The text ended inside `what` ("a value", "a string", "a list", "an
  // object"): an Eof error at the end of the text.
  JsonError eof_error(std::string_view what) const;

  // Any JSON value, depth-counted.
  JsonResult<void> parse_value(JsonValue& out);
  // Exactly parse_value's checks and messages, but nothing is built.
  // Afterwards checked_canonical() tells whether the value's text is exactly
  // what canonicalize() writes for the value parse_value would build.
  // Without `track_canonical`, checked_canonical() says false and no member
  // name is copied aside to compare the next one with.
  JsonResult<void> check_value(bool track_canonical = true) {
    mode_ = Mode::Check;
    canonical_ = track_canonical;
    JsonValue unused;
    auto r = parse_value(unused);
    mode_ = Mode::Build;
    return r;
  }
  std::size_t pos() const { return pos_; }
  std::string_view text() const { return text_; }
  bool checked_canonical() const { return canonical_; }
  // After the opening quote. The view lives until the next string is read.
  // In Mode::Skip escapes get the syntax check only: a lone surrogate is a
  // valid JSON escape, and reads as U+FFFD.
  // A template so that the common modes pay nothing for the rare one.
  template <Mode mode = Mode::Build>
  JsonResult<std::string_view> parse_string();
  // At the first digit, or after a consumed '-'. Integers that fit come out
  // as integers, everything else as a double.
  JsonResult<JsonValue> parse_number(bool negative);
  // After the first letter of a literal: checks the rest of it.
  JsonResult<void> parse_ident(std::string_view rest);
  // Checks the syntax of one value and drops it; no depth limit, no stack.
  JsonResult<void> skip_value();
  // The value at the cursor is of the wrong kind: reads a scalar whole and
  // reports it as found instead of `expected`.
  JsonError invalid_type_here(std::string_view expected);

  // Container punctuation. With the cursor after the opening bracket
  // (`first`) or after a value: true with the cursor before the next
  // element, false after the closing ']'.
  JsonResult<bool> next_element(bool first, Mode mode = Mode::Build);
  // The same for objects: true with the next member's name read into `key`
  // (a view as parse_string gives), false after the closing '}'. Follow a
  // true with colon() and the member's value.
  JsonResult<bool> next_key(bool first, std::string_view& key, Mode mode = Mode::Build);
  JsonResult<void> colon();
  // After the last element of an array of fixed length: its ']', refusing
  // anything more as trailing characters.
  JsonResult<void> close_array();

  // Takes one level of nesting; call with the cursor on the bracket.
  JsonResult<void> enter() {
    if (--depth_ == 0) return std::unexpected(peek_error("recursion limit exceeded"));
    return {};
  }
  void leave() { ++depth_; }
  // Only whitespace may be left.
  JsonResult<void> end() {
    if (peek_ws() != -1) return std::unexpected(peek_error("trailing characters"));
    return {};
  }

 private:
  struct NumberSpan {
    std::size_t begin;  // at the '-' when negative
    bool integral;
  };
  JsonResult<NumberSpan> scan_number(bool negative);
  JsonResult<void> parse_escape(Mode mode);
  // The rest of a \u escape of code unit `cp` read in Mode::Skip.
  JsonResult<void> skip_escape(std::uint32_t cp);
  JsonResult<std::uint16_t> parse_hex4();
  // A literal, string or number whose first byte `c` is at the cursor;
  // built into `out` in Mode::Build.
  template <Mode mode>
  JsonResult<void> scalar(int c, JsonValue* out = nullptr);
  // skip_value from an opening bracket at the cursor. Kept out of line: its
  // frame would otherwise burden every skipped scalar.
  [[gnu::noinline]] JsonResult<void> skip_container();
  JsonResult<void> parse_array(JsonValue& out);
  JsonResult<void> parse_object(JsonValue& out);
  void wipe_scratch();

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = kParseDepthLimit;
  Mode mode_ = Mode::Build;  // of parse_value: Check while check_value runs
  // Cleared by whatever canonicalize() would write differently: blanks,
  // escapes, numbers other than exact integers, members out of order.
  bool canonical_ = true;
  bool secret_ = false;  // see HoldsSecrets
  std::string scratch_;  // decoded strings that held escapes
  // Members of the objects being read, innermost last: one growing buffer
  // instead of one per object, so each object allocates once, at its end.
  std::vector<Object::Member> open_members_;
};

// The container steps run once per element and member of every text read:
// forced inline, so that no reader pays a call (and a result in memory) for
// them; the log walks measurably slower otherwise.
[[gnu::always_inline]] inline JsonResult<bool> TextReader::next_element(bool first, Mode mode) {
  int c = peek_ws();
  if (c == ']') {
    eat();
    return false;
  }
  if (c == -1) return std::unexpected(eof_error("a list"));
  if (first) return true;
  if (c != ',') return std::unexpected(peek_error("expected `,` or `]`"));
  eat();
  c = peek_ws();
  if (c == ']' && mode != Mode::Skip) return std::unexpected(peek_error("trailing comma"));
  return true;
}

[[gnu::always_inline]] inline JsonResult<bool> TextReader::next_key(bool first,
                                                                    std::string_view& key,
                                                                    Mode mode) {
  int c = peek_ws();
  if (c == '}') {
    eat();
    return false;
  }
  if (c == -1) return std::unexpected(eof_error("an object"));
  if (!first) {
    if (c != ',') return std::unexpected(peek_error("expected `,` or `}`"));
    eat();
    c = peek_ws();
    if (c == -1) return std::unexpected(eof_error(mode == Mode::Skip ? "an object" : "a value"));
    if (c == '}' && mode != Mode::Skip) return std::unexpected(peek_error("trailing comma"));
  }
  if (c != '"') return std::unexpected(peek_error("key must be a string"));
  eat();
  auto s = mode == Mode::Skip ? parse_string<Mode::Skip>() : parse_string<Mode::Build>();
  if (!s) return std::unexpected(std::move(s.error()));
  key = *s;
  return true;
}

[[gnu::always_inline]] inline JsonResult<void> TextReader::colon() {
  const int c = peek_ws();
  if (c == -1) return std::unexpected(eof_error("an object"));
  if (c != ':') return std::unexpected(peek_error("expected `:`"));
  eat();
  return {};
}

}  // namespace tovrin::json::detail
