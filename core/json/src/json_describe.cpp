/*
 * Builds the human-readable wording for read errors: how a found value is named, the "invalid
 * type" sentence, and the unsigned-integer rule shared by the text and value record readers. The
 * integer rule decides which of two messages applies, and both name the found value through
 * describe.
 */
#include <cstdio>

#include "json_internal.hpp"

namespace tovrin::json::detail {

namespace {
// Quoting of a found string in messages: control characters escaped so the
// message stays one readable line.
void append_quoted(std::string_view s, std::string& out) {
  out.push_back('"');
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

// Characters of a well-formed text: its bytes that start one.
std::size_t characters(std::string_view s) {
  std::size_t n = 0;
  // Continuation bytes (10xxxxxx) are not counted, so "é" (two bytes) counts as one character.
  for (char ch : s) n += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
  return n;
}
}  // namespace

std::string describe(const JsonValue& v, FoundStrings strings) {
  switch (v.type()) {
    case JsonValue::Type::Null: return "null";
    case JsonValue::Type::Bool: return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case JsonValue::Type::UInt: return "integer `" + std::to_string(v.as_uint()) + "`";
    case JsonValue::Type::Int: return "integer `" + std::to_string(v.as_int()) + "`";
    case JsonValue::Type::Double: return "floating point `" + format_double(v.as_double()) + "`";
    case JsonValue::Type::String: {
      const std::string& text = v.as_string();
      // Only long strings are hidden: a string shorter than kKeyMaterialChars characters is still
      // quoted in full.
      if (strings == FoundStrings::HideKeyMaterial) {
        const std::size_t n = characters(text);
        if (n >= kKeyMaterialChars) return "a string of " + std::to_string(n) + " characters";
      }
      std::string out = "string ";
      append_quoted(text, out);
      return out;
    }
    case JsonValue::Type::Array: return "sequence";
    case JsonValue::Type::Object: return "map";
  }
  // Reached only if the type is outside the enumerators handled above.
  return "null";
}

std::string invalid_type_message(std::string_view found, std::string_view expected) {
  std::string m = "invalid type: ";
  m += found;
  m += ", expected ";
  m += expected;
  return m;
}

std::string read_unsigned(const JsonValue& found, std::uint64_t max, std::string_view expected,
                          std::uint64_t& out, FoundStrings strings) {
  if (found.is_uint() && found.as_uint() <= max) {
    out = found.as_uint();
    return {};
  }
  // An integer out of range is a wrong value, e.g. 256 for u8 or -1 (an Int) gives "invalid value:
  // integer `256`, expected u8"; anything else is a wrong type.
  if (found.is_uint() || found.is_int()) {
    std::string m = "invalid value: ";
    m += describe(found, strings);
    m += ", expected ";
    m += expected;
    return m;
  }
  return invalid_type_message(describe(found, strings), expected);
}

}  // namespace tovrin::json::detail
