// JSON values, the text parser, the compact and pretty writers, and the one
// generic record reader that every record of the system (receipts, key files,
// audit lines) is read through. Messages and positions are part of the
// contract: callers pass them on to users unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace tovrin::json {

// A failure of the JSON library. `message` is complete: on the text path it
// already ends with " at line L column C".
struct JsonError {
  enum class Kind : std::uint8_t {
    Other,
    Eof,  // the text ended before its value did
  };
  std::string message;
  Kind kind = Kind::Other;
};

template <class T>
using JsonResult = std::expected<T, JsonError>;

// Containers nested deeper than this are refused by the parser: 127 levels
// read, the 128th fails with "recursion limit exceeded".
inline constexpr int kParseDepthLimit = 128;
// Levels of containers that read back from text, the outermost counting as
// the first.
inline constexpr int kReadableDepth = kParseDepthLimit - 1;
// Writers (compact, pretty, canonical) refuse values nested deeper than this
// with "recursion limit exceeded" instead of exhausting the stack. Parsed
// values never come close; only values built in code can.
inline constexpr int kWriteDepthLimit = 1024;

class JsonValue;
using Array = std::vector<JsonValue>;

// Object members held in ascending byte order of their keys, one per key.
class Object {
 public:
  using Member = std::pair<std::string, JsonValue>;
  using const_iterator = std::vector<Member>::const_iterator;
  using iterator = std::vector<Member>::iterator;

  // Inserts or replaces: a later value for an existing key wins.
  void insert_or_assign(std::string key, JsonValue value);
  const JsonValue* find(std::string_view key) const;
  JsonValue* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // Defined after JsonValue: Member must be complete where they are used.
  std::size_t size() const;
  bool empty() const;
  const_iterator begin() const;
  const_iterator end() const;
  iterator begin();
  iterator end();
  void reserve(std::size_t n);
  // Builds an object from members in any order; of repeated keys the later
  // one wins, and the earlier value is wiped (see wipe()). O(n log n),
  // unlike repeated insert_or_assign on unsorted input.
  static Object from_members(std::vector<Member> members);

  friend bool operator==(const Object&, const Object&);

 private:
  std::vector<Member> members_;
};

class JsonValue {
 public:
  enum class Type : std::uint8_t { Null, Bool, UInt, Int, Double, String, Array, Object };

  JsonValue() = default;  // null
  JsonValue(std::nullptr_t) {}
  JsonValue(bool b) : v_(b) {}
  // Non-negative integers are held unsigned, negative ones signed.
  JsonValue(std::uint64_t u) : v_(u) {}
  JsonValue(std::int64_t i) {
    if (i >= 0)
      v_ = static_cast<std::uint64_t>(i);
    else
      v_ = i;
  }
  JsonValue(int i) : JsonValue(static_cast<std::int64_t>(i)) {}
  JsonValue(unsigned u) : v_(static_cast<std::uint64_t>(u)) {}
  JsonValue(double d) : v_(d) {}
  JsonValue(std::string s) : v_(std::move(s)) {}
  JsonValue(std::string_view s) : v_(std::string(s)) {}
  JsonValue(const char* s) : v_(std::string(s)) {}
  JsonValue(Array a) : v_(std::move(a)) {}
  JsonValue(Object o) : v_(std::move(o)) {}

  Type type() const { return static_cast<Type>(v_.index()); }
  bool is_null() const { return type() == Type::Null; }
  bool is_bool() const { return type() == Type::Bool; }
  bool is_uint() const { return type() == Type::UInt; }
  bool is_int() const { return type() == Type::Int; }
  bool is_double() const { return type() == Type::Double; }
  bool is_string() const { return type() == Type::String; }
  bool is_array() const { return type() == Type::Array; }
  bool is_object() const { return type() == Type::Object; }

  // Accessors require the matching type.
  bool as_bool() const { return std::get<bool>(v_); }
  std::uint64_t as_uint() const { return std::get<std::uint64_t>(v_); }
  std::int64_t as_int() const { return std::get<std::int64_t>(v_); }
  double as_double() const { return std::get<double>(v_); }
  const std::string& as_string() const { return std::get<std::string>(v_); }
  std::string& as_string() { return std::get<std::string>(v_); }
  const Array& as_array() const { return std::get<Array>(v_); }
  Array& as_array() { return std::get<Array>(v_); }
  const Object& as_object() const { return std::get<Object>(v_); }
  Object& as_object() { return std::get<Object>(v_); }

