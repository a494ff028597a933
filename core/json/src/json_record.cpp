// The generic record reader: one RecordSpec per record, two sources.
#include <algorithm>
#include <type_traits>

#include "json_internal.hpp"

namespace tovrin::json {

namespace {

using detail::TextReader;

// Records have a handful of members (never more than 64); a bit per member
// tracks presence.
using Seen = std::uint64_t;

// Builds e.g. "missing field `name`" or "duplicate field `name`".
std::string field_message(std::string_view what, std::string_view name) {
  std::string m(what);
  m += " `";
  m += name;
  m += '`';
  return m;
}

std::string length_message(std::size_t n, std::string_view expected) {
  return "invalid length " + std::to_string(n) + ", expected " + std::string(expected);
}

// Scans fields in spec order, so the missing field reported is the earliest required one in the
// spec, not in the text; nullptr when all required fields were seen.
const FieldSpec* first_missing(const RecordSpec& spec, Seen seen) {
  for (std::size_t i = 0; i < spec.fields.size(); ++i) {
    if (!(seen >> i & 1) && !spec.fields[i].optional()) return &spec.fields[i];
  }
  return nullptr;
}

// Linear search by exact byte equality of the name; -1 marks a member the record does not know.
std::ptrdiff_t field_index(const RecordSpec& spec, std::string_view name) {
  for (std::size_t i = 0; i < spec.fields.size(); ++i) {
    if (spec.fields[i].name == name) return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

// ---------------------------------------------------------------------------
// From text: positions in every message, the depth counter, duplicates.

class TextSource final : public Source {
 public:
  explicit TextSource(std::string_view text) : r_(text) {}

  TextReader& reader() { return r_; }

  // A non-string value is read whole by invalid_type_here so the message can quote it. The decoded
  // view is copied into `out` before the reader moves on, since the view lives only until the next
  // string.
  JsonResult<void> read_string(std::string& out) override {
    const int c = r_.peek_ws();
    if (c == -1) return std::unexpected(r_.eof_error("a value"));
    if (c != '"') return std::unexpected(r_.invalid_type_here("a string"));
    r_.eat();
    auto s = r_.parse_string();
    if (!s) return std::unexpected(std::move(s.error()));
    out.assign(*s);
    return {};
  }

  // A leading 'n' can only be null here: anything other than "ull" after it fails in parse_ident
  // instead of being tried as a string.
  JsonResult<void> read_opt_string(std::optional<std::string>& out) override {
    if (r_.peek_ws() == 'n') {
      r_.eat();
      out.reset();
      return r_.parse_ident("ull");
    }
    out.emplace();
    return read_string(*out);
  }

  JsonResult<void> read_u8(std::uint8_t& out) override {
    std::uint64_t v = 0;
    if (auto r = read_unsigned(0xFF, "u8", v); !r) return r;
    out = static_cast<std::uint8_t>(v);
    return {};
  }

  JsonResult<void> read_u32(std::uint32_t& out) override {
    std::uint64_t v = 0;
    if (auto r = read_unsigned(0xFFFFFFFF, "u32", v); !r) return r;
    out = static_cast<std::uint32_t>(v);
    return {};
  }

  JsonResult<void> read_any(JsonValue& out) override { return r_.parse_value(out); }

  JsonResult<void> read_opt_any(std::optional<JsonValue>& out) override {
    if (r_.peek_ws() == 'n') {
      r_.eat();
      out.reset();
      return r_.parse_ident("ull");
    }
    out.emplace();
    return r_.parse_value(*out);
  }

  // Whitespace is consumed first so the copied slice starts at the value's first byte; check_value
  // validates without building, and the slice runs up to the value's last byte.
  JsonResult<void> read_json_text(JsonText& out) override {
    r_.peek_ws();
    const std::size_t begin = r_.pos();
    if (auto r = r_.check_value(); !r) return r;
    out.text.assign(r_.text().substr(begin, r_.pos() - begin));
    out.canonical = r_.checked_canonical();
    return {};
  }

  // enter() runs before eat() so a depth failure points at the bracket; leave() runs whichever way
  // the read ends, keeping the depth counter balanced.
  JsonResult<void> read_record(const RecordSpec& spec, void* record) override {
    const int c = r_.peek_ws();
    if (c == -1) return std::unexpected(r_.eof_error("a value"));
    if (c != '{' && c != '[') return std::unexpected(r_.invalid_type_here(spec.expecting));
    if (auto d = r_.enter(); !d) return d;
    r_.eat();
    auto result = c == '{' ? read_object(spec, record) : read_array(spec, record);
    r_.leave();
    return result;
  }

 private:
  // Only a '-' or a digit is parsed as a number; other values are reported as the wrong type.
  // Negative integers and doubles still fail below, e.g. "-3" parses as Int -3 and gives an
  // invalid-value message at its last digit.
  JsonResult<void> read_unsigned(std::uint64_t max, std::string_view expected, std::uint64_t& out) {
    const int c = r_.peek_ws();
    if (c == -1) return std::unexpected(r_.eof_error("a value"));
    if (c != '-' && (c < '0' || c > '9')) return std::unexpected(r_.invalid_type_here(expected));
    if (c == '-') r_.eat();
    auto num = r_.parse_number(c == '-');
    if (!num) return std::unexpected(std::move(num.error()));
    if (auto m = detail::read_unsigned(*num, max, expected, out, FoundStrings::Quoted);
        !m.empty()) {
      return std::unexpected(r_.error(m));
    }
    return {};
  }

  // Duplicates are caught only among known fields; unknown members go through skip_value, which
  // checks syntax alone, so a repeated unknown name passes.
  JsonResult<void> read_object(const RecordSpec& spec, void* record) {
    Seen seen = 0;
    for (bool first = true;; first = false) {
      std::string_view key;
      auto more = r_.next_key(first, key);
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) break;
      const std::ptrdiff_t index = field_index(spec, key);
      if (index >= 0) {
        if (seen >> index & 1) {
          r_.peek_ws();  // the position lands after the name and its blanks
          return std::unexpected(r_.error(field_message("duplicate field", key)));
        }
        seen |= Seen{1} << index;
      }
      if (auto c = r_.colon(); !c) return c;
      auto value = index >= 0 ? spec.fields[static_cast<std::size_t>(index)].read(*this, record)
                              : r_.skip_value();
      if (!value) return value;
    }
    // After the '}': missing members are reported there.
    if (const FieldSpec* missing = first_missing(spec, seen)) {
      return std::unexpected(r_.error(field_message("missing field", missing->name)));
    }
    return {};
  }

  // Elements map to fields by position. The loop stops at the field count, and close_array then
  // rejects any further element. For example, with 3 fields and min_array_len 2, "[1]" closes at
  // count 1 and reports "invalid length 1, expected ... with 3 elements".
  JsonResult<void> read_array(const RecordSpec& spec, void* record) {
    for (std::size_t count = 0; count < spec.fields.size(); ++count) {
      auto more = r_.next_element(count == 0);
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) {
        // After the ']': a short array is reported there.
        if (count < spec.min_array_len) {
          return std::unexpected(r_.error(length_message(count, element_count_text(spec))));
        }
        return {};
      }
      if (auto r = spec.fields[count].read(*this, record); !r) return r;
    }
    return r_.close_array();
  }

  TextReader r_;
};

// ---------------------------------------------------------------------------
// From a parsed value: no positions, no depth counter, members in the
// object's own (byte) order. A source that may take the value apart moves
// what it reads out of it; one that borrows it copies.

template <bool Take>
class ValueSource final : public Source {
  using Value = std::conditional_t<Take, JsonValue, const JsonValue>;

