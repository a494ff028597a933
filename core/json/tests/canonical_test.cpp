/*
 * Tests canonicalize against the canonical JSON rules: number text, integer range limits, member
 * order by UTF-16 code units, minimal string escaping, nesting, and which error wins when several
 * members fail. The helpers obj, canon and expect_failure build objects and check either the
 * written text or the error's kind and detail. utf16 gives a reference sort order for the
 * randomized member-order test, and nested_arrays builds values at and past the depth cap.
 */
#include "tovrin/canonical.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <numeric>
#include <random>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace tovrin::canonical {
namespace {

using json::Array;
using json::JsonValue;
using json::Object;

// Builds an Object from pairs; a repeated name keeps its later value because insert_or_assign
// overwrites.
JsonValue obj(std::initializer_list<std::pair<std::string, JsonValue>> members) {
  Object o;
  for (const auto& [k, v] : members) o.insert_or_assign(k, v);
  return o;
}

// A failure marks the test failed but goes on, returning "<error>" so the caller's comparison also
// fails with a readable diff.
std::string canon(const JsonValue& v) {
  auto r = canonicalize(v);
  EXPECT_TRUE(r.has_value()) << r.error().message();
  return r.value_or("<error>");
}

void expect_failure(const JsonValue& v, std::string_view detail) {
  auto r = canonicalize(v);
  // ASSERT_FALSE returns only from this helper; *r is streamed only when r unexpectedly holds
  // text.
  ASSERT_FALSE(r.has_value()) << "got text " << *r;
  EXPECT_EQ(r.error().kind(), ErrorKind::Canonicalize);
  EXPECT_EQ(r.error().detail(), detail);
}

// The number table published with RFC 8785 (Appendix B), as IEEE 754 bits.
TEST(CanonicalTest, NumbersMatchPublishedTable) {
  // Raw bit patterns make each case name one exact double, with signed zero and subnormals
  // included, paired with the text it must produce.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0x0000000000000000, "0"},
      {0x8000000000000000, "0"},
      {0x0000000000000001, "5e-324"},
      {0x8000000000000001, "-5e-324"},
      {0x7fefffffffffffff, "1.7976931348623157e+308"},
      {0xffefffffffffffff, "-1.7976931348623157e+308"},
      {0x4340000000000000, "9007199254740992"},
      {0xc340000000000000, "-9007199254740992"},
      {0x4430000000000000, "295147905179352830000"},
      {0x44b52d02c7e14af5, "9.999999999999997e+22"},
      {0x44b52d02c7e14af6, "1e+23"},
      {0x44b52d02c7e14af7, "1.0000000000000001e+23"},
      {0x444b1ae4d6e2ef4e, "999999999999999700000"},
      {0x444b1ae4d6e2ef4f, "999999999999999900000"},
      {0x444b1ae4d6e2ef50, "1e+21"},
      {0x3eb0c6f7a0b5ed8c, "9.999999999999997e-7"},
      {0x3eb0c6f7a0b5ed8d, "0.000001"},
      {0x41b3de4355555553, "333333333.3333332"},
      {0x41b3de4355555554, "333333333.33333325"},
      {0x41b3de4355555555, "333333333.3333333"},
      {0x41b3de4355555556, "333333333.3333334"},
      {0x41b3de4355555557, "333333333.33333343"},
      {0xbecbf647612f3696, "-0.0000033333333333333333"},
      {0x43143ff3c1cb0959, "1424953923781206.2"},
  };
  for (const auto& [bits, text] : cases) {
    // std::hex makes a failing case print its bit pattern in hex.
    EXPECT_EQ(canon(JsonValue(std::bit_cast<double>(bits))), text) << std::hex << bits;
  }
}

