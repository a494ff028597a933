#include <algorithm>
#include <charconv>
#include <cmath>

#include "json_internal.hpp"
#include "json_scan.hpp"

namespace tovrin::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

template <class Int>
void append_integer(Int n, std::string& out) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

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
      if (!first) out.push_back(',');
      first = false;
      if (auto r = write_value(item, out, depth, max_depth); !r) return r;
    }
    out.push_back(']');
    return {};
  }
  out.push_back('{');
  bool first = true;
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

void write_string(std::string_view text, std::string& out) {
  out.push_back('"');
  std::size_t run = 0;
  for (std::size_t i = 0; (i = detail::find_special(text, i, false)) < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
}

// Shortest round-trip digits, laid out so that the text always reads back as
// a double: integral values keep ".0", large and small ones use an exponent.
std::string format_double(double d) {
  if (!std::isfinite(d)) return "null";  // no JSON form; parsed values never hold these
  if (d == 0) return std::signbit(d) ? "-0.0" : "0.0";
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));  // [-]d[.ddd]e(+|-)xx
  std::string out;
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  const std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exp10 = 0;
  std::string_view exp_text = sci.substr(e + 1);
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp10);

  const int length = static_cast<int>(digits.size());
  const int kk = exp10 + 1;  // 10^(kk-1) <= |d| < 10^kk
  const int k = kk - length;
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out.append(digits, 0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out += std::to_string(kk - 1);
  }
  return out;
}

JsonResult<void> write_compact(const JsonValue& value, std::string& out, int max_depth) {
  return write_value(value, out, 0, std::min(max_depth, kWriteDepthLimit));
}

JsonResult<std::string> to_compact_string(const JsonValue& value) {
  std::string out;
  if (auto r = write_compact(value, out); !r) return std::unexpected(std::move(r.error()));
  return out;
}

void PrettyWriter::begin_object() {
  out_.push_back('{');
  counts_.push_back(0);
}

void PrettyWriter::key(std::string_view name) {
  if (counts_.back()++ > 0) out_.push_back(',');
  out_.push_back('\n');
  out_.append(2 * counts_.size(), ' ');
  write_string(name, out_);
  out_ += ": ";
}

void PrettyWriter::value(std::string_view text) { write_string(text, out_); }

void PrettyWriter::value(std::uint64_t n) { append_integer(n, out_); }

JsonResult<void> PrettyWriter::compact(const JsonValue& v) { return write_compact(v, out_); }

void PrettyWriter::end_object() {
  const bool had_members = counts_.back() > 0;
  counts_.pop_back();
  if (had_members) {
    out_.push_back('\n');
    out_.append(2 * counts_.size(), ' ');
  }
  out_.push_back('}');
}

std::string PrettyWriter::finish() && { return std::move(out_); }

}  // namespace tovrin::json