 public:
  // With Take the source moves strings and values out of `v`, leaving it emptied; otherwise it
  // copies them.
  ValueSource(Value& v, FoundStrings strings) : v_(v), strings_(strings) {}

  JsonResult<void> read_string(std::string& out) override {
    if (!v_.is_string()) return fail(invalid_type("a string"));
    if constexpr (Take) {
      out = std::move(v_.as_string());
    } else {
      out = v_.as_string();
    }
    return {};
  }

  JsonResult<void> read_opt_string(std::optional<std::string>& out) override {
    if (v_.is_null()) {
      out.reset();
      return {};
    }
    out.emplace();
    return read_string(*out);
  }

  JsonResult<void> read_u8(std::uint8_t& out) override {
    std::uint64_t v = 0;
    if (auto m = detail::read_unsigned(v_, 0xFF, "u8", v, strings_); !m.empty()) {
      return fail(std::move(m));
    }
    out = static_cast<std::uint8_t>(v);
    return {};
  }

  JsonResult<void> read_u32(std::uint32_t& out) override {
    std::uint64_t v = 0;
    if (auto m = detail::read_unsigned(v_, 0xFFFFFFFF, "u32", v, strings_); !m.empty()) {
      return fail(std::move(m));
    }
    out = static_cast<std::uint32_t>(v);
    return {};
  }

  JsonResult<void> read_any(JsonValue& out) override {
    out = take();
    return {};
  }

  JsonResult<void> read_opt_any(std::optional<JsonValue>& out) override {
    if (v_.is_null()) {
      out.reset();
    } else {
      out.emplace(take());
    }
    return {};
  }

