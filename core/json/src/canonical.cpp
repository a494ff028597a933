#include "tovrin/canonical.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "canonical_rules.hpp"
#include "tovrin/number_text.hpp"
#include "tovrin/utf8.hpp"

namespace tovrin::canonical {

namespace {

using json::JsonValue;
using json::detail::magnitude;
using json::detail::may_reorder;
using json::detail::safe_integer;
using json::detail::utf16_less;

constexpr std::string_view kU64Unsafe = "u64 must be less than JSON max safe integer";
constexpr std::string_view kI64Unsafe = "i64.abs() must be less than JSON max safe integer";
constexpr std::string_view kTooDeep = "recursion limit exceeded";

void write_u64(std::uint64_t n, std::string& out) {
  char buf[20];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, end);
}

// RFC 8785's minimal escaping (only '"', '\\' and bytes below 0x20, with
// the short forms where JSON has them) is exactly the compact writer's.
using json::write_string;

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  // Returns the failure text, or an empty view on success.
  std::string_view write(const JsonValue& v, int depth) {
    switch (v.type()) {
      case JsonValue::Type::Null: out_.append("null"); return {};
      case JsonValue::Type::Bool: out_.append(v.as_bool() ? "true" : "false"); return {};
      case JsonValue::Type::UInt:
        if (!safe_integer(v)) return kU64Unsafe;
        write_u64(v.as_uint(), out_);
        return {};
      case JsonValue::Type::Int: {
        if (!safe_integer(v)) return kI64Unsafe;
        const std::int64_t i = v.as_int();
        if (i < 0) out_.push_back('-');
        write_u64(magnitude(i), out_);
        return {};
      }
      case JsonValue::Type::Double: {
        const double d = v.as_double();
        if (!std::isfinite(d))
          out_.append("null");
        else if (d == 0.0)
          out_.push_back('0');
        else
          number_text::append(d, number_text::kEcmaScript, out_);
        return {};
      }
      case JsonValue::Type::String: write_string(v.as_string(), out_); return {};
      case JsonValue::Type::Array: return write_array(v.as_array(), depth + 1);
      case JsonValue::Type::Object: return write_object(v.as_object(), depth + 1);
    }
    return {};
  }

 private:
  std::string_view write_array(const json::Array& a, int depth) {
    if (depth > json::kWriteDepthLimit) return kTooDeep;
    out_.push_back('[');
    bool first = true;
    for (const auto& e : a) {
      if (!first) out_.push_back(',');
      first = false;
      if (auto err = write(e, depth); !err.empty()) return err;
    }
    out_.push_back(']');
    return {};
  }

  std::string_view write_object(const json::Object& o, int depth) {
    if (depth > json::kWriteDepthLimit) return kTooDeep;
    // Members are held in byte order; re-sort only when some name could
    // order differently in UTF-16.
    const bool reorder =
        std::any_of(o.begin(), o.end(), [](const auto& m) { return may_reorder(m.first); });
    if (!reorder) return write_members(o.begin(), o.end(), depth);
    // Of several failing numbers the one reported is the first in the
    // value's own (byte) order, whatever order the text puts them in.
    const bool was_checked = checked_;
    if (!checked_) {
      if (auto err = first_failure(o, depth); !err.empty()) return err;
      checked_ = true;
    }
    std::vector<const json::Object::Member*> sorted;
    sorted.reserve(o.size());
    for (const auto& m : o) sorted.push_back(&m);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto* x, const auto* y) { return utf16_less(x->first, y->first); });
    struct Deref {
      std::vector<const json::Object::Member*>::const_iterator it;
      const json::Object::Member& operator*() const { return **it; }
      Deref& operator++() {
        ++it;
        return *this;
      }
      bool operator!=(const Deref& other) const { return it != other.it; }
    };
    const auto err = write_members(Deref{sorted.cbegin()}, Deref{sorted.cend()}, depth);
    checked_ = was_checked;
    return err;
  }

  template <class It>
  std::string_view write_members(It begin, It end, int depth) {
    out_.push_back('{');
    bool first = true;
    for (auto it = begin; it != end; ++it) {
      const auto& m = *it;
      if (!first) out_.push_back(',');
      first = false;
      write_string(m.first, out_);
      out_.push_back(':');
      if (auto err = write(m.second, depth); !err.empty()) return err;
    }
    out_.push_back('}');
    return {};
  }

  // What writing `v` (at `depth`) would fail with first, walking members in
  // byte order; writes nothing.
  static std::string_view first_failure(const JsonValue& v, int depth) {
    switch (v.type()) {
      case JsonValue::Type::UInt: return safe_integer(v) ? std::string_view() : kU64Unsafe;
      case JsonValue::Type::Int: return safe_integer(v) ? std::string_view() : kI64Unsafe;
      case JsonValue::Type::Array:
        if (depth + 1 > json::kWriteDepthLimit) return kTooDeep;
        for (const auto& e : v.as_array()) {
          if (auto err = first_failure(e, depth + 1); !err.empty()) return err;
        }
        return {};
      case JsonValue::Type::Object: return first_failure(v.as_object(), depth + 1);
      default: return {};
    }
  }
  static std::string_view first_failure(const json::Object& o, int depth) {
    if (depth > json::kWriteDepthLimit) return kTooDeep;
    for (const auto& m : o) {
      if (auto err = first_failure(m.second, depth); !err.empty()) return err;
    }
    return {};
  }

  std::string& out_;
  // Set while writing the members of a re-sorted object whose values passed
  // first_failure: objects nested in it need not walk them again.
  bool checked_ = false;
};

}  // namespace

Result<std::string> canonicalize(const JsonValue& value) {
  std::string out;
  out.reserve(128);
  if (auto err = Writer(out).write(value, 0); !err.empty()) {
    return std::unexpected(TovrinError(ErrorKind::Canonicalize, std::string(err)));
  }
  return out;
}

}  // namespace tovrin::canonical

namespace tovrin::json::detail {

// The first differing byte lies in the first differing character (UTF-8 is
// prefix-free per character); only there can the two orders disagree.
bool utf16_less_at(std::string_view a, std::string_view b, std::size_t diff) {
  std::size_t i = diff;
  while (i > 0 && (static_cast<unsigned char>(a[i]) & 0xC0) == 0x80) --i;
  const utf8::Decoded ca = utf8::decode(a, i);
  const utf8::Decoded cb = utf8::decode(b, i);
  if (ca.valid && cb.valid) {
    // Supplementary characters begin with a high surrogate, which sorts
    // below U+E000..U+FFFF.
    auto first_unit = [](char32_t cp) {
      return cp >= 0x10000 ? 0xD800 + ((cp - 0x10000) >> 10) : cp;
    };
    const char32_t ua = first_unit(ca.cp);
    const char32_t ub = first_unit(cb.cp);
    if (ua != ub) return ua < ub;
  }
  return a < b;  // same first unit: byte order agrees with UTF-16 order
}

}  // namespace tovrin::json::detail