TEST(CanonicalTest, DoublesUseEcmaScriptPlacement) {
  // The pairs 1e-6/1.5e-7 and 1e20/1e21 sit where plain decimal gives way to exponent form.
  // Negative zero loses its sign, and infinity and NaN are written as null instead of being
  // refused.
  const std::pair<double, const char*> cases[] = {
      {1.0, "1"},
      {-0.0, "0"},
      {100.0, "100"},
      {-1.5, "-1.5"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123.456, "123.456"},
      {1e-6, "0.000001"},
      {1.5e-7, "1.5e-7"},
      {1e-7, "1e-7"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      // The longest text any double produces (25 bytes).
      {-1.2345678901234567e-6, "-0.0000012345678901234567"},
      // Doubles beyond the safe range are written, never refused.
      {9007199254740992.0, "9007199254740992"},
      {std::numeric_limits<double>::infinity(), "null"},
      {std::nan(""), "null"},
  };
  for (const auto& [d, text] : cases) EXPECT_EQ(canon(JsonValue(d)), text) << d;
}

TEST(CanonicalTest, IntegersWithinSafeRange) {
  // Integer types must stay within 2^53 - 1 in magnitude: 9007199254740991 passes for both signs,
  // and one more fails, though the double 9007199254740992.0 above is written.
  const std::pair<JsonValue, const char*> ok[] = {
      {JsonValue(std::uint64_t{0}), "0"},
      {JsonValue(std::uint64_t{9007199254740991}), "9007199254740991"},
      {JsonValue(std::int64_t{-1}), "-1"},
      {JsonValue(std::int64_t{-9007199254740991}), "-9007199254740991"},
  };
  for (const auto& [v, text] : ok) EXPECT_EQ(canon(v), text);

  // Also includes the u64 maximum and int64 minimum, whose magnitude has no int64 form.
  const std::pair<JsonValue, std::string_view> bad[] = {
      {JsonValue(std::uint64_t{9007199254740992}), "u64 must be less than JSON max safe integer"},
      {JsonValue(std::numeric_limits<std::uint64_t>::max()),
       "u64 must be less than JSON max safe integer"},
      {JsonValue(std::int64_t{-9007199254740992}),
       "i64.abs() must be less than JSON max safe integer"},
      {JsonValue(std::numeric_limits<std::int64_t>::min()),
       "i64.abs() must be less than JSON max safe integer"},
  };
  for (const auto& [v, detail] : bad) expect_failure(v, detail);
}

TEST(CanonicalTest, SortsMembersByUtf16CodeUnits) {
  // Plain ASCII names: "10" comes before "a" because digits sort before letters.
  EXPECT_EQ(canon(obj({{"b", 1}, {"a", 2}, {"10", 3}})), R"({"10":3,"a":2,"b":1})");
  // U+1F600 (F0 9F 98 80) is a surrogate pair in UTF-16, so it sorts before
  // U+FB33 (EF AC B3) although its UTF-8 bytes are greater.
  EXPECT_EQ(canon(obj({{"\xEF\xAC\xB3", 1}, {"\xF0\x9F\x98\x80", 2}})),
            "{\"\xF0\x9F\x98\x80\":2,\"\xEF\xAC\xB3\":1}");
  // U+0080 < U+00F6 < U+20AC in both orders.
  EXPECT_EQ(canon(obj({{"\xE2\x82\xAC", 1}, {"\xC3\xB6", 2}, {"\xC2\x80", 3}})),
            "{\"\xC2\x80\":3,\"\xC3\xB6\":2,\"\xE2\x82\xAC\":1}");
  // The difference only at a later character, after a shared prefix, and a
  // proper prefix sorting first.
  EXPECT_EQ(canon(obj({{"x\xEF\xAC\xB3", 1}, {"x\xF0\x9F\x98\x80", 2}, {"x", 3}})),
            "{\"x\":3,\"x\xF0\x9F\x98\x80\":2,\"x\xEF\xAC\xB3\":1}");
  // Names sort by their raw bytes, not by their escapes: CR (0x0D) and '"'
  // (0x22) come before '#' (0x23), while their escapes start with '\' (0x5C).
  EXPECT_EQ(canon(obj({{"#", 1}, {"\r", 2}, {"\"", 3}})), R"({"\r":2,"\"":3,"#":1})");
}

// UTF-8 text to UTF-16 code units, the reference order of member names.
std::u16string utf16(std::string_view s) {
  std::u16string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length: below 0x80 one byte, below 0xE0 two, below 0xF0 three, else
    // four. The input is taken to be well-formed UTF-8, as every name these tests build is.
    const int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    // 0x7F >> len keeps the payload bits of a lead byte: mask 0x1F for two bytes, 0x0F for three,
    // 0x07 for four.
    char32_t cp = len == 1 ? b : b & (0x7F >> len);
    for (int j = 1; j < len; ++j) cp = (cp << 6) | (static_cast<unsigned char>(s[i + j]) & 0x3F);
    // Code points from 0x10000 up become a surrogate pair: for U+1F600, cp - 0x10000 = 0xF600,
    // giving 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
    if (cp >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return out;
}

TEST(CanonicalTest, MemberOrderAgreesWithUtf16ReferenceOnMixedNames) {
  // Characters around every boundary where UTF-8 and UTF-16 orders meet.
  const char* pieces[] = {"a",
                          "\xC2\x80",
                          "\xDF\xBF",
                          "\xE0\xA0\x80",
                          "\xED\x9F\xBF",
                          "\xEE\x80\x80",
                          "\xEF\xAC\xB3",
                          "\xEF\xBF\xBF",
                          "\xF0\x90\x80\x80",
                          "\xF0\x9F\x98\x80",
                          "\xF4\x8F\xBF\xBF"};
  // A fixed seed keeps every run on the same 50 object sets.
  std::mt19937 rng(8785);
  for (int round = 0; round < 50; ++round) {
    std::vector<std::string> names;
    Object o;
    for (int i = 0; i < 12; ++i) {
      std::string name;
      for (int n = 1 + static_cast<int>(rng() % 3); n > 0; --n)
        name += pieces[rng() % std::size(pieces)];
      // A repeated name is skipped, so a round may hold fewer than 12 members, and each index
      // stays unique.
      if (o.contains(name)) continue;
      // Each value is the member's insertion index, so reading the written values back gives the
      // written order.
      o.insert_or_assign(name, JsonValue(static_cast<std::uint64_t>(names.size())));
      names.push_back(name);
    }
    std::vector<std::size_t> expected(names.size());
    std::iota(expected.begin(), expected.end(), 0);
    // u16string compares by char16_t code units, lexicographically; this is the reference order.
    std::sort(expected.begin(), expected.end(),
              [&](std::size_t x, std::size_t y) { return utf16(names[x]) < utf16(names[y]); });
    // Names hold no ':' or digits, so the values give the written order.
    const std::string text = canon(JsonValue(o));
    std::vector<std::size_t> written;
    // Captures the digits after each ':' that end at ',' or '}'; only member values can match,
    // since names hold no ':' or digits.
    const std::regex value(R"(:(\d+)[,}])");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), value);
         it != std::sregex_iterator(); ++it) {
      written.push_back(std::stoul((*it)[1]));
    }
    EXPECT_EQ(written, expected) << text;
  }
}

