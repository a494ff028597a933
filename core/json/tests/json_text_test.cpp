// A value kept as its text: the reader's word on whether that text is
// already canonical, and the kind of its faults.
#include <gtest/gtest.h>

#include <string>

#include "tovrin/canonical.hpp"
#include "tovrin/json.hpp"

namespace tovrin::json {
namespace {
struct Held {
  JsonText text;
};
}  // namespace

template <>
struct RecordTraits<Held> {
  static const RecordSpec& spec() {
    static constexpr FieldSpec fields[] = {field<&Held::text>("text")};
    static constexpr RecordSpec s{"struct Held", fields};
    return s;
  }
};

namespace {

struct CanonicalCase {
  std::string text;
  bool canonical;
};

class CanonicalTextTest : public ::testing::TestWithParam<CanonicalCase> {};

// "Canonical" is a promise: the text must then be exactly what canonicalize
// writes. Where the reader says so is pinned too, so that a reader grown
// too cautious shows up.
TEST_P(CanonicalTextTest, KnownCanonicalExactlyWhenTheWriterAgrees) {
  const auto& c = GetParam();
  auto held = from_text<Held>("[" + c.text + "]");
  ASSERT_TRUE(held) << held.error().message;
  EXPECT_EQ(held->text.text, c.text);
  EXPECT_EQ(held->text.canonical, c.canonical);
  auto written = canonical::canonicalize(*parse(c.text));
  if (held->text.canonical) {
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, c.text);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, CanonicalTextTest,
    ::testing::Values(
        CanonicalCase{R"({"a":1,"b":[true,null,"x"]})", true}, CanonicalCase{R"({"a": 1})", false},
        CanonicalCase{R"({"b":1,"a":2})", false}, CanonicalCase{R"({"a":1,"a":1})", false},
        // The writer's own escapes, and only those.
        CanonicalCase{R"(["q\"b\\n\nt\tc\u001f\u0000"])", true},
        CanonicalCase{R"({"\"":1,"\\":2})", true}, CanonicalCase{R"(["\u001F"])", false},
        CanonicalCase{R"(["\u000a"])", false}, CanonicalCase{R"(["\/"])", false},
        CanonicalCase{R"(["\u0041"])", false}, CanonicalCase{R"(["\u00e9"])", false},
        // Escaped names are compared as the names they spell.
        CanonicalCase{R"({"\n":1,"\u001f":2,"a":3})", true},
        CanonicalCase{R"({"\n":1,"\b":2})", false},
        // UTF-16 order: U+1F600 (a high surrogate first) before U+E000.
        CanonicalCase{"{\"\xF0\x9F\x98\x80\":1,\"\xEE\x80\x80\":2}", true},
        CanonicalCase{"{\"\xEE\x80\x80\":1,\"\xF0\x9F\x98\x80\":2}", false},
        // Integers within 2^53 - 1 only; no doubles, no "-0".
        CanonicalCase{"[9007199254740991,-9007199254740991]", true},
        CanonicalCase{"[9007199254740992]", false}, CanonicalCase{"[-9007199254740992]", false},
        CanonicalCase{"[1.5]", false}, CanonicalCase{"[-0]", false}));

// A text that ends too soon fails with an Eof kind wherever it is cut, and
// only such a text does.
TEST(JsonErrorKindTest, EofKindExactlyWhenTheTextEndsTooSoon) {
  const std::string whole = R"({"text":[{"a":"\u00e9x","b":[1.5e3,true]},null]})";
  for (std::size_t n = 0; n < whole.size(); ++n) {
    const std::string cut = whole.substr(0, n);
    auto r = from_text<Held>(cut);
    ASSERT_FALSE(r) << cut;
    EXPECT_EQ(r.error().kind, JsonError::Kind::Eof) << cut << ": " << r.error().message;
    EXPECT_TRUE(r.error().message.starts_with("EOF while parsing")) << r.error().message;
  }
  for (const std::string text :
       {R"({"text":1,})", R"({"text":[1 2]})", R"({"text" 1})", R"({"text":1}x)", R"({"txt":1})"}) {
    auto r = from_text<Held>(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().kind, JsonError::Kind::Other) << text << ": " << r.error().message;
  }
}

}  // namespace
}  // namespace tovrin::json
