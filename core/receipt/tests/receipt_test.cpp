/*
 * Tests reading and writing of Receipt, CompoundReceipt and BilateralReceipt through both the text
 * reader and the parsed-value reader. Shared fixtures nest a v1 receipt inside the v2 and v3
 * texts, and helpers build one-member variants and positional array forms. Fault cases run through
 * both readers: text errors end with "at line L column C", while value errors carry the bare
 * message. Further tests cover byte-exact round trips, the member order of each output form,
 * escaping, depth limits, and truncated or byte-damaged inputs that must fail without crashing.
 */
#include "tovrin/receipt.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tovrin::receipt {
namespace {

using json::parse;

// Sets all eight Action members, so round trips also carry the optional session, call_id and
// response_hash.
const std::string kAction =
    R"({"tool":"read_file","params":{"n":[1,2.5,-3,null,true],"path":"/tmp/x"},)"
    R"("params_hash":"sha256:ab","target":"fs","transport":"stdio","session":"s1",)"
    R"("call_id":"c1","response_hash":"sha256:cd"})";
const std::string kSigner = R"({"pubkey":"ed25519:pk","name":"agent","owner":"me"})";
// Members appear in the order that serialize() writes them, because RoundTripsInDeclarationOrder
// expects the same bytes back.
const std::string kReceipt =
    R"({"v":1,"id":"rec_1","action":)" + kAction + R"(,"signer":)" + kSigner +
    R"(,"ts":"2025-01-01T00:00:00.000Z","nonce":"rnd_1","sig":"ed25519:s1"})";
const std::string kResponse = R"({"content_hash":"sha256:ef"})";
const std::string kCompound =
    R"({"v":2,"id":"rec_2","action":)" + kAction + R"(,"response":)" + kResponse + R"(,"signer":)" +
    kSigner + R"(,"ts_request":"t1","ts_response":"t2","nonce":"rnd_2","sig":"ed25519:s2"})";
const std::string kServer = R"({"pubkey":"ed25519:srv","name":"srv"})";
// Embeds the whole kReceipt text as agent_receipt and adds a non-empty extensions object.
const std::string kBilateral = R"({"v":3,"id":"rec_3","agent_receipt":)" + kReceipt +
                               R"(,"response":)" + kResponse + R"(,"server":)" + kServer +
                               R"(,"ts_response":"t3","nonce":"rnd_3","sig":"ed25519:s3",)"
                               R"("extensions":{"a":[1],"b":"x"}})";

// A small valid receipt with the member `name` written first (so positions
// are easy to see) as `value`, in place of the member `replaces`.
std::string receipt_with(const std::string& name, const std::string& value,
                         std::string replaces = "") {
  // With the default, `value` overrides `name` itself. Given another name, the new member is added
  // and `replaces` is dropped. For example, receipt_with("V", "1", "v") yields
  // {"V":1,"id":"i",...} with no `v`.
  if (replaces.empty()) replaces = name;
  const std::vector<std::pair<std::string, std::string>> members = {
      {"v", "1"},
      {"id", R"("i")"},
      {"action", R"({"tool":"t","params":null,"params_hash":"h","target":"x","transport":"s"})"},
      {"signer", R"({"pubkey":"p","name":"n","owner":""})"},
      {"ts", R"("t")"},
      {"nonce", R"("n")"},
      {"sig", R"("s")"},
  };
  std::string out = "{\"" + name + "\":" + value;
  for (const auto& [n, v] : members) {
    if (n != replaces) out += ",\"" + n + "\":" + v;
  }
  return out + "}";
}

// The first nine items are the BilateralReceipt members in positional order, with null extensions.
// The tenth is one extra element, so `elements` must be between 0 and 10.
std::string bilateral_array(int elements) {
  const std::string items[] = {"3",      R"("i")", kReceipt, kResponse, kServer,
                               R"("t")", R"("n")", R"("s")", "null",    "7"};
  std::string out = "[";
  for (int i = 0; i < elements; ++i) out += (i ? "," : "") + items[i];
  return out + "]";
}

template <class R>
std::string message_of(std::string_view text) {
  auto r = R::deserialize(text);
  // "(read)" marks success, so a test can compare one string whether or not reading failed.
  return r ? "(read)" : r.error().message;
}

// One fault, read from text and from the parsed value. The text message ends
// at the column where `ends_at` ends in the text (empty: the last byte).
struct FaultCase {
  std::string text;
  std::string message;
  std::string ends_at;
};

template <class R>
void expect_fault(const FaultCase& c) {
  SCOPED_TRACE(c.text.substr(0, 80));
  // The column counts from the first occurrence of `ends_at`. For "{}" with ends_at "{}", find
  // gives 0, so the column is 2.
  const std::size_t column =
      c.ends_at.empty() ? c.text.size() : c.text.find(c.ends_at) + c.ends_at.size();
  // An empty `ends_at` is found at position 0, so this check passes and the column falls back to
  // the full text length.
  ASSERT_NE(c.text.find(c.ends_at), std::string::npos);
  auto t = R::deserialize(std::string_view(c.text));
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().message, c.message + " at line 1 column " + std::to_string(column));
  auto value = parse(c.text);
  ASSERT_TRUE(value) << value.error().message;
  auto v = R::deserialize(std::move(*value));
  ASSERT_FALSE(v);
  // The value reader sees no text, so its message is the same one without the position suffix.
  EXPECT_EQ(v.error().message, c.message);
}