TEST(CanonicalTest, NestedContainers) {
  EXPECT_EQ(canon(obj({})), "{}");
  EXPECT_EQ(canon(JsonValue(Array{})), "[]");
  // Members are sorted at every level, while the array keeps its elements in their given order.
  JsonValue v = obj({{"z", Array{obj({{"b", nullptr}, {"a", true}}), 2, "s"}},
                     {"y", obj({{"d", false}, {"c", obj({})}})}});
  EXPECT_EQ(canon(v), R"({"y":{"c":{},"d":false},"z":[{"a":true,"b":null},2,"s"]})");
}

TEST(CanonicalTest, EscapesOnlyWhatRfc8785Requires) {
  const std::pair<std::string, const char*> cases[] = {
      {"\x1f", R"("\u001f")"},
      {std::string("\0\x01", 2), R"("\u0000\u0001")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {"\x0b", R"("\u000b")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"/\x7f\xC3\xA9", "\"/\x7f\xC3\xA9\""},
      {"", R"("")"},
  };
  for (const auto& [s, text] : cases) EXPECT_EQ(canon(JsonValue(s)), text);
}

TEST(CanonicalTest, TopLevelScalars) {
  EXPECT_EQ(canon(JsonValue("abc")), R"("abc")");
  EXPECT_EQ(canon(JsonValue(true)), "true");
  EXPECT_EQ(canon(JsonValue(false)), "false");
  EXPECT_EQ(canon(JsonValue()), "null");
}

TEST(CanonicalTest, FailureDeepInsideYieldsOnlyTheError) {
  // The failing u64 (2^60) lies two levels down and is followed by "d"; only the error comes back,
  // with no partial text.
  JsonValue v = obj({{"a", "fine"},
                     {"b", Array{1, obj({{"c", JsonValue(std::uint64_t{1} << 60)}})}},
                     {"d", "never reached"}});
  expect_failure(v, "u64 must be less than JSON max safe integer");
}

// Names are written in UTF-16 order, but of several failing numbers the first
// in the value's own byte order of names is the one reported.
TEST(CanonicalTest, FirstFailureFollowsByteOrderOfNames) {
  // 2^53 fails as a u64 and -2^53 as an i64, so the reported detail shows which member was checked
  // first.
  const JsonValue too_big(std::uint64_t{1} << 53);
  const JsonValue too_small(-(std::int64_t{1} << 53));
  const std::string fb33 = "\xEF\xAC\xB3";       // U+FB33: first in bytes
  const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600: first in UTF-16
  // fb33 sorts first by bytes and emoji first in UTF-16; in both arrangements the error comes from
  // fb33's value.
  expect_failure(obj({{fb33, too_big}, {emoji, too_small}}),
                 "u64 must be less than JSON max safe integer");
  expect_failure(obj({{fb33, too_small}, {emoji, too_big}}),
                 "i64.abs() must be less than JSON max safe integer");
  // Deeper down, in arrays, and next to a re-sorted object that passes.
  expect_failure(Array{obj({{emoji, 1}}), obj({{fb33, Array{obj({{"a", too_small}})}},
                                               {emoji, obj({{emoji, too_big}, {fb33, 1}})}})},
                 "i64.abs() must be less than JSON max safe integer");
}

// Returns depth arrays nested one inside another; depth 1 is [], and the compact text is always 2
// * depth bytes.
JsonValue nested_arrays(int depth) {
  JsonValue v = Array{};
  for (int i = 1; i < depth; ++i) v = Array{std::move(v)};
  return v;
}

TEST(CanonicalTest, DepthIsBoundedInsteadOfOverflowingTheStack) {
  const int limit = json::kWriteDepthLimit;
  auto ok = canonicalize(nested_arrays(limit));
  ASSERT_TRUE(ok.has_value());
  // At the cap the text is exactly 2 * limit brackets; one more level fails.
  EXPECT_EQ(ok->size(), 2u * limit);
  expect_failure(nested_arrays(limit + 1), "recursion limit exceeded");
  JsonValue deep_obj = obj({});
  // Wrapping the empty object limit times gives limit + 1 levels, one past the cap.
  for (int i = 1; i <= limit; ++i) deep_obj = obj({{"k", std::move(deep_obj)}});
  expect_failure(deep_obj, "recursion limit exceeded");
}

}  // namespace
}  // namespace tovrin::canonical
