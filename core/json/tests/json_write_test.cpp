/*
 * Tests for the JSON writer's output rules. Strings escape only quote, backslash and control
 * bytes, checked for every byte below 0x80 at every offset of several lengths and read back
 * through parse. Object members come out in byte order, integers at their full range, and doubles
 * always with a fraction or exponent so that parsing returns a double with the same bits. A depth
 * limit refuses values nested too deep, counting enclosing objects too, and PrettyWriter lays out
 * a streamed object with two blanks per level.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "tovrin/json.hpp"

namespace tovrin::json {
namespace {

// The loop starts at 1, so the result has exactly depth levels: depth 1 gives [], depth 3 gives
// [[[]]].
JsonValue nested_arrays(int depth) {
  JsonValue v = Array{};
  for (int i = 1; i < depth; ++i) v = Array{std::move(v)};
  return v;
}

TEST(JsonWriteTest, EscapesOnlyQuoteBackslashAndControlBytes) {
  std::string out;
  // The length 18 is passed explicitly because the text holds an embedded zero byte, which would
  // otherwise end the literal early.
  write_string(std::string("\"\\\b\t\n\f\r\x01\x1f\0/\x7f\xc3\xa9<>&'", 18), out);
  EXPECT_EQ(out, "\"\\\"\\\\\\b\\t\\n\\f\\r\\u0001\\u001f\\u0000/\x7f\xc3\xa9<>&'\"");
}

// Strings are scanned several bytes at a time: every byte value must be
// found at every offset within and across a scan block, in long and short
// strings alike, and the text must read back to the same bytes.
TEST(JsonWriteTest, EveryByteIsEscapedOrKeptAtEveryOffset) {
  auto escaped = [](unsigned char c) -> std::string {
    static constexpr char kHex[] = "0123456789abcdef";
    switch (c) {
      case '"': return "\\\"";
      case '\\': return "\\\\";
      case '\b': return "\\b";
      case '\t': return "\\t";
      case '\n': return "\\n";
      case '\f': return "\\f";
      case '\r': return "\\r";
      default:
        if (c < 0x20) return std::string("\\u00") + kHex[c >> 4] + kHex[c & 0xF];
        return std::string(1, static_cast<char>(c));
    }
  };
  // Lengths on either side of 8 and 16 bytes, plus a single byte and 26, put the tested byte in
  // the first, last and middle positions of short and longer strings.
  for (std::size_t len : {1u, 7u, 8u, 9u, 17u, 26u}) {
    for (std::size_t at = 0; at < len; ++at) {
      for (int b = 0; b < 0x80; ++b) {
        std::string text(len, 'a');
        text[at] = static_cast<char>(b);
        std::string out;
        write_string(text, out);
        const std::string want = "\"" + std::string(at, 'a') +
                                 escaped(static_cast<unsigned char>(b)) +
                                 std::string(len - at - 1, 'a') + "\"";
        ASSERT_EQ(out, want) << "byte " << b << " at " << at << " of " << len;
        auto back = parse(out);
        ASSERT_TRUE(back.has_value()) << back.error().message;
        // Escaping must be exactly reversible: parsing the output restores the original bytes.
        ASSERT_EQ(back->as_string(), text);
      }
    }
  }
}

// Members are inserted as b, a, B, n, i but must come out as B, a, b, i, n: byte order puts
// uppercase B (0x42) before lowercase a (0x61).
TEST(JsonWriteTest, WritesCompactWithMembersInByteOrder) {
  Object inner;
  inner.insert_or_assign("z", nullptr);
  Object obj;
  obj.insert_or_assign("b", Array{1, -2, 2.5, true, false, "x"});
  obj.insert_or_assign("a", inner);
  obj.insert_or_assign("B", Object{});
  obj.insert_or_assign("n", std::numeric_limits<std::uint64_t>::max());
  obj.insert_or_assign("i", std::numeric_limits<std::int64_t>::min());
  auto text = to_compact_string(obj);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"({"B":{},"a":{"z":null},"b":[1,-2,2.5,true,false,"x"],)"
                   R"("i":-9223372036854775808,"n":18446744073709551615})");
}

TEST(JsonWriteTest, DoublesKeepADoubleShape) {
  struct Case {
    double d;
    const char* text;
  };
  // Integral doubles keep ".0", e.g. 1.0 and -0.0, so they read back as doubles; 1e15 is written
  // in full but 1e16 with an exponent; 1e-5 as a decimal but 1.25e-6 with one. 2^64 gets an
  // exponent, which keeps it apart from the largest uint64.
  const Case cases[] = {
      {1.0, "1.0"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {0.1, "0.1"},
      {2.5, "2.5"},
      {-123.456, "-123.456"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1e20, "1e20"},
      {1.5e300, "1.5e300"},
      {1e-5, "0.00001"},
      {1.25e-6, "1.25e-6"},
      {5e-324, "5e-324"},
      {0.30000000000000004, "0.30000000000000004"},
      {18446744073709551616.0, "1.8446744073709552e19"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_double(c.d), c.text);
    auto text = to_compact_string(c.d);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, c.text);
  }
}

TEST(JsonWriteTest, DoublesReadBackExactly) {
  // A fixed seed keeps the run repeatable; random bit patterns reach subnormals, both signs and
  // extreme exponents, and non-finite ones are skipped since JSON has no spelling for them.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    const double d = std::bit_cast<double>(rng());
    if (!std::isfinite(d)) continue;
    const std::string text = format_double(d);
    auto back = parse(text);
    ASSERT_TRUE(back) << text;
    ASSERT_TRUE(back->is_double()) << text;
    // Bits are compared so that -0.0 and 0.0 count as different.
    ASSERT_EQ(std::bit_cast<std::uint64_t>(back->as_double()), std::bit_cast<std::uint64_t>(d))
        << text;
  }
}

TEST(JsonWriteTest, RoundTripsParsedText) {
  const std::string text = R"([1,-2,3.5e10,"a\u00e9\ud83d\ude00\n",{"b":{},"a":[]},null,false,-0,)"
                           R"(18446744073709551615,-9223372036854775808,1e-7])";
  auto v = parse(text);
  ASSERT_TRUE(v);
  auto compact = to_compact_string(*v);
  ASSERT_TRUE(compact);
  // The escaped code points come out as raw UTF-8 and only the newline is escaped again; members
  // are sorted, 3.5e10 becomes 35000000000.0, and -0 comes out as -0.0.
  EXPECT_EQ(*compact,
            "[1,-2,35000000000.0,\"a\xc3\xa9\xf0\x9f\x98\x80\\n\",{\"a\":[],\"b\":{}},null,false,"
            "-0.0,18446744073709551615,-9223372036854775808,1e-7]");
  auto again = parse(*compact);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *v);
}

TEST(JsonWriteTest, RefusesValuesNestedBeyondTheLimit) {
  // Exactly kWriteDepthLimit levels is accepted and one more is refused.
  EXPECT_TRUE(to_compact_string(nested_arrays(kWriteDepthLimit)));
  auto deep = to_compact_string(nested_arrays(kWriteDepthLimit + 1));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message, "recursion limit exceeded");

  Object o;
  // The enclosing object counts as a level, so an object holding limit-deep arrays is one level
  // too deep and write_compact fails.
  o.insert_or_assign("a", nested_arrays(kWriteDepthLimit));
  std::string out;
  EXPECT_FALSE(write_compact(o, out));
}

TEST(JsonWriteTest, PrettyWriterIndentsTwoBlanksPerLevel) {
  // Unlike the value writers, this streams members in call order, unsorted; each level indents two
  // blanks, keys are followed by ": ", and an empty object stays {}.
  PrettyWriter w;
  w.begin_object();
  w.key("v");
  w.value(std::uint64_t{1});
  w.key("name");
  w.value("a\"b");
  w.key("kdf_params");
  w.begin_object();
  w.key("m");
  w.value(std::uint64_t{19456});
  w.key("t");
  w.value(std::uint64_t{2});
  w.end_object();
  w.key("empty");
  w.begin_object();
  w.end_object();
  w.key("last");
  w.value("/\xc3\xa9\n");
  w.end_object();
  EXPECT_EQ(std::move(w).finish(),
            "{\n"
            "  \"v\": 1,\n"
            "  \"name\": \"a\\\"b\",\n"
            "  \"kdf_params\": {\n"
            "    \"m\": 19456,\n"
            "    \"t\": 2\n"
            "  },\n"
            "  \"empty\": {},\n"
            "  \"last\": \"/\xc3\xa9\\n\"\n"
            "}");
}

}  // namespace
}  // namespace tovrin::json