TEST(ReceiptReadTest, ReceiptFaults) {
  // Number cases show how the reader names what it rejects: -0 and 1e0 are reported as floating
  // point -0.0 and 1.0, and 256 and -1 as integers out of range for u8.
  const FaultCase cases[] = {
      {"{}", "missing field `v`", "{}"},
      {receipt_with("V", "1", "v"), "missing field `v`", ""},
      {receipt_with("v", "256"), "invalid value: integer `256`, expected u8", "256"},
      {receipt_with("v", "-1"), "invalid value: integer `-1`, expected u8", "-1"},
      {receipt_with("v", "2.5"), "invalid type: floating point `2.5`, expected u8", "2.5"},
      {receipt_with("v", "-0"), "invalid type: floating point `-0.0`, expected u8", "-0"},
      {receipt_with("v", "1e0"), "invalid type: floating point `1.0`, expected u8", "1e0"},
      {receipt_with("v", R"("1")"), "invalid type: string \"1\", expected u8", R"("1")"},
      {receipt_with("v", "null"), "invalid type: null, expected u8", "null"},
      {receipt_with("v", "true"), "invalid type: boolean `true`, expected u8", "true"},
      {receipt_with("id", "null"), "invalid type: null, expected a string", "null"},
      {receipt_with("id", "5"), "invalid type: integer `5`, expected a string", "5"},
      {receipt_with("sig", "{}"), "invalid type: map, expected a string", R"({"sig":{)"},
      {receipt_with("action", "5"), "invalid type: integer `5`, expected struct Action", "5"},
      {receipt_with("action", "{}"), "missing field `tool`", R"({"action":{})"},
      {receipt_with("action", R"({"tool":"t","params_hash":"h","target":"x","transport":"s"})"),
       "missing field `params`", R"("transport":"s"})"},
      {receipt_with("action", R"(["t",null,"h","x"])"),
       "invalid length 4, expected struct Action with 8 elements", R"(["t",null,"h","x"])"},
      {receipt_with("action", "[]"), "invalid length 0, expected struct Action with 8 elements",
       "[]"},
      {receipt_with("action", R"({"session":5})"), "invalid type: integer `5`, expected a string",
       R"("session":5)"},
      {receipt_with("signer", "null"), "invalid type: null, expected struct Signer", "null"},
      {receipt_with("signer", R"({"pubkey":"p","name":"n"})"), "missing field `owner`",
       R"("name":"n"})"},
      {R"([1,"i",["t",null,"h","x","s"],["p","n",""],"t","n"])",
       "invalid length 6, expected struct Receipt with 7 elements", ""},
      {"5", "invalid type: integer `5`, expected struct Receipt", "5"},
      {R"("x")", "invalid type: string \"x\", expected struct Receipt", R"("x")"},
  };
  // Each case is checked through both the text reader and the value reader.
  for (const auto& c : cases) expect_fault<Receipt>(c);
}

