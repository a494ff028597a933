/*
 * Tests parse, nests_within and parse_shape: values of every kind and the integer or double type
 * they get, repeated keys, byte checks inside strings at every offset, exact error messages with
 * line and column, the nesting limit, and picking members by decoded name. Each table-driven case
 * sets SCOPED_TRACE so that a failure names its input.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "tovrin/json.hpp"

namespace tovrin::json {
namespace {

// Opens depth arrays around inner: nested(2, "{}") is "[[{}]]".
std::string nested(int depth, std::string_view inner = "") {
  return std::string(static_cast<std::size_t>(depth), '[') + std::string(inner) +
         std::string(static_cast<std::size_t>(depth), ']');
}

TEST(JsonParseTest, ReadsValuesOfEveryKind) {
  struct Case {
    std::string text;
    JsonValue expected;
  };
  Object obj;
  obj.insert_or_assign("a", 2);
  obj.insert_or_assign("b", 3);
  // Integers that fit uint64 become UInt and negatives that fit int64 become Int, while one past
  // either range falls back to Double. 1e-400 underflows to 0.0, while 1e400 is an error in the
  // fault table.
  const Case cases[] = {
      {"null", nullptr},
      {" \t\r\ntrue\n", true},
      {"false", false},
      {"0", 0u},
      {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
      {"18446744073709551616", 18446744073709551616.0},
      {"-1", -1},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"-9223372036854775809", -9223372036854775809.0},
      {"2.5", 2.5},
      {"1.0", 1.0},
      {"-1.5E+3", -1500.0},
      {"1e-400", 0.0},
      {R"("a\"\\\/\b\f\n\r\t")", "a\"\\/\b\f\n\r\t"},
      {R"("\u00e9\ud83d\ude00\u0000")", std::string("\xc3\xa9\xf0\x9f\x98\x80\0", 7)},
      {"\"caf\xc3\xa9\"", "caf\xc3\xa9"},
      {R"([1,[],{}])", Array{1, Array{}, Object{}}},
      // A repeated key keeps its later value; members end up in byte order.
      {R"({"b":1,"a":2,"b":3})", obj},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = parse(c.text);
    ASSERT_TRUE(v) << v.error().message;
    EXPECT_EQ(*v, c.expected);
    // The type is compared as well, so a case cannot pass with an equal number of another kind,
    // whatever == does across types.
    EXPECT_EQ(v->type(), c.expected.type());
  }
}

TEST(JsonParseTest, LargeUnsortedObjectKeepsLastOfEachKey) {
  std::string text = "{";
  // 50000 members written in descending order, then "k7" repeated; the result has k1 first and k7
  // holding its later value.
  for (int i = 50000; i > 0; --i)
    text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += R"("k7":"last"})";
  auto v = parse(text);
  ASSERT_TRUE(v);
  const Object& o = v->as_object();
  // The repeated k7 adds no member, so the size stays at 50000.
  EXPECT_EQ(o.size(), 50000u);
  EXPECT_EQ(o.begin()->first, "k1");
  EXPECT_EQ(*o.find("k7"), JsonValue("last"));
  EXPECT_EQ(*o.find("k50000"), JsonValue(50000));
}

TEST(JsonParseTest, MinusZeroIsADouble) {
  // -0 cannot be told apart from 0 as an integer, so it is read as a Double with the sign bit set.
  auto v = parse("-0");
  ASSERT_TRUE(v);
  ASSERT_TRUE(v->is_double());
  EXPECT_TRUE(std::signbit(v->as_double()));
}

// Strings are scanned several bytes at a time: a raw control byte, a
// non-ASCII character or an invalid byte must be caught at every offset.
TEST(JsonParseTest, StringBytesAreCheckedAtEveryOffset) {
  // Each length is tried with the odd piece at every offset, so that every position is covered by
  // the multi-byte scan.
  for (std::size_t len : {1u, 8u, 9u, 20u}) {
    for (std::size_t at = 0; at < len; ++at) {
      auto with = [&](std::string_view piece) {
        return "\"" + std::string(at, 'a') + std::string(piece) + std::string(len - at - 1, 'a') +
               "\"";
      };
      // The column is at + 2: the opening quote is column 1, and the bad byte's own position
      // counts, so at = 0 reports column 2.
      const std::string column = " at line 1 column " + std::to_string(at + 2);
      auto control = parse(with("\x1f"));
      ASSERT_FALSE(control.has_value());
      EXPECT_EQ(control.error().message,
                "control character (\\u0000-\\u001F) found while parsing a string" + column);
      auto bad = parse(with("\xff"));
      ASSERT_FALSE(bad.has_value());
      EXPECT_EQ(bad.error().message, "invalid unicode code point" + column);
      auto good = parse(with("\xc3\xa9"));
      ASSERT_TRUE(good.has_value()) << good.error().message;
      // The two-byte é replaces one 'a', so the decoded string is len + 1 bytes.
      EXPECT_EQ(good->as_string().size(), len + 1);
    }
  }
}

TEST(JsonParseTest, ReportsFaultsWithTheirPosition) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"\n", "EOF while parsing a value at line 2 column 0"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {R"({"a")", "EOF while parsing an object at line 1 column 4"},
      {R"({"a":)", "EOF while parsing a value at line 1 column 5"},
      {R"("abc)", "EOF while parsing a string at line 1 column 4"},
      {"x", "expected value at line 1 column 1"},
      {"\f1", "expected value at line 1 column 1"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[\n1,\n]", "trailing comma at line 3 column 1"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {"{\n\"a\" 1}", "expected `:` at line 2 column 5"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trUe", "expected ident at line 1 column 3"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1ex", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-" + std::string(400, '9'), "number out of range at line 1 column 401"},
      {R"("\x")", "invalid escape at line 1 column 3"},
      {R"("\u12G4")", "invalid escape at line 1 column 7"},
      {R"("\u12)", "EOF while parsing a string at line 1 column 5"},
      {R"("\uDC00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\uD800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"("\uD800")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\uD800\n")", "unexpected end of hex escape at line 1 column 9"},
      {"\"a\x01\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 2"},  // encoded surrogate
      {"\"\xc0\xaf\"", "invalid unicode code point at line 1 column 2"},      // overlong
      {"1 x", "trailing characters at line 1 column 3"},
      {"{}}", "trailing characters at line 1 column 3"},
      {nested(127), ""},
      {nested(128), "recursion limit exceeded at line 1 column 128"},
      {std::string(100000, '['), "recursion limit exceeded at line 1 column 128"},
      {std::string(127, '{'), "key must be a string at line 1 column 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    auto v = parse(c.text);
    if (c.message.empty()) {
      EXPECT_TRUE(v) << v.error().message;
    } else {
      ASSERT_FALSE(v);
      EXPECT_EQ(v.error().message, c.message);
    }
  }
}

TEST(JsonParseTest, DepthLimitCountsObjectsAndArraysAlike) {
  std::string ok, deep;
  // Each of the 63 repeats opens an object and an array (126 containers), and the innermost {}
  // makes 127; one more '[' gives 128, which is refused.
  for (int i = 0; i < 63; ++i) ok += R"({"a":[)";
  ok += "{}";
  for (int i = 0; i < 63; ++i) ok += "]}";
  EXPECT_TRUE(parse(ok));  // 127 containers
  deep = R"([)" + ok + "]";
  auto v = parse(deep);
  ASSERT_FALSE(v);
  // Only the message prefix is compared, since its position is not under test.
  EXPECT_EQ(v.error().message.substr(0, 24), "recursion limit exceeded");
}

// nests_within agrees with the reader: what parses nests within
// kReadableDepth, one more level does not.
TEST(JsonParseTest, NestsWithinMeasuresWhatTheReaderAccepts) {
  // One object, one array, kReadableDepth - 3 arrays and the inner {} make exactly kReadableDepth
  // levels.
  std::string mixed = R"({"a":[)" + nested(kReadableDepth - 3, "{}") + "]}";
  auto parsed = parse(mixed);
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(nests_within(*parsed, kReadableDepth));
  EXPECT_FALSE(nests_within(*parsed, kReadableDepth - 1));
  EXPECT_FALSE(parse("[" + mixed + "]"));
  // A scalar has depth 0, and an empty array needs 1.
  EXPECT_TRUE(nests_within(JsonValue(5), 0));
  EXPECT_FALSE(nests_within(JsonValue(Array{}), 0));
  EXPECT_TRUE(nests_within(JsonValue(Array{}), 1));
  // A deep member after shallow ones is found.
  Object o;
  o.insert_or_assign("a", 1);
  o.insert_or_assign("b", Array{Array{}});
  // o plus two arrays makes 3 levels, found even though "b" follows the shallow "a".
  EXPECT_TRUE(nests_within(JsonValue(o), 3));
  EXPECT_FALSE(nests_within(JsonValue(o), 2));
}

// The member picker finds members by their names as decoded, escapes and all,
// as parse() keys them; names it does not look for may hold any escape JSON
// allows, lone surrogates included.
TEST(JsonParseTest, ShapePicksMembersByDecodedName) {
  // The shapes keep "v" at the top and, inside "signer", only "name".
  static constexpr Shape kSignerName[] = {{"name", {}}};
  static constexpr Shape kPicks[] = {{"v", {}}, {"signer", kSignerName}};
  const struct {
    std::string text;
    std::string picked;  // as compact text
  } cases[] = {
      {R"({"v":3,"\u0076":"x"})", R"({"v":"x"})"},
      {R"({"\ud83d\ude00":1,"v":2})", R"({"v":2})"},
      {R"({"\ud800":1,"v\ud800":5,"\udc00v":6,"v":2})", R"({"v":2})"},
      {R"({"x":"\udc00\ud800\u0041","v":1})", R"({"v":1})"},
      {R"({"signer":{"n\u0061me":"a","\ud800\ud800":0}})", R"({"signer":{"name":"a"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto picked = parse_shape(c.text, kPicks);
    ASSERT_TRUE(picked) << picked.error().message;
    EXPECT_EQ(*to_compact_string(*picked), c.picked);
  }
}

}  // namespace
}  // namespace tovrin::json
