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
// "string \"a\"", "sequence", ... Only scalars and the container kinds.
std::string describe(const JsonValue& v);
// "invalid type: {found}, expected {expected}", without position.
std::string invalid_type_message(std::string_view found, std::string_view expected);

// The unsigned-integer member rule (u8, u32) on a found value: an integer
// within 0..max is stored in `out` and yields an empty text; anything else
// yields the message (without position).
std::string read_unsigned(const JsonValue& found, std::uint64_t max, std::string_view expected,
                          std::uint64_t& out);

// A cursor over one JSON text. Positions follow one rule: an error about what
// was just read points at its last byte ("consumed"), an error about the next
// byte points at that byte ("peek"). Columns count bytes from 1, 0 when
// nothing of the line has been consumed yet.
class TextReader {
 public:
  explicit TextReader(std::string_view text) : text_(text) {}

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

  // Any JSON value, depth-counted.
  JsonResult<void> parse_value(JsonValue& out);
  // Exactly parse_value's checks and messages, but nothing is built.
  // Afterwards checked_canonical() tells whether the value's text is exactly
  // what canonicalize() writes for the value parse_value would build.
  JsonResult<void> check_value() {
    build_ = false;
    canonical_ = true;
    JsonValue unused;
    auto r = parse_value(unused);
    build_ = true;
    return r;
  }
  std::size_t pos() const { return pos_; }
  std::string_view text() const { return text_; }
  bool checked_canonical() const { return canonical_; }
  // After the opening quote. The view lives until the next string is read.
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
  JsonResult<void> parse_escape();
  JsonResult<std::uint16_t> parse_hex4();
  JsonResult<void> parse_array(JsonValue& out);
  JsonResult<void> parse_object(JsonValue& out);

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = kParseDepthLimit;
  bool build_ = true;  // false while check_value runs: values are dropped
  // Cleared by whatever canonicalize() would write differently: blanks,
  // escapes, numbers other than exact integers, members out of UTF-16 order.
  bool canonical_ = true;
  std::string scratch_;  // decoded strings that held escapes
  // Members of the objects being read, innermost last: one growing buffer
  // instead of one per object, so each object allocates once, at its end.
  std::vector<Object::Member> open_members_;
};


}  // namespace tovrin::json::detail