TEST(ReceiptReadTest, CompoundAndBilateralFaults) {
  // Each text starts with a bad `response` member, so reading stops there before any missing field
  // is reported.
  const std::string with_response = R"({"response":)";
  const FaultCase compound[] = {
      {with_response + "[]}", "invalid length 0, expected struct Response with 1 element", "[]"},
      {with_response + R"({"content_hash":1}})", "invalid type: integer `1`, expected a string",
       R"(:1)"},
      {R"({"v":2})", "missing field `id`", ""},
  };
  for (const auto& c : compound) expect_fault<CompoundReceipt>(c);

  // Shows that a bad agent_receipt or server member fails at the first error inside it. A
  // non-object `extensions` value is not the reported fault: the missing `v` is.
  const FaultCase bilateral[] = {
      {bilateral_array(8), "invalid length 8, expected struct BilateralReceipt with 9 elements",
       ""},
      {R"({"server":{}})", "missing field `pubkey`", "{}"},
      {R"({"agent_receipt":{}})", "missing field `v`", "{}"},
      {R"({"agent_receipt":{"action":{"tool":5}}})", "invalid type: integer `5`, expected a string",
       "5"},
      {R"({"extensions":1})", "missing field `v`", ""},
  };
  for (const auto& c : bilateral) expect_fault<BilateralReceipt>(c);
}

// These faults exist only in text form, so there is no value-reader check: a parsed value cannot
// hold duplicates or trailing bytes.
TEST(ReceiptReadTest, TextOnlyFaults) {
  struct Case {
    std::string text;
    std::string message;
  };
  const std::string params_prefix = R"({"v":1,"id":"i","action":{"tool":"t","params":)";
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"v":1,"id":"a","id":"b"})", "duplicate field `id` at line 1 column 20"},
      {receipt_with("\\u0076", "7"), "duplicate field `v` at line 1 column 15"},
      {kReceipt + " x",
       "trailing characters at line 1 column " + std::to_string(kReceipt.size() + 2)},
      {bilateral_array(10),
       "trailing characters at line 1 column " + std::to_string(bilateral_array(10).size() - 1)},
      {bilateral_array(9).insert(bilateral_array(9).size() - 1, ","),
       "trailing comma at line 1 column " + std::to_string(bilateral_array(9).size() + 1)},
      {params_prefix + std::string(126, '[') + std::string(126, ']') + "}}",
       "recursion limit exceeded at line 1 column " + std::to_string(params_prefix.size() + 126)},
      {"{\"v\":1,\n\"id\":5}", "invalid type: integer `5`, expected a string at line 2 column 6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    // Texts that open as a version-3 array are read as bilateral receipts. All others are read as
    // v1 receipts.
    auto message = c.text.starts_with("[3") ? message_of<BilateralReceipt>(c.text)
                                            : message_of<Receipt>(c.text);
    EXPECT_EQ(message, c.message);
  }
}

TEST(ReceiptReadTest, ValueOnlyBehaviour) {
  // Duplicates vanish when text is parsed: the later id is read.
  auto r = Receipt::deserialize(*parse(receipt_with("id", R"("a","id":"b")")));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->id, "b");
  // Members are taken in byte order: "id" is examined before "v".
  r = Receipt::deserialize(*parse(R"({"v":"x","id":5})"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "invalid type: integer `5`, expected a string");
  // A ten-element array fails here with a length message, while the text reader reports it as
  // trailing characters.
  auto b = BilateralReceipt::deserialize(*parse(bilateral_array(10)));
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().message, "invalid length 10, expected fewer elements in array");
}

// Unknown members are skipped: 200 nested brackets and an out-of-range 1e999 under "zzz" both
// read. The positional form accepts a five-element action and omits the optional tail.
TEST(ReceiptReadTest, AcceptedShapes) {
  const std::string params_prefix = R"({"v":1,"id":"i","action":{"tool":"t","params":)";
  const std::string rest =
      R"(,"params_hash":"h","target":"x","transport":"s"},)"
      R"("signer":{"pubkey":"p","name":"n","owner":""},"ts":"t","nonce":"n","sig":"s"})";
  const std::string texts[] = {
      params_prefix + std::string(125, '[') + std::string(125, ']') + rest,
      receipt_with("zzz", std::string(200, '[') + std::string(200, ']')),
      receipt_with("zzz", R"({"deep":[{"x":"\u00e9"}],"n":1e999})"),
      receipt_with("\\u0076", "7", "v"),
      receipt_with("sig", R"("s")") + " \t\r\n",
      R"([1,"i",["t",null,"h","x","s"],["p","n",""],"t","n","s"])",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text.substr(0, 80));
    auto r = Receipt::deserialize(std::string_view(text));
    EXPECT_TRUE(r) << r.error().message;
  }
  // The escaped key is read as `v`, and the value 7 is kept even though it is not a known version.
  auto seven = Receipt::deserialize(receipt_with("\\u0076", "7", "v"));
  ASSERT_TRUE(seven);
  EXPECT_EQ(seven->v, 7);
}