  // The compact text of the value is produced, and it is never marked canonical, unlike the text
  // source, which checks.
  JsonResult<void> read_json_text(JsonText& out) override {
    out.text.clear();
    out.canonical = false;
    return write_compact(v_, out.text);
  }

  JsonResult<void> read_record(const RecordSpec& spec, void* record) override {
    if (v_.is_object()) return read_object(spec, record);
    if (v_.is_array()) return read_array(spec, record);
    return fail(invalid_type(spec.expecting));
  }

 private:
  // Errors from a parsed value carry only a message, no position.
  static JsonResult<void> fail(std::string message) {
    return std::unexpected(JsonError{std::move(message)});
  }

  std::string invalid_type(std::string_view expected) const {
    return detail::invalid_type_message(detail::describe(v_, strings_), expected);
  }

  // The value itself when it may be taken, else a copy.
  JsonValue take() {
    if constexpr (Take) {
      return std::move(v_);
    } else {
      return v_;
    }
  }

  // Members are read in the object's byte order, so a faulty member is reported before any missing
  // field. No duplicate check is made here.
  JsonResult<void> read_object(const RecordSpec& spec, void* record) {
    Seen seen = 0;
    for (auto& [key, member] : v_.as_object()) {
      const std::ptrdiff_t index = field_index(spec, key);
      if (index < 0) continue;  // ignored members are simply dropped
      seen |= Seen{1} << index;
      // The nested source inherits the same string-hiding choice and take-or-copy behaviour.
      ValueSource inner(member, strings_);
      if (auto r = spec.fields[static_cast<std::size_t>(index)].read(inner, record); !r) return r;
    }
    if (const FieldSpec* missing = first_missing(spec, seen)) {
      return fail(field_message("missing field", missing->name));
    }
    return {};
  }

  // Unlike the text source, an over-long array reads every field before failing, e.g. 5 items for
  // 3 fields gives "invalid length 5, expected fewer elements in array".
  JsonResult<void> read_array(const RecordSpec& spec, void* record) {
    auto& items = v_.as_array();
    const std::size_t n = std::min(items.size(), spec.fields.size());
    // Present elements are read first: their faults win over the length.
    for (std::size_t i = 0; i < n; ++i) {
      ValueSource inner(items[i], strings_);
      if (auto r = spec.fields[i].read(inner, record); !r) return r;
    }
    // The reported length is the array's real size, which here equals n.
    if (n < spec.min_array_len) return fail(length_message(items.size(), element_count_text(spec)));
    if (items.size() > spec.fields.size()) {
      return fail(length_message(items.size(), "fewer elements in array"));
    }
    return {};
  }

  Value& v_;
  FoundStrings strings_;
};

}  // namespace

// E.g. spec.expecting "struct X" with 1 field gives "struct X with 1 element".
std::string element_count_text(const RecordSpec& spec) {
  const std::size_t n = spec.fields.size();
  return std::string(spec.expecting) + " with " + std::to_string(n) +
         (n == 1 ? " element" : " elements");
}

// member(record) yields the field's address inside the record; the cast chosen by `kind` must
// match that member's real type.
JsonResult<void> FieldSpec::read(Source& s, void* record) const {
  void* m = member(record);
  switch (kind) {
    case FieldKind::String: return s.read_string(*static_cast<std::string*>(m));
    case FieldKind::OptString:
      return s.read_opt_string(*static_cast<std::optional<std::string>*>(m));
    case FieldKind::U8: return s.read_u8(*static_cast<std::uint8_t*>(m));
    case FieldKind::U32: return s.read_u32(*static_cast<std::uint32_t*>(m));
    case FieldKind::Any: return s.read_any(*static_cast<JsonValue*>(m));
    case FieldKind::OptAny: return s.read_opt_any(*static_cast<std::optional<JsonValue>*>(m));
    case FieldKind::Text: return s.read_json_text(*static_cast<JsonText*>(m));
    // A nested record reads into the member itself, using its own spec from nested().
    case FieldKind::Record: return s.read_record(nested(), m);
  }
  return {};
}

// After the record only whitespace may follow; anything else is reported as trailing characters.
JsonResult<void> read_record_text(std::string_view text, const RecordSpec& spec, void* record) {
  TextSource src(text);
  if (auto r = src.read_record(spec, record); !r) return r;
  return src.reader().end();
}

// The value is owned here, so strings and values are moved out of it instead of copied.
JsonResult<void> read_record_value(JsonValue value, const RecordSpec& spec, void* record) {
  ValueSource<true> src(value, FoundStrings::Quoted);
  return src.read_record(spec, record);
}

JsonResult<void> read_record_borrowed(const JsonValue& value, const RecordSpec& spec, void* record,
                                      FoundStrings found) {
  ValueSource<false> src(value, found);
  return src.read_record(spec, record);
}

}  // namespace tovrin::json
