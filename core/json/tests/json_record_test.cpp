// The generic record reader on a small record of its own, with the member
// types that receipts do not use (u32, optional any).
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "tovrin/json.hpp"

namespace tovrin::json {
namespace {
// Reads from an object with m and s, or from a two-element array in that field order.
struct Inner {
  std::uint32_t m = 0;
  std::string s;
};
// Covers a required u32, a nested record, an any-typed JsonValue and two optional members.
struct Rec {
  std::uint32_t v = 0;
  Inner inner;
  JsonValue any;
  std::optional<std::string> owner;
  std::optional<JsonValue> ext;
};
}  // namespace

template <>
struct RecordTraits<Inner> {
  static const RecordSpec& spec() {
    // The field order is the element order that the array form uses: [m, s].
    static constexpr FieldSpec fields[] = {field<&Inner::m>("m"), field<&Inner::s>("s")};
    static constexpr RecordSpec s{"struct Inner", fields};
    return s;
  }
};
template <>
struct RecordTraits<Rec> {
  static const RecordSpec& spec() {
    static constexpr FieldSpec fields[] = {field<&Rec::v>("v"), field<&Rec::inner>("inner"),
                                           field<&Rec::any>("any"), field<&Rec::owner>("owner"),
                                           field<&Rec::ext>("ext")};
    // The tests below read arrays of 3 to 5 elements and let objects leave out owner and ext, so
    // the first 3 fields are the required ones.
    static constexpr RecordSpec s{"struct Rec", fields, 3};
    return s;
  }
};

namespace {

// The same fault read from text (with its column on line 1) and from the
// parsed value (without position).
struct FaultCase {
  std::string text;
  std::string message;
  int column;
};

// Reads `text` as a record through the reader that borrows the parsed value,
// which must come out of it unchanged.
JsonResult<Rec> read_borrowed(const std::string& text, FoundStrings found) {
  auto parsed = parse(text);
  EXPECT_TRUE(parsed) << parsed.error().message;
  // The copy lets the check after the read confirm that read_value_into left the borrowed value
  // unchanged.
  const JsonValue before = *parsed;
  Rec out;
  // On failure out keeps whatever was read before the fault, and only the error is passed on.
  auto r = read_value_into(*parsed, out, found);
  EXPECT_EQ(*parsed, before);
  if (!r) return std::unexpected(std::move(r.error()));
  return out;
}

// The borrowing reader fails as the taking one does, whichever way it
// describes strings: none in these faults is long enough to be hidden.
void expect_fault_both_ways(const FaultCase& c) {
  SCOPED_TRACE(c.text);
  // from_text adds the position suffix, while from_value and both borrowed modes must give the
  // bare message.
  auto t = from_text<Rec>(c.text);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().message, c.message + " at line 1 column " + std::to_string(c.column));
  auto parsed = parse(c.text);
  ASSERT_TRUE(parsed) << parsed.error().message;
  auto v = from_value<Rec>(std::move(*parsed));
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message, c.message);
  for (auto found : {FoundStrings::Quoted, FoundStrings::HideKeyMaterial}) {
    auto b = read_borrowed(c.text, found);
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().message, c.message);
  }
}

TEST(JsonRecordTest, ReadsObjectAndArrayForms) {
  // The same record in object form, with members in any order, and in array form, with fields in
  // spec order.
  const std::string texts[] = {
      R"({"any":[1,{"b":2}],"inner":{"s":"x","m":4294967295},"v":3,"owner":"o","ext":{"k":1}})",
      R"([3,[4294967295,"x"],[1,{"b":2}],"o",{"k":1}])",
  };
  for (const auto& text : texts) {
    for (int path = 0; path < 3; ++path) {
      SCOPED_TRACE(text + (path == 0 ? " (text)" : path == 1 ? " (value)" : " (borrowed value)"));
      // path 0 reads the text, path 1 takes the parsed value, and path 2 borrows it.
      auto r = path == 0   ? from_text<Rec>(text)
               : path == 1 ? from_value<Rec>(*parse(text))
                           : read_borrowed(text, FoundStrings::Quoted);
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(r->v, 3u);
      EXPECT_EQ(r->inner.m, 4294967295u);
      EXPECT_EQ(r->inner.s, "x");
      EXPECT_EQ(*to_compact_string(r->any), R"([1,{"b":2}])");
      EXPECT_EQ(r->owner, "o");
      ASSERT_TRUE(r->ext);
      EXPECT_EQ(*to_compact_string(*r->ext), R"({"k":1})");
    }
  }
}