  // Member lookup on an object; nullptr for a non-object or a missing key.
  const JsonValue* get(std::string_view key) const;

  friend bool operator==(const JsonValue&, const JsonValue&) = default;

 private:
  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array,
               Object>
      v_;
};

inline std::size_t Object::size() const { return members_.size(); }
inline bool Object::empty() const { return members_.empty(); }
inline Object::const_iterator Object::begin() const { return members_.begin(); }
inline Object::const_iterator Object::end() const { return members_.end(); }
inline Object::iterator Object::begin() { return members_.begin(); }
inline Object::iterator Object::end() { return members_.end(); }
inline void Object::reserve(std::size_t n) { members_.reserve(n); }

// Whether the containers of `value` nest at most `levels` deep (a scalar
// nests 0 deep). Looks no deeper than `levels` + 1.
bool nests_within(const JsonValue& value, int levels);

// Overwrites every string in `value` with zero bytes, member names included
// (which leaves objects out of order: drop the value or assign over it).
// secret::Secret<JsonValue> finds it, and so wipes a value that holds
// secrets however its scope ends.
void wipe(JsonValue& value);

// Parses one whole JSON text (only whitespace may follow the value).
JsonResult<JsonValue> parse(std::string_view text);

// parse() for a text that holds secrets, into `out`, which the caller wipes
// (a secret::Secret<JsonValue>): the parser keeps no copy of any string of
// the text, and on failure has built nothing. Same messages as parse().
JsonResult<void> parse_secret(std::string_view text, JsonValue& out);

// Names the members to build out of an object's text: a member with no
// `members` of its own is built whole when it is a scalar; one with members
// is built as an object holding only those.
struct Shape {
  std::string_view name;
  std::span<const Shape> members;
};

// Parses a JSON value's text building only what `members` names, for reading
// a few members out of a large value cheaply. Whatever a shape cannot hold
// (a value that is not an object, a container where a scalar is named)
// comes out as null, which JsonValue::get and the type tests treat as they
// treat any value of the wrong type; of repeated names the later wins, as in
// parse(). Meant for text that has been checked: only syntax is reported.
JsonResult<JsonValue> parse_shape(std::string_view text, std::span<const Shape> members);

// Compact text: no whitespace; escapes only for '"', '\\' and bytes below 0x20.
JsonResult<std::string> to_compact_string(const JsonValue& value);
// Appends the compact text of `value` to `out`; a value nested deeper than
// `max_depth` containers is refused with "recursion limit exceeded".
JsonResult<void> write_compact(const JsonValue& value, std::string& out,
                               int max_depth = kWriteDepthLimit);
// Appends a JSON string literal with the compact writer's escaping.
void write_string(std::string_view text, std::string& out);
// Shortest text that reads back to the same double (as used in messages and
// the compact writer).
std::string format_double(double d);

// A JSON value kept as the text it was read from. The text reader checks it
// exactly as it would parse it (same messages, same depth count) but builds
// nothing: parse(text) gives the value when it is needed.
struct JsonText {
  std::string text;
  // Known to be exactly canonicalize()'s text for the value; false when
  // unknown. Only the text reader sets it.
  bool canonical = false;
};

// ---------------------------------------------------------------------------
// Records.
//
// A record is described once by a RecordSpec: its members in declaration
// order, each with its name and what it holds. That one description reads
// the record from JSON text (with positions in messages, duplicate
// detection, the depth counter) or from a parsed JsonValue (no positions),
// and writes it as compact text, as a JsonValue and as pretty text.

class Source;
struct RecordSpec;
using SpecOf = const RecordSpec& (*)();

// What a member holds; it decides how the member is read and written.
enum class FieldKind : std::uint8_t {
  String,     // std::string
  OptString,  // std::optional<std::string>
  U8,         // std::uint8_t
  U32,        // std::uint32_t
  Any,        // JsonValue (may be null)
  OptAny,     // std::optional<JsonValue>
  Text,       // JsonText: written as the text it holds
  Record,     // another described record
};

