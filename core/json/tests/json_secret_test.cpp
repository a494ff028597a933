// Values that hold secrets: wiping every string of one, and parsing text
// into one without leaving copies behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tovrin/json.hpp"
#include "tovrin/secret.hpp"

namespace tovrin::json {
namespace {

// Every string of `v`, member names included, in document order.
void strings_of(const JsonValue& v, std::vector<std::string>& out) {
  if (v.is_string()) out.push_back(v.as_string());
  if (v.is_array()) {
    for (const auto& item : v.as_array()) strings_of(item, out);
  }
  if (v.is_object()) {
    for (const auto& [key, member] : v.as_object()) {
      out.push_back(key);
      strings_of(member, out);
    }
  }
}

std::vector<std::string> zeroed(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  for (const auto& t : texts) out.emplace_back(t.size(), '\0');
  return out;
}

const char kNested[] =
    R"({"seed":"q83vEjRWeJCrze8SNFZ4kKvN7xI0VniQq83vEjRWeJA=","list":["ab",{"k":"v"}],"n":7})";

TEST(JsonWipeTest, ZeroesEveryStringMemberNamesIncluded) {
  JsonValue value = *parse(kNested);
  std::vector<std::string> before;
  strings_of(value, before);
  wipe(value);
  std::vector<std::string> after;
  strings_of(value, after);
  EXPECT_EQ(after, zeroed(before));
  EXPECT_EQ(value.as_object().begin()[1].second.as_uint(), 7u);  // "n" after "list"
}

// The wiping type finds the value's wipe: moving one leaves no string
// behind in the source.
TEST(JsonWipeTest, SecretValueWipesWhatItIsMovedFrom) {
  secret::Secret<JsonValue> source(*parse(kNested));
  std::vector<std::string> original;
  strings_of(source.get(), original);
  secret::Secret<JsonValue> moved(std::move(source));
  std::vector<std::string> left, kept;
  strings_of(source.get(), left);
  strings_of(moved.get(), kept);
  EXPECT_EQ(left, zeroed(original));
  EXPECT_EQ(kept, original);
}

// parse_secret reads exactly what parse() reads and fails exactly as it
// does; on failure it has built nothing into the caller's value, also when
// the fault lies after strings that were already read.
TEST(JsonParseSecretTest, ReadsAndFailsAsParseButBuildsNothingOnFailure) {
  const std::string texts[] = {
      kNested,
      R"({"a":"\u00e9\ud83d\ude00\n","a":"later wins","b":["\"x\""]})",
      R"(["q83vEjRWeJCrze8SNFZ4kKvN7xI0VniQq83vEjRWeJA=", 1, "ed25519", "k"])",
      R"({"seed":"q83vEjRWeJCrze8SNFZ4kKvN7xI0VniQq83vEjRWeJA=","v":tru})",
      R"({"seed":"q83vEjRWeJCrze8SNFZ4kKvN7xI0VniQq83vEjRWeJA=")",
      R"(["\u0071\u0038\u0033", "\x"])",
      R"({"a":1} x)",
      "",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    const auto expected = parse(text);
    JsonValue out;
    auto r = parse_secret(text, out);
    ASSERT_EQ(r.has_value(), expected.has_value());
    if (r) {
      EXPECT_EQ(out, *expected);
    } else {
      EXPECT_EQ(r.error().message, expected.error().message);
      EXPECT_EQ(r.error().kind, expected.error().kind);
      EXPECT_TRUE(out.is_null());
    }
  }
}

}  // namespace
}  // namespace tovrin::json