// Each text must come back byte for byte, which ties member order and optional handling to the
// fixture order.
TEST(ReceiptWriteTest, RoundTripsInDeclarationOrder) {
  auto r = Receipt::deserialize(std::string_view(kReceipt));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->serialize(), kReceipt);
  auto c = CompoundReceipt::deserialize(kCompound);
  ASSERT_TRUE(c) << c.error().message;
  EXPECT_EQ(c->serialize(), kCompound);
  auto b = BilateralReceipt::deserialize(kBilateral);
  ASSERT_TRUE(b) << b.error().message;
  EXPECT_EQ(b->serialize(), kBilateral);
  // The same through a parsed value.
  EXPECT_EQ(BilateralReceipt::deserialize(*parse(kBilateral))->serialize(), kBilateral);
  EXPECT_EQ(CompoundReceipt::deserialize(*parse(kCompound))->serialize(), kCompound);
}

TEST(ReceiptWriteTest, WritesWhatWasReadInItsOwnForm) {
  struct Case {
    std::string text;
    std::string written;
  };
  const std::string tail =
      R"(,"signer":{"pubkey":"p","name":"n","owner":""},"ts":"t","nonce":"n","sig":"s"})";
  const Case cases[] = {
      // Array form comes back as an object; absent optionals stay absent.
      {R"([7,"i",["t",null,"h","x","s"],["p","n",""],"t","n","s"])",
       R"({"v":7,"id":"i","action":{"tool":"t","params":null,"params_hash":"h","target":"x","transport":"s"})" +
           tail},
      // Unknown members are dropped, null optionals vanish, an empty one stays,
      // params members come out in byte order.
      {R"({"sig":"s","nonce":"n","ts":"t","signer":{"owner":"","name":"n","pubkey":"p"},"X":1,)"
       R"("action":{"session":null,"call_id":"","params":{"b":1,"a":{"d":2,"c":"\/"}},"tool":"t",)"
       R"("params_hash":"h","target":"x","transport":"s","response_hash":null},"id":"i","v":1})",
       R"({"v":1,"id":"i","action":{"tool":"t","params":{"a":{"c":"/","d":2},"b":1},"params_hash":"h",)"
       R"("target":"x","transport":"s","call_id":""})" +
           tail},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = Receipt::deserialize(std::string_view(c.text));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->serialize(), c.written);
  }
  // Builds a nine-element array whose last item is an explicit null extensions.
  auto b = BilateralReceipt::deserialize(
      bilateral_array(8).insert(bilateral_array(8).size() - 1, ",null"));
  ASSERT_TRUE(b) << b.error().message;
  EXPECT_FALSE(b->extensions);
  // A null extensions value reads as absent and is left out when the receipt is written.
  EXPECT_EQ(b->serialize()->find("extensions"), std::string::npos);
}

TEST(ReceiptWriteTest, EscapesTexts) {
  Receipt r;
  // An explicit length of 14 keeps the trailing NUL byte, which a C-string constructor would drop.
  r.id = std::string("a\"\\/\b\f\n\r\t\x01\x7f\xc3\xa9\0", 14);
  auto text = r.serialize();
  ASSERT_TRUE(text);
  EXPECT_NE(text->find(R"("id":"a\"\\/\b\f\n\r\t\u0001)"
                       "\x7f\xc3\xa9"
                       R"(\u0000")"),
            std::string::npos)
      << *text;
  // The escaped text reads back to the same 14 bytes.
  EXPECT_EQ(Receipt::deserialize(*text)->id, r.id);
}