struct FieldSpec {
  std::string_view name;
  FieldKind kind;
  // The member inside a record of the described type. Writers reach it
  // through in(), which only reads.
  void* (*member)(void* record);
  // For FieldKind::Record: the nested record's description.
  SpecOf nested = nullptr;
  // Left out of what the record's signature (or hash) covers.
  bool uncovered = false;

  // Optional members may be absent in the object form, and null reads as
  // absent; writers leave an absent one out. Array-form cut-off is governed
  // by RecordSpec::min_array_len.
  constexpr bool optional() const {
    return kind == FieldKind::OptString || kind == FieldKind::OptAny;
  }
  constexpr FieldSpec not_covered() const {
    FieldSpec f = *this;
    f.uncovered = true;
    return f;
  }
  const void* in(const void* record) const { return member(const_cast<void*>(record)); }
  JsonResult<void> read(Source& src, void* record) const;
};

struct RecordSpec {
  std::string_view expecting;  // "struct Receipt"
  std::span<const FieldSpec> fields;
  std::size_t min_array_len;  // elements an array form must hold

  // An array form must hold every member.
  constexpr RecordSpec(std::string_view name, std::span<const FieldSpec> members)
      : RecordSpec(name, members, members.size()) {}
  constexpr RecordSpec(std::string_view name, std::span<const FieldSpec> members,
                       std::size_t min_len)
      : expecting(name), fields(members), min_array_len(min_len) {}
};

// "struct Receipt with 7 elements", as length messages name a record.
std::string element_count_text(const RecordSpec& spec);

// The two sources implement this; member readers only dispatch to it.
class Source {
 public:
  virtual ~Source() = default;
  virtual JsonResult<void> read_string(std::string& out) = 0;
  virtual JsonResult<void> read_opt_string(std::optional<std::string>& out) = 0;
  virtual JsonResult<void> read_u8(std::uint8_t& out) = 0;
  virtual JsonResult<void> read_u32(std::uint32_t& out) = 0;
  virtual JsonResult<void> read_any(JsonValue& out) = 0;
  virtual JsonResult<void> read_opt_any(std::optional<JsonValue>& out) = 0;
  virtual JsonResult<void> read_json_text(JsonText& out) = 0;
  virtual JsonResult<void> read_record(const RecordSpec& spec, void* record) = 0;
};

// Specialise with `static const RecordSpec& spec();` for each record type.
template <class T>
struct RecordTraits;

namespace detail {
template <class M>
struct MemberInfo;
template <class C, class T>
struct MemberInfo<T C::*> {
  using Class = C;
  using Type = T;
};

template <class T>
constexpr FieldKind kind_of() {
  if constexpr (std::is_same_v<T, std::string>)
    return FieldKind::String;
  else if constexpr (std::is_same_v<T, std::optional<std::string>>)
    return FieldKind::OptString;
  else if constexpr (std::is_same_v<T, std::uint8_t>)
    return FieldKind::U8;
  else if constexpr (std::is_same_v<T, std::uint32_t>)
    return FieldKind::U32;
  else if constexpr (std::is_same_v<T, JsonValue>)
    return FieldKind::Any;
  else if constexpr (std::is_same_v<T, std::optional<JsonValue>>)
    return FieldKind::OptAny;
  else if constexpr (std::is_same_v<T, JsonText>)
    return FieldKind::Text;
  else
    return FieldKind::Record;
}

template <class T>
constexpr SpecOf nested_of() {
  if constexpr (kind_of<T>() == FieldKind::Record) {
    static_assert(requires { RecordTraits<T>::spec(); }, "a member type records cannot hold");
    return &RecordTraits<T>::spec;
  } else {
    return nullptr;
  }
}
}  // namespace detail

// field<&Receipt::id>("id"): a member described by its name; what it holds
// follows from its type.
template <auto Member>
constexpr FieldSpec field(std::string_view name) {
  using Info = detail::MemberInfo<decltype(Member)>;
  using T = typename Info::Type;
  return FieldSpec{
      name, detail::kind_of<T>(),
      [](void* rec) -> void* { return &(static_cast<typename Info::Class*>(rec)->*Member); },
      detail::nested_of<T>()};
}