TEST(JsonRecordTest, OptionalMembersAbsentOrNull) {
  // owner and ext may be absent or null in both forms, and the array form may stop after its three
  // required elements.
  const std::string texts[] = {
      R"({"v":1,"inner":[1,""],"any":null})",
      R"({"v":1,"inner":[1,""],"any":null,"owner":null,"ext":null})",
      R"([1,[1,""],null])",
      R"([1,[1,""],null,null,null])",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    auto t = from_text<Rec>(text);
    ASSERT_TRUE(t) << t.error().message;
    EXPECT_FALSE(t->owner);
    EXPECT_FALSE(t->ext);
    EXPECT_TRUE(t->any.is_null());
    auto v = from_value<Rec>(*parse(text));
    ASSERT_TRUE(v) << v.error().message;
    EXPECT_FALSE(v->owner);
    EXPECT_FALSE(v->ext);
  }
}

TEST(JsonRecordTest, MemberFaultsReadTheSameFromTextAndValue) {
  // The column is where the reader stopped: in {"v":4294967296} the prefix is 5 bytes and the 10
  // digits end at column 15. Numbers past uint64, fractions, exponents and -0 arrive as floats,
  // shown with a decimal point or exponent. Missing fields are reported at the closing brace.
  const FaultCase cases[] = {
      {R"({"v":4294967296})", "invalid value: integer `4294967296`, expected u32", 15},
      {R"({"v":-1})", "invalid value: integer `-1`, expected u32", 7},
      {R"({"v":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected u32", 25},
      {R"({"v":1.5})", "invalid type: floating point `1.5`, expected u32", 8},
      {R"({"v":1e2})", "invalid type: floating point `100.0`, expected u32", 8},
      {R"({"v":-0})", "invalid type: floating point `-0.0`, expected u32", 7},
      {R"({"v":false})", "invalid type: boolean `false`, expected u32", 10},
      {R"({"v":"a\"b\\\n\u0001\u007f\u0000é"})",
       "invalid type: string \"a\\\"b\\\\\\n\\u{1}\\u{7f}\\0é\", expected u32", 35},
      {R"({"v":1,"inner":{"m":1,"s":7}})", "invalid type: integer `7`, expected a string", 27},
      {R"({"v":1,"inner":{"m":1,"s":null}})", "invalid type: null, expected a string", 30},
      {R"({"v":1,"inner":{"m":1,"s":["x"]}})", "invalid type: sequence, expected a string", 27},
      {R"({"v":1,"inner":{"m":1,"s":{}}})", "invalid type: map, expected a string", 27},
      {R"({"v":1,"inner":"x"})", "invalid type: string \"x\", expected struct Inner", 18},
      {R"({"v":1,"inner":[1]})", "invalid length 1, expected struct Inner with 2 elements", 18},
      {R"({"v":1,"inner":{"m":1}})", "missing field `s`", 22},
      {R"({"v":1,"inner":{"m":1,"s":""}})", "missing field `any`", 30},
      {R"({"owner":5,"v":1})", "invalid type: integer `5`, expected a string", 10},
      {R"([1,[1,""]])", "invalid length 2, expected struct Rec with 5 elements", 10},
      {"[]", "invalid length 0, expected struct Rec with 5 elements", 2},
      {"true", "invalid type: boolean `true`, expected struct Rec", 4},
      {"-2", "invalid type: integer `-2`, expected struct Rec", 2},
      {"\"s\"", "invalid type: string \"s\", expected struct Rec", 3},
      {"null", "invalid type: null, expected struct Rec", 4},
  };
  for (const auto& c : cases) expect_fault_both_ways(c);
}