// The value form keeps object members in byte order, unlike serialize()'s declaration order.
TEST(ReceiptWriteTest, ValueFormHoldsMembersInByteOrder) {
  auto r = Receipt::deserialize(std::string_view(kReceipt));
  ASSERT_TRUE(r);
  const JsonValue v = r->serialize_value();
  std::vector<std::string> keys;
  for (const auto& [k, _] : v.as_object()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"action", "id", "nonce", "sig", "signer", "ts", "v"}));
  // `v` stays an unsigned integer in the value form.
  EXPECT_TRUE(v.get("v")->is_uint());
  EXPECT_EQ(*json::to_compact_string(*v.get("action")),
            R"({"call_id":"c1","params":{"n":[1,2.5,-3,null,true],"path":"/tmp/x"},)"
            R"("params_hash":"sha256:ab","response_hash":"sha256:cd","session":"s1",)"
            R"("target":"fs","tool":"read_file","transport":"stdio"})");
  // And it reads back to the same record.
  EXPECT_EQ(Receipt::deserialize(v)->serialize(), kReceipt);

  Action a;
  // A default Action writes params as null and leaves every optional member out.
  EXPECT_EQ(*json::to_compact_string(a.serialize_value()),
            R"({"params":null,"params_hash":"","target":"","tool":"","transport":""})");
  // An empty optional string still counts as present.
  a.session = "";
  EXPECT_EQ(*a.serialize_value().get("session"), JsonValue(""));
  EXPECT_EQ(*json::to_compact_string(Signer{"p", "n", ""}.serialize_value()),
            R"({"name":"n","owner":"","pubkey":"p"})");
  EXPECT_EQ(*json::to_compact_string(ServerInfo{"p", "n"}.serialize_value()),
            R"({"name":"n","pubkey":"p"})");
  EXPECT_EQ(*json::to_compact_string(Response{"h"}.serialize_value()), R"({"content_hash":"h"})");
}

TEST(ReceiptWriteTest, RefusesParamsNestedBeyondTheWriteLimit) {
  JsonValue deep = json::Array{};
  // The loop wraps the innermost array kWriteDepthLimit times, so params hold kWriteDepthLimit + 1
  // nested arrays.
  for (int i = 0; i < json::kWriteDepthLimit; ++i) deep = json::Array{std::move(deep)};
  Receipt r;
  r.action.params = std::move(deep);
  auto text = r.serialize();
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message, "recursion limit exceeded");
  BilateralReceipt b;
  b.extensions = std::move(r.action.params);
  // Deep extensions are refused in the same way as deep params.
  EXPECT_FALSE(b.serialize());
}

// Either reader may fail, but a failure must carry a message. When the text reader succeeds, the
// value reader must also accept the parsed text.
template <class R>
void read_damaged(std::string_view text) {
  auto t = R::deserialize(text);
  if (!t) EXPECT_FALSE(t.error().message.empty());
  if (auto value = parse(text)) {
    auto v = R::deserialize(std::move(*value));
    if (t) EXPECT_TRUE(v) << v.error().message;
  }
}

// Readers fail cleanly on damaged receipts, never crash.
TEST(ReceiptReadTest, DamagedTextsNeverCrash) {
  const std::string& base = kBilateral;
  // Every proper prefix of kBilateral, including the empty one, must fail as a bilateral receipt.
  for (std::size_t n = 0; n < base.size(); ++n) {
    const std::string_view cut(base.data(), n);
    EXPECT_FALSE(BilateralReceipt::deserialize(cut)) << cut;
    read_damaged<BilateralReceipt>(cut);
    read_damaged<CompoundReceipt>(cut);
    read_damaged<Receipt>(cut);
  }
  // Each byte is replaced in turn by each of these characters, including NUL and 0xff, which are
  // not valid in JSON text.
  const char replacements[] = {'"', '\\', '{',    '}', '[', ']', ',',
                               ':', '\0', '\xff', '1', '-', 'e', ' '};
  for (std::size_t i = 0; i < base.size(); ++i) {
    for (char c : replacements) {
      std::string damaged = base;
      damaged[i] = c;
      read_damaged<BilateralReceipt>(damaged);
      read_damaged<Receipt>(damaged);
    }
  }
}

}  // namespace
}  // namespace tovrin::receipt
