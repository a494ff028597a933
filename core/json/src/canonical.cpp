#include "tovrin/canonical.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace tovrin::canonical {

namespace {

using json::JsonValue;

constexpr std::uint64_t kMaxSafeInteger = 9007199254740991ULL;  // 2^53 - 1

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

// ECMAScript Number::toString for a finite non-zero double. The shortest
// round-trip digits come from std::to_chars; only their placement is ours.
void write_double(double d, std::string& out) {
  char sci[32];
  auto [end, ec] = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific);
  std::string_view text(sci, static_cast<std::size_t>(end - sci));
  if (text.front() == '-') {
    out.push_back('-');
    text.remove_prefix(1);
  }
  const std::size_t e_pos = text.find('e');
  char digits[20];
  int k = 0;
  for (char c : text.substr(0, e_pos)) {
    if (c != '.') digits[k++] = c;
  }
  while (k > 1 && digits[k - 1] == '0') --k;  // to_chars never pads, but be safe
  int exp10 = 0;
  std::string_view exp_text = text.substr(e_pos + 1);
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp10);
  const int n = exp10 + 1;  // value = 0.d1..dk * 10^n

  char buf[32];
  std::size_t len = 0;
  auto put = [&](char c) { buf[len++] = c; };
  if (k <= n && n <= 21) {
    for (int i = 0; i < k; ++i) put(digits[i]);
    for (int i = k; i < n; ++i) put('0');
  } else if (0 < n && n <= 21) {
    for (int i = 0; i < n; ++i) put(digits[i]);
    put('.');
    for (int i = n; i < k; ++i) put(digits[i]);
  } else if (-6 < n && n <= 0) {
    put('0');
    put('.');
    for (int i = 0; i < -n; ++i) put('0');
    for (int i = 0; i < k; ++i) put(digits[i]);
  } else {
    put(digits[0]);
    if (k > 1) {
      put('.');
      for (int i = 1; i < k; ++i) put(digits[i]);
    }
    put('e');
    put(n - 1 > 0 ? '+' : '-');
    const int mag = n - 1 > 0 ? n - 1 : 1 - n;
    auto [e_end, e_ec] = std::to_chars(buf + len, buf + sizeof buf, mag);
    len = static_cast<std::size_t>(e_end - buf);
  }
  out.append(buf, len);
}

// The code point starting at s[i], or -1 when the bytes are not UTF-8.
std::int32_t decode_at(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  int extra;
  std::int32_t cp;
  if (b0 < 0x80) return b0;
  if (b0 >= 0xF0) { extra = 3; cp = b0 & 0x07; }
  else if (b0 >= 0xE0) { extra = 2; cp = b0 & 0x0F; }
  else if (b0 >= 0xC0) { extra = 1; cp = b0 & 0x1F; }
  else return -1;
  if (i + extra >= s.size()) return -1;
  for (int j = 1; j <= extra; ++j) {
    const auto b = static_cast<unsigned char>(s[i + j]);
    if ((b & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (b & 0x3F);
  }
  return cp;
}

// First UTF-16 code unit of a code point: supplementary characters begin
// with a high surrogate, which sorts below U+E000..U+FFFF.
std::int32_t first_unit(std::int32_t cp) {
  return cp >= 0x10000 ? 0xD800 + ((cp - 0x10000) >> 10) : cp;
}

// Names compared as UTF-16 code unit sequences. UTF-8 is prefix-free per
// character, so the first differing byte lies in the first differing
// character; only there can the two orders disagree.
bool utf16_less(std::string_view a, std::string_view b) {
  const std::size_t limit = std::min(a.size(), b.size());
  std::size_t i = 0;
  while (i < limit && a[i] == b[i]) ++i;
  if (i == limit) return a.size() < b.size();
  while (i > 0 && (static_cast<unsigned char>(a[i]) & 0xC0) == 0x80) --i;
  const std::int32_t ca = decode_at(a, i);
  const std::int32_t cb = decode_at(b, i);
  if (ca >= 0 && cb >= 0) {
    const std::int32_t ua = first_unit(ca);
    const std::int32_t ub = first_unit(cb);
    if (ua != ub) return ua < ub;
  }
  return a < b;  // same first unit: byte order agrees with UTF-16 order
}

// The orders disagree only where a supplementary character (lead byte
// 0xF0..0xF4) meets U+E000..U+FFFF; without such a lead byte in any name,
// byte order already is UTF-16 order.
bool may_reorder(std::string_view key) {
  return std::any_of(key.begin(), key.end(),
                     [](char c) { return static_cast<unsigned char>(c) >= 0xF0; });
}

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  // Returns the failure text, or an empty view on success.
  std::string_view write(const JsonValue& v, int depth) {
    switch (v.type()) {
      case JsonValue::Type::Null: out_.append("null"); return {};
      case JsonValue::Type::Bool: out_.append(v.as_bool() ? "true" : "false"); return {};
      case JsonValue::Type::UInt:
        if (v.as_uint() > kMaxSafeInteger) return kU64Unsafe;
        write_u64(v.as_uint(), out_);
        return {};
      case JsonValue::Type::Int: {
        const std::int64_t i = v.as_int();
        // Negate in unsigned arithmetic: -INT64_MIN overflows as signed.
        const std::uint64_t mag = i < 0 ? 0 - static_cast<std::uint64_t>(i)
                                        : static_cast<std::uint64_t>(i);
        if (mag > kMaxSafeInteger) return kI64Unsafe;
        if (i < 0) out_.push_back('-');
        write_u64(mag, out_);
        return {};
      }
      case JsonValue::Type::Double: {
        const double d = v.as_double();
        if (!std::isfinite(d)) out_.append("null");
        else if (d == 0.0) out_.push_back('0');
        else write_double(d, out_);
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
    std::vector<const json::Object::Member*> sorted;
    sorted.reserve(o.size());
    for (const auto& m : o) sorted.push_back(&m);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto* x, const auto* y) { return utf16_less(x->first, y->first); });
    struct Deref {
      std::vector<const json::Object::Member*>::const_iterator it;
      const json::Object::Member& operator*() const { return **it; }
      Deref& operator++() { ++it; return *this; }
      bool operator!=(const Deref& other) const { return it != other.it; }
    };
    return write_members(Deref{sorted.cbegin()}, Deref{sorted.cend()}, depth);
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

  std::string& out_;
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