TEST(JsonRecordTest, TextOnlyFaults) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {R"({"v":1,"v":2})", "duplicate field `v` at line 1 column 10"},
      {R"({"v":1,"\u0076" :2})", "duplicate field `v` at line 1 column 16"},
      {R"({"v":1,"x":1,"x":2,"inner":[1,""],"any":1})", ""},  // ignored names may repeat
      {R"({"V":1,"inner":[1,""],"any":1})", "missing field `v` at line 1 column 30"},
      {R"({"v":1,"inner":[1,"",3],"any":1})", "trailing characters at line 1 column 22"},
      {R"({"v":1,"inner":[1,"",],"any":1})", "trailing comma at line 1 column 22"},
      {R"({"v":1,"inner":[1,""],"any":1,"owner":null,"ext":null} x)",
       "trailing characters at line 1 column 56"},
      {"[1,[1,\"\"],null,null,null,", "trailing characters at line 1 column 25"},
      {"[1,[1,\"\"],null\n,null,null\n,\n1]", "trailing characters at line 4 column 1"},
      {R"({"v":1,"inner":[1,""],"any":1,})", "trailing comma at line 1 column 31"},
      {R"({"v":1 "inner":1})", "expected `,` or `}` at line 1 column 8"},
      {R"({"v":1,"inner"=1})", "expected `:` at line 1 column 15"},
      {R"({"v":1,"inner":[1 ""]})", "expected `,` or `]` at line 1 column 19"},
      {R"({"v":1,"inner":[1,)", "EOF while parsing a value at line 1 column 18"},
      {R"({"v":1,"inner":[1)", "EOF while parsing a list at line 1 column 17"},
      {R"({"v":1)", "EOF while parsing an object at line 1 column 6"},
      {R"({"v":)", "EOF while parsing a value at line 1 column 5"},
      {R"({"v":1,"owner":nul)", "EOF while parsing a value at line 1 column 18"},
      {R"({"v":1,"owner":nulx})", "expected ident at line 1 column 19"},
      {R"({"v":1,"owner":"ab)", "EOF while parsing a string at line 1 column 18"},
      {R"({"v":1,2:3})", "key must be a string at line 1 column 8"},
      {R"({"v":?})", "expected value at line 1 column 6"},
      {R"({"v":1,"x":[1,})", "expected value at line 1 column 15"},
      {R"({"v":1,"x":{"a" 1}})", "expected `:` at line 1 column 17"},
      {R"({"v":1,"x":[1}})", "expected `,` or `]` at line 1 column 14"},
      {R"({"v":1,"x":{"a":1,}})", "key must be a string at line 1 column 19"},
      {R"({"v":1,"x":[[)", "EOF while parsing a list at line 1 column 13"},
      {R"({"v":1,"x":"\q"})", "invalid escape at line 1 column 14"},
      {R"({"v":1,"x":1e999,"inner":[1,""],"any":1})", ""},  // ignored: no range check
      // Lone surrogates are valid JSON escapes: an ignored value holding
      // them reads, one that is built does not.
      {R"({"v":1,"x":"\ud800","inner":[1,""],"any":1})", ""},
      {R"({"v":1,"x":{"\udc00":["a\udfff\ud800"]},"inner":[1,""],"any":1})", ""},
      {R"({"v":1,"x":"\ud800\u0041\ud800\ud800\udc00","inner":[1,""],"any":1})", ""},
      {R"({"v":1,"x":"\ud80x","inner":[1,""],"any":1})", "invalid escape at line 1 column 18"},
      {R"({"v":1,"inner":[1,"\ud800"],"any":1})",
       "unexpected end of hex escape at line 1 column 26"},
      {R"({"v":1,"inner":[1,""],"any":["\udc00"]})",
       "lone leading surrogate in hex escape at line 1 column 36"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = from_text<Rec>(c.text);
    if (c.message.empty()) {
      EXPECT_TRUE(r) << r.error().message;
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, c.message);
    }
  }
}

