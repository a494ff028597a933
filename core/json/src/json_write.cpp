/*
 * Turns a JsonValue tree into compact JSON text, and builds pretty-printed objects one call at a
 * time. write_compact caps the caller's depth at kWriteDepthLimit and hands off to the recursive
 * write_value. write_value sends scalars to append_integer, format_double and write_string, and
 * recurses through arrays and objects while counting depth. write_string copies plain runs of
 * bytes in bulk between the special bytes that detail::find_special locates, and puts in the text
 * that escape_of gives for each one. PrettyWriter keeps a stack with one member count per open
 * object, so begin_object, key, value and end_object calls must nest, and finish moves the text
 * out.
 */
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "canonical_rules.hpp"
#include "json_internal.hpp"
#include "json_scan.hpp"
#include "tovrin/number_text.hpp"

namespace tovrin::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

template <class Int>
void append_integer(Int n, std::string& out) {
  // 24 bytes hold any 64-bit integer (at most 20 digits, or 19 plus a sign), so the result's ptr
  // marks the end of the written digits.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

// Appends v to out; depth counts containers already opened, and scalars return before the check,
// so they never count. With max_depth 1, "[]" passes (depth becomes 1) but "[[]]" fails at the
// inner array (2 > 1). On failure out keeps the partial text written so far.
JsonResult<void> write_value(const JsonValue& v, std::string& out, int depth, int max_depth) {
  switch (v.type()) {
    case JsonValue::Type::Null: out += "null"; return {};
    case JsonValue::Type::Bool: out += v.as_bool() ? "true" : "false"; return {};
    case JsonValue::Type::UInt: append_integer(v.as_uint(), out); return {};
    case JsonValue::Type::Int: append_integer(v.as_int(), out); return {};
    case JsonValue::Type::Double: out += format_double(v.as_double()); return {};
    case JsonValue::Type::String: write_string(v.as_string(), out); return {};
    case JsonValue::Type::Array:
    case JsonValue::Type::Object: break;
  }
  // Values built in code may nest arbitrarily deep; refuse rather than let
  // the recursion exhaust the stack.
  if (++depth > max_depth) return std::unexpected(JsonError{"recursion limit exceeded"});
  if (v.is_array()) {
    out.push_back('[');
    bool first = true;
    for (const auto& item : v.as_array()) {
      // Comma before every element but the first.
      if (!first) out.push_back(',');
      first = false;
      // The first error is returned unchanged, leaving the enclosing brackets unclosed in out.
      if (auto r = write_value(item, out, depth, max_depth); !r) return r;
    }
    out.push_back(']');
    return {};
  }
  out.push_back('{');
  bool first = true;
  // Members are written in the order the Object iterates them; nothing is sorted here.
  for (const auto& [key, item] : v.as_object()) {
    if (!first) out.push_back(',');
    first = false;
    write_string(key, out);
    out.push_back(':');
    if (auto r = write_value(item, out, depth, max_depth); !r) return r;
  }
  out.push_back('}');
  return {};
}

}  // namespace

namespace detail {

std::string_view escape_of(unsigned char c) {
  switch (c) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\b': return "\\b";
    case '\t': return "\\t";
    case '\n': return "\\n";
    case '\f': return "\\f";
    case '\r': return "\\r";
    default: break;
  }
  if (c >= 0x20) return {};
  static constexpr auto kLong = [] {
    std::array<std::array<char, 6>, 0x20> t{};
    for (std::size_t i = 0; i < t.size(); ++i) {
      t[i] = {'\\', 'u', '0', '0', kHex[i >> 4], kHex[i & 0xF]};
    }
    return t;
  }();
  return {kLong[c].data(), kLong[c].size()};
}

}  // namespace detail

// run marks the first byte not yet copied. For a"b, find_special stops at index 1, "a" and then \"
// are appended and run becomes 2; the next search finds nothing, so the tail "b" is appended after
// the loop.
void write_string(std::string_view text, std::string& out) {
  out.push_back('"');
  std::size_t run = 0;
  // The loop steps i past each special byte before searching again, and ends once the returned
  // position is at or past text.size().
  for (std::size_t i = 0; (i = detail::find_special(text, i, false)) < text.size(); ++i) {
    out.append(text.data() + run, i - run);
    out.append(detail::escape_of(static_cast<unsigned char>(text[i])));
    run = i + 1;
  }
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
}

std::string format_double(double d) {
  if (!std::isfinite(d)) return "null";  // no JSON form; parsed values never hold these
  return number_text::to_text(d, number_text::kJson);
}

JsonResult<void> write_compact(const JsonValue& value, std::string& out, int max_depth) {
  // The caller's max_depth can only lower the cap, never raise it; depth starts at 0, so a
  // top-level container counts as level 1.
  return write_value(value, out, 0, std::min(max_depth, kWriteDepthLimit));
}

JsonResult<std::string> to_compact_string(const JsonValue& value) {
  std::string out;
  // out is local, so on failure the partial text is dropped and only the error is returned.
  if (auto r = write_compact(value, out); !r) return std::unexpected(std::move(r.error()));
  return out;
}

// Nesting depth equals counts_.size(), which key and end_object use to indent by two spaces per
// open object.
void PrettyWriter::begin_object() {
  out_.push_back('{');
  counts_.push_back(0);
}

void PrettyWriter::key(std::string_view name) {
  // The post-increment puts a comma before every key but the first in the current object; counts_
  // must be non-empty, so key needs a preceding begin_object.
  if (counts_.back()++ > 0) out_.push_back(',');
  out_.push_back('\n');
  out_.append(2 * counts_.size(), ' ');
  write_string(name, out_);
  out_ += ": ";
}

// Writes no comma or newline, so it has to follow a key.
void PrettyWriter::value(std::string_view text) { write_string(text, out_); }

void PrettyWriter::value(std::uint64_t n) { append_integer(n, out_); }

JsonResult<void> PrettyWriter::compact(const JsonValue& v) { return write_compact(v, out_); }

// An empty object closes as "{}" on the same line; otherwise the brace goes on a new line,
// indented to the enclosing level measured after the pop.
void PrettyWriter::end_object() {
  const bool had_members = counts_.back() > 0;
  counts_.pop_back();
  if (had_members) {
    out_.push_back('\n');
    out_.append(2 * counts_.size(), ' ');
  }
  out_.push_back('}');
}

// Rvalue-qualified, so it is called as std::move(w).finish() and takes the buffer out of the
// writer.
std::string PrettyWriter::finish() && { return std::move(out_); }

}  // namespace tovrin::json