// How a reader from a value names a string it found where the record has
// no place for one ("invalid type: {found}, expected u32").
enum class FoundStrings : std::uint8_t {
  // string "abc", contents and all.
  Quoted,
  // Strings of kKeyMaterialChars characters or more as "a string of 44
  // characters", without their contents: long enough to be a key or a seed,
  // which must not reach messages (and through them logs and tracebacks).
  // For records read from secret key files.
  HideKeyMaterial,
};
inline constexpr std::size_t kKeyMaterialChars = 32;

// Type-erased entry points; prefer the typed wrappers below.
JsonResult<void> read_record_text(std::string_view text, const RecordSpec& spec, void* record);
JsonResult<void> read_record_value(JsonValue value, const RecordSpec& spec, void* record);
JsonResult<void> read_record_borrowed(const JsonValue& value, const RecordSpec& spec, void* record,
                                      FoundStrings found);

// Reads a whole text as one record: object or array form, trailing
// non-whitespace refused.
template <class T>
JsonResult<T> from_text(std::string_view text) {
  T out{};
  if (auto r = read_record_text(text, RecordTraits<T>::spec(), &out); !r) {
    return std::unexpected(std::move(r.error()));
  }
  return out;
}

// Reads a record from an already parsed value (taken over).
template <class T>
JsonResult<T> from_value(JsonValue value) {
  T out{};
  if (auto r = read_record_value(std::move(value), RecordTraits<T>::spec(), &out); !r) {
    return std::unexpected(std::move(r.error()));
  }
  return out;
}

// Reads a record from a value it only borrows, into the caller's `out`.
// Strings are copied, so the value stays whole; a failure part-way leaves
// what was read so far in `out`. For values that hold secrets: the caller
// keeps both where it wipes them, and no copy is left anywhere else.
template <class T>
JsonResult<void> read_value_into(const JsonValue& value, T& out,
                                 FoundStrings found = FoundStrings::Quoted) {
  return read_record_borrowed(value, RecordTraits<T>::spec(), &out, found);
}

// Which members a writer takes: all, or those the record's signature (or
// hash) covers (see FieldSpec::not_covered).
enum class Members : std::uint8_t { All, Covered };

// Type-erased writers; prefer the typed wrappers below. Members are written
// in declaration order; absent optional members are left out.
JsonResult<void> write_record_compact(const RecordSpec& spec, const void* record, std::string& out);
JsonValue record_value(const RecordSpec& spec, const void* record, Members members);
JsonResult<std::string> record_pretty(const RecordSpec& spec, const void* record);

// Compact text: no whitespace. Fails only for values nested beyond
// kWriteDepthLimit.
template <class T>
JsonResult<std::string> to_text(const T& record) {
  std::string out;
  if (auto r = write_record_compact(RecordTraits<T>::spec(), &record, out); !r) {
    return std::unexpected(std::move(r.error()));
  }
  return out;
}

// The record as a value (an object), all members or the covered ones.
template <class T>
JsonValue to_value(const T& record, Members members = Members::All) {
  return record_value(RecordTraits<T>::spec(), &record, members);
}

// Pretty text (see PrettyWriter).
template <class T>
JsonResult<std::string> to_pretty(const T& record) {
  return record_pretty(RecordTraits<T>::spec(), &record);
}

// ---------------------------------------------------------------------------
// Pretty writer for records (key files): two-space indent, "name": value,
// no final line break. Records write their members in declaration order
// straight through it, without building a JsonValue.
class PrettyWriter {
 public:
  void begin_object();
  void end_object();
  // Starts a member; follow with exactly one value or nested object.
  void key(std::string_view name);
  void value(std::string_view text);
  void value(std::uint64_t n);
  // The compact text of `v`; fails as write_compact does.
  JsonResult<void> compact(const JsonValue& v);
  // Room for `n` bytes of text written in all.
  void reserve(std::size_t n) { out_.reserve(n); }
  std::string finish() &&;

 private:
  std::string out_;
  std::vector<int> counts_;  // members written per open object
};

}  // namespace tovrin::json