TEST(JsonRecordTest, ValueOnlyFaults) {
  // Members are visited in byte order: "owner" fails before "v".
  auto r = from_value<Rec>(*parse(R"({"v":"x","owner":1})"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "invalid type: integer `1`, expected a string");
  // Present members are read before absent ones are reported.
  r = from_value<Rec>(*parse(R"({"inner":{"m":1,"s":""},"v":-1})"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "invalid value: integer `-1`, expected u32");
  // The value reader reports too many elements as an invalid length, where the text reader says
  // trailing characters.
  r = from_value<Rec>(*parse(R"([1,[1,""],null,null,null,7])"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "invalid length 6, expected fewer elements in array");
  r = from_value<Rec>(*parse(R"({"v":1,"inner":[1,"",2],"any":0})"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "invalid length 3, expected fewer elements in array");
  // parse keeps the later "v" (-5), so the value reader never sees 1.
  r = from_value<Rec>(*parse(R"({"v":1,"inner":[1,""],"any":0,"v":-5})"));  // later wins
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "invalid value: integer `-5`, expected u32");
}

// Asked to, the value reader names a found string of 32 characters or more
// by its length alone (characters, not bytes), wherever it stands; shorter
// ones, and every string when not asked, keep their quoted form.
TEST(JsonRecordTest, LongFoundStringsCanBeDescribedWithoutTheirContents) {
  auto repeat = [](std::string_view unit, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += unit;
    return out;
  };
  // 31 and 32 sit on either side of the threshold. e31 is 62 bytes yet still quoted, which shows
  // the count is in characters; the emoji string is 40 characters in 160 bytes.
  const std::string a31 = repeat("a", 31), a32 = repeat("a", 32);
  const std::string e31 = repeat("é", 31), e32 = repeat("é", 32), emoji = repeat("😀", 40);
  struct Case {
    std::string text;
    std::string hidden;  // with HideKeyMaterial
    std::string quoted;  // without
  };
  const Case cases[] = {
      {R"({"v":")" + a31 + R"("})", "invalid type: string \"" + a31 + "\", expected u32",
       "invalid type: string \"" + a31 + "\", expected u32"},
      {R"({"v":")" + a32 + R"("})", "invalid type: a string of 32 characters, expected u32",
       "invalid type: string \"" + a32 + "\", expected u32"},
      {R"({"v":")" + e31 + R"("})", "invalid type: string \"" + e31 + "\", expected u32",
       "invalid type: string \"" + e31 + "\", expected u32"},
      {R"({"v":")" + e32 + R"("})", "invalid type: a string of 32 characters, expected u32",
       "invalid type: string \"" + e32 + "\", expected u32"},
      {R"({"v":1,"inner":")" + emoji + R"("})",
       "invalid type: a string of 40 characters, expected struct Inner",
       "invalid type: string \"" + emoji + "\", expected struct Inner"},
      {R"({"v":1,"inner":[")" + a32 + R"(",""]})",
       "invalid type: a string of 32 characters, expected u32",
       "invalid type: string \"" + a32 + "\", expected u32"},
      {"\"" + a32 + "\"", "invalid type: a string of 32 characters, expected struct Rec",
       "invalid type: string \"" + a32 + "\", expected struct Rec"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto hidden = read_borrowed(c.text, FoundStrings::HideKeyMaterial);
    ASSERT_FALSE(hidden);
    EXPECT_EQ(hidden.error().message, c.hidden);
    auto quoted = read_borrowed(c.text, FoundStrings::Quoted);
    ASSERT_FALSE(quoted);
    EXPECT_EQ(quoted.error().message, c.quoted);
    // from_value always gives the quoted form.
    EXPECT_EQ(from_value<Rec>(*parse(c.text)).error().message, c.quoted);
  }
}

// A borrowed read that fails part-way leaves what it had read in the
// caller's record, where the caller can wipe it, and the value untouched.
TEST(JsonRecordTest, BorrowedReadKeepsWhatItReadInTheCallersRecord) {
  // Members are read in the order "any", "inner", "v", so inner and any are filled before v fails.
  const JsonValue value = *parse(R"({"inner":{"m":1,"s":"kept"},"any":"also","v":"x"})");
  const JsonValue before = value;
  Rec out;
  // Called without a mode, and the message shows the quoted form.
  auto r = read_value_into(value, out);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "invalid type: string \"x\", expected u32");
  EXPECT_EQ(out.inner.s, "kept");
  EXPECT_EQ(out.any, JsonValue("also"));
  EXPECT_EQ(value, before);
}

TEST(JsonRecordTest, DepthCountsRecordsAndValuesButNotIgnoredMembers) {
  // The record is level 1, `any` holds levels 2 to 127.
  auto with_any = [](int depth) {
    // The prefix before the brackets is 28 bytes. The record plus 126 arrays makes 127 levels,
    // which passes; with 127 arrays the 127th '[' is level 128, at column 28 + 127 = 155.
    return R"({"v":1,"inner":[1,""],"any":)" + std::string(depth, '[') + std::string(depth, ']') +
           "}";
  };
  EXPECT_TRUE(from_text<Rec>(with_any(126)));
  auto r = from_text<Rec>(with_any(127));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "recursion limit exceeded at line 1 column 155");

  // Ignored values may nest without limit and are skipped without recursion.
  const std::string deep(100000, '[');
  // The 100000-deep ignored member reads; left unclosed, it reports EOF at column 5 + 100000 =
  // 100005.
  const std::string text =
      R"({"x":)" + deep + std::string(100000, ']') + R"(,"v":1,"inner":[1,""],"any":1})";
  EXPECT_TRUE(from_text<Rec>(text));
  r = from_text<Rec>(R"({"x":)" + deep);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "EOF while parsing a list at line 1 column 100005");
}

}  // namespace
}  // namespace tovrin::json
