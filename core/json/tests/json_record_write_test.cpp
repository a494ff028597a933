// The record writers follow the same description the reader does: a record
// written in any form reads back, members come in declaration order, absent
// optionals are left out, and uncovered members leave the covered value.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "tovrin/json.hpp"

namespace tovrin::json {
namespace {
// A one-member record nested inside Whole; its member is set to 255, the largest uint8_t, and the
// expected texts show it written as an object, indented one level deeper in the pretty form.
struct Part {
  std::uint8_t n = 0;
};
// Holds one member of each kind the record writer handles: a plain and an optional string, a
// 32-bit count, a free value, an optional value, a held text, a nested record, and a member left
// out of the covered value.
struct Whole {
  std::string name;
  std::optional<std::string> note;
  std::uint32_t count = 0;
  JsonValue any;
  std::optional<JsonValue> extra;
  JsonText text;
  Part part;
  std::string sig;
};
}  // namespace

template <>
struct RecordTraits<Part> {
  static const RecordSpec& spec() {
    static constexpr FieldSpec fields[] = {field<&Part::n>("n")};
    static constexpr RecordSpec s{"struct Part", fields};
    return s;
  }
};
template <>
struct RecordTraits<Whole> {
  // Declaration order here is the order the expected texts list members in, and these eight
  // entries are the eight elements counted below; only sig is marked not_covered, so only sig
  // leaves the covered value.
  static const RecordSpec& spec() {
    static constexpr FieldSpec fields[] = {
        field<&Whole::name>("name"),   field<&Whole::note>("note"),
        field<&Whole::count>("count"), field<&Whole::any>("any"),
        field<&Whole::extra>("extra"), field<&Whole::text>("text"),
        field<&Whole::part>("part"),   field<&Whole::sig>("sig").not_covered()};
    static constexpr RecordSpec s{"struct Whole", fields};
    return s;
  }
};

namespace {

// With with_optionals false, note and extra stay empty and both keys vanish from every form; with
// true, note is an empty string, which is still written as "note":"".
Whole sample(bool with_optionals) {
  Whole w;
  // The embedded quote checks escaping in both the compact and the pretty form.
  w.name = "a\"b";
  if (with_optionals) {
    w.note = "";
    w.extra = JsonValue(Array{JsonValue(1), JsonValue(nullptr)});
  }
  w.count = 4294967295u;
  // The free value keeps its compact layout inside pretty output, as the expected {"k":[true]} on
  // one pretty line shows; extra is written the same way.
  w.any = *parse(R"({"k":[true]})");
  // Written as its stored text, so "text":{"t":1} appears verbatim in both forms.
  w.text = JsonText{R"({"t":1})", false};
  w.part.n = 255;
  w.sig = "s";
  return w;
}

struct WriteCase {
  bool with_optionals;
  std::string compact;
  std::string pretty;
};

TEST(JsonRecordWriteTest, FormsFollowTheDescription) {
  const WriteCase cases[] = {
      {true,
       R"({"name":"a\"b","note":"","count":4294967295,"any":{"k":[true]},"extra":[1,null],)"
       R"("text":{"t":1},"part":{"n":255},"sig":"s"})",
       "{\n  \"name\": \"a\\\"b\",\n  \"note\": \"\",\n  \"count\": 4294967295,\n"
       "  \"any\": {\"k\":[true]},\n  \"extra\": [1,null],\n  \"text\": {\"t\":1},\n"
       "  \"part\": {\n    \"n\": 255\n  },\n  \"sig\": \"s\"\n}"},
      {false,
       R"({"name":"a\"b","count":4294967295,"any":{"k":[true]},"text":{"t":1},)"
       R"("part":{"n":255},"sig":"s"})",
       "{\n  \"name\": \"a\\\"b\",\n  \"count\": 4294967295,\n  \"any\": {\"k\":[true]},\n"
       "  \"text\": {\"t\":1},\n  \"part\": {\n    \"n\": 255\n  },\n  \"sig\": \"s\"\n}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.compact);
    const Whole w = sample(c.with_optionals);
    auto text = to_text(w);
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(*text, c.compact);
    auto pretty = to_pretty(w);
    ASSERT_TRUE(pretty) << pretty.error().message;
    EXPECT_EQ(*pretty, c.pretty);
    // The value form must equal what parsing the compact text gives, so all three forms agree.
    EXPECT_EQ(to_value(w), *parse(c.compact));

    // Every form reads back to the same record.
    for (const std::string& form : {*text, *pretty}) {
      // Reading either form and writing it compactly again must give the same compact text, so
      // nothing is lost or reordered on the way back.
      auto back = from_text<Whole>(form);
      ASSERT_TRUE(back) << back.error().message;
      EXPECT_EQ(*to_text(*back), c.compact);
    }
    auto from_val = from_value<Whole>(to_value(w));
    ASSERT_TRUE(from_val) << from_val.error().message;
    EXPECT_EQ(*to_text(*from_val), c.compact);
  }
}

TEST(JsonRecordWriteTest, CoveredValueLeavesOutUncoveredMembersOnly) {
  JsonValue all = to_value(sample(true));
  // Only sig is dropped here; the test rebuilds the full value without sig and requires an exact
  // match, so no covered member is lost.
  const JsonValue covered = to_value(sample(true), Members::Covered);
  ASSERT_TRUE(all.as_object().contains("sig"));
  EXPECT_FALSE(covered.as_object().contains("sig"));
  Object rest;
  for (const auto& [key, value] : all.as_object()) {
    if (key != "sig") rest.insert_or_assign(key, value);
  }
  EXPECT_EQ(covered, JsonValue(rest));
}

TEST(JsonRecordWriteTest, WritersRefuseValuesNestedTooDeep) {
  Whole w = sample(false);
  // Each pass wraps the free value in one more array, kWriteDepthLimit + 1 times, which puts it
  // past the writers' depth limit.
  for (int i = 0; i < kWriteDepthLimit + 1; ++i) w.any = JsonValue(Array{std::move(w.any)});
  // Both writers must refuse with the same message rather than write a partial text.
  for (const auto& result : {to_text(w), to_pretty(w)}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "recursion limit exceeded");
  }
}

TEST(JsonRecordWriteTest, ElementCountsFollowTheDescription) {
  EXPECT_EQ(element_count_text(RecordTraits<Part>::spec()), "struct Part with 1 element");
  // The count includes sig, so an uncovered member still counts as an element.
  EXPECT_EQ(element_count_text(RecordTraits<Whole>::spec()), "struct Whole with 8 elements");
  // An array is read as members by position; "[]" holds 0 of Part's 1 elements, and the error
  // gives the position of the closing bracket, column 2.
  auto short_array = from_text<Part>("[]");
  ASSERT_FALSE(short_array);
  EXPECT_EQ(short_array.error().message,
            "invalid length 0, expected struct Part with 1 element at line 1 column 2");
}

}  // namespace
}  // namespace tovrin::json
