/*
 * Tests the signing functions for v1, v2 and v3 receipts. Each signed receipt's `sig` is checked
 * as an Ed25519 signature over an exact expected text, with members in byte order and absent
 * optionals left out, and its `id` is checked as derived from the signature. Further tests cover
 * how params_hash is chosen or rejected, error kinds for integers at or beyond 2^53 and for params
 * nested too deeply, and a fresh nonce on every signing. Keys come from key_from with small seeds.
 */
#include "tovrin/sign.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>

#include "signing_fixtures.hpp"
#include "tovrin/base64.hpp"
#include "tovrin/hex.hpp"
#include "tovrin/rfc3339.hpp"

namespace tovrin::sign {
namespace {

using json::JsonValue;
using receipt::Action;
using receipt::Receipt;
using testing::bytes_of;
using testing::key_from;
using testing::kPathParamsHash;
using testing::obj;
using testing::sample_action;

// params_hash becomes this when params are null or an empty object, as ParamsHashRules shows.
constexpr std::string_view kEmptyObjectHash =
    "sha256:44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a";
// A null response content hashes to this, as the bilateral test shows.
constexpr std::string_view kNullHash =
    "sha256:74234e98afe7498fb5daf1f36ac2d78acc339464f950703b8c019892f982b90b";
constexpr std::string_view kOkTrueHash =  // {"ok":true}
    "sha256:4062edaf750fb8074e7e83e0c9028c94e32468a8b6f1614774328ef045150f93";

// Checks `sig` as an Ed25519 signature by `key` over exactly `expected_text`,
// and `id` as derived from it.
void expect_signed_text(const crypto::SigningKey& key, const std::string& sig,
                        const std::string& id, const std::string& expected_text) {
  // 96 characters are the 8-character "ed25519:" prefix plus 88 base64 characters for 64 bytes.
  ASSERT_EQ(sig.size(), 96u);
  ASSERT_TRUE(sig.starts_with("ed25519:"));
  auto raw = base64::decode(std::string_view(sig).substr(8));
  ASSERT_TRUE(raw.has_value());
  ASSERT_EQ(raw->size(), 64u);
  EXPECT_TRUE(key.verifying_key().verify(bytes_of(expected_text),
                                         std::span<const std::uint8_t, 64>(raw->data(), 64)))
      << "signature is not over " << expected_text;
  const auto digest = crypto::sha256(std::span<const std::uint8_t>(*raw));
  // The id is "rec_" plus the hex of the first 16 bytes of the signature's SHA-256, which is 32
  // hex characters.
  EXPECT_EQ(id, "rec_" + hex::encode(std::span(digest).first(16)));
}

std::string pubkey_text(const crypto::SigningKey& key) {
  // The expected text has 52 characters: the 8-character prefix plus 44 base64 characters for the
  // 32 key bytes.
  return "ed25519:" + base64::encode(key.public_key());
}

TEST(SignTest, PlainReceiptSignsItsCanonicalPayload) {
  const auto key = key_from(7);
  Action action = sample_action();
  // Params are present, so the stale hash must be replaced by the computed one.
  action.params_hash = "stale";
  action.session = "s-1";
  const auto before = rfc3339::now();
  auto r = sign(key, action, "alice", "");
  const auto after = rfc3339::now();
  ASSERT_TRUE(r.has_value()) << r.error().message();

  EXPECT_EQ(r->v, 1);
  EXPECT_EQ(r->action.params_hash, kPathParamsHash);
  EXPECT_EQ(action.params_hash, "stale");  // the caller's action is untouched
  EXPECT_EQ(r->signer.pubkey, pubkey_text(key));
  EXPECT_EQ(r->signer.pubkey.size(), 52u);
  EXPECT_TRUE(std::regex_match(r->nonce, std::regex("rnd_[0-9a-f]{32}")));
  EXPECT_TRUE(std::regex_match(r->ts, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));
  auto ts = rfc3339::parse(r->ts);
  ASSERT_TRUE(ts.has_value());
  // The timestamp must fall between clock readings taken before and after signing, compared in
  // whole seconds.
  EXPECT_LE(ts->instant.secs, after.secs);
  EXPECT_GE(ts->instant.secs, before.secs);

  // The signed text leaves out id and sig, sorts members by name, and keeps the empty owner.
  const std::string expected =
      R"({"action":{"params":{"path":"/tmp/x"},"params_hash":")" + std::string(kPathParamsHash) +
      R"(","session":"s-1","target":"fs","tool":"read_file","transport":"mcp"},"nonce":")" +
      r->nonce + R"(","signer":{"name":"alice","owner":"","pubkey":")" + r->signer.pubkey +
      R"("},"ts":")" + r->ts + R"(","v":1})";
  expect_signed_text(key, r->sig, r->id, expected);
}

TEST(SignTest, CompoundReceiptSignsItsCanonicalPayload) {
  const auto key = key_from(9);
  Action action = sample_action();
  // Null params hash in the same way as an empty object.
  action.params = nullptr;
  // Timestamps are taken as given, even empty or out of order.
  auto r = sign_compound(key, action, obj({{"ok", true}}), "bot", "ops", "not a time", "");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->v, 2);
  EXPECT_EQ(r->action.params_hash, kEmptyObjectHash);
  EXPECT_EQ(r->response.content_hash, kOkTrueHash);
  EXPECT_EQ(r->ts_request, "not a time");
  EXPECT_EQ(r->ts_response, "");

  const std::string expected =
      R"({"action":{"params":null,"params_hash":")" + std::string(kEmptyObjectHash) +
      R"(","target":"fs","tool":"read_file","transport":"mcp"},"nonce":")" + r->nonce +
      R"(","response":{"content_hash":")" + std::string(kOkTrueHash) +
      R"("},"signer":{"name":"bot","owner":"ops","pubkey":")" + pubkey_text(key) +
      R"("},"ts_request":"not a time","ts_response":"","v":2})";
  expect_signed_text(key, r->sig, r->id, expected);
}

TEST(SignTest, BilateralReceiptCountersignsTheWholeAgentReceipt) {
  const auto server = key_from(3);
  // Nothing about the agent receipt is examined when countersigning.
  Receipt agent;
  agent.v = 9;
  agent.id = "rec_x";
  agent.action.tool = "t";
  agent.action.params_hash = "h";
  agent.signer = {"ed25519:k", "a", ""};
  agent.ts = "whenever";
  agent.nonce = "n";
  agent.sig = "broken";
  auto r = sign_bilateral(server, agent, JsonValue(), "srv", "2025-01-01T00:00:00Z");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->v, 3);
  EXPECT_EQ(r->response.content_hash, kNullHash);
  EXPECT_EQ(r->server.pubkey, pubkey_text(server));
  EXPECT_EQ(r->server.name, "srv");
  EXPECT_FALSE(r->extensions.has_value());
  EXPECT_EQ(r->agent_receipt.sig, "broken");

  // The agent receipt is signed in full, including its id and sig.
  const std::string expected =
      R"({"agent_receipt":{"action":{"params":null,"params_hash":"h","target":"","tool":"t",)"
      R"("transport":""},"id":"rec_x","nonce":"n","sig":"broken","signer":{"name":"a",)"
      R"("owner":"","pubkey":"ed25519:k"},"ts":"whenever","v":9},"nonce":")" +
      r->nonce + R"(","response":{"content_hash":")" + std::string(kNullHash) +
      R"("},"server":{"name":"srv","pubkey":")" + pubkey_text(server) +
      R"("},"ts_response":"2025-01-01T00:00:00Z","v":3})";
  expect_signed_text(server, r->sig, r->id, expected);
}

TEST(SignTest, ParamsHashRules) {
  const std::string lower64(64, 'a');
  struct Case {
    JsonValue params;
    std::string given;
    std::string expected;  // empty: InvalidReceipt naming `given`
  };
  // Cases, in order: null or empty params with no given hash give the empty-object hash; a
  // well-formed given hash is kept when params are null; present params replace any given hash;
  // then malformed hashes fail, namely uppercase hex, 63 or 65 digits, another algorithm,
  // uppercase prefix, a trailing newline, and a non-hex digit.
  const Case cases[] = {
      {nullptr, "", std::string(kEmptyObjectHash)},
      {obj({}), "", std::string(kEmptyObjectHash)},
      {nullptr, "sha256:" + lower64, "sha256:" + lower64},
      // With params present, any given hash is ignored.
      {obj({{"path", "/tmp/x"}}), "garbage", std::string(kPathParamsHash)},
      {obj({{"path", "/tmp/x"}}), std::string(kEmptyObjectHash), std::string(kPathParamsHash)},
      {nullptr, "sha256:" + std::string(63, 'a') + "A", ""},
      {nullptr, "sha256:" + std::string(63, 'a'), ""},
      {nullptr, "sha256:" + std::string(65, 'a'), ""},
      {nullptr, "sha512:" + lower64, ""},
      {nullptr, "SHA256:" + lower64, ""},
      {nullptr, "sha256:" + lower64 + "\n", ""},
      {nullptr, "sha256:" + std::string(63, 'a') + "g", ""},
  };
  for (const auto& c : cases) {
    Action a = sample_action();
    a.params = c.params;
    a.params_hash = c.given;
    auto h = compute_params_hash(a);
    if (!c.expected.empty()) {
      ASSERT_TRUE(h.has_value()) << c.given << ": " << h.error().message();
      EXPECT_EQ(*h, c.expected);
    } else {
      ASSERT_FALSE(h.has_value()) << c.given;
      EXPECT_EQ(h.error().kind(), ErrorKind::InvalidReceipt);
      EXPECT_EQ(h.error().detail(),
                "params_hash must be empty or match sha256:[0-9a-f]{64}, got: " + c.given);
      // sign passes the same error on.
      auto r = sign(key_from(1), a, "n", "");
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().detail(), h.error().detail());
    }
  }
}

TEST(SignTest, UnsafeIntegersFailWithCanonicalize) {
  const auto key = key_from(5);
  // 9007199254740992 is 2^53, the first integer this check rejects.
  const JsonValue unsafe = obj({{"n", JsonValue(std::uint64_t{9007199254740992})}});
  const std::string detail = "u64 must be less than JSON max safe integer";
  // Expects a Canonicalize error with the exact detail for every path that carries the number.
  auto expect_canon_error = [&](const auto& r) {
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), ErrorKind::Canonicalize);
    EXPECT_EQ(r.error().detail(), detail);
  };
  Action bad = sample_action();
  bad.params = unsafe;
  expect_canon_error(sign(key, bad, "n", ""));
  expect_canon_error(sign_compound(key, bad, obj({}), "n", "", "", ""));
  expect_canon_error(sign_compound(key, sample_action(), unsafe, "n", "", "", ""));
  // The number fails whether it sits in params, in the response content, or in the embedded agent
  // receipt.
  expect_canon_error(sign_bilateral(key, Receipt{}, unsafe, "s", ""));
  Receipt agent;
  agent.action.params = unsafe;
  expect_canon_error(sign_bilateral(key, agent, obj({}), "s", ""));

  // The same number held as a double is no integer and signs.
  Action as_double = sample_action();
  // Held as a double, the same magnitude passes canonicalization.
  as_double.params = obj({{"n", JsonValue(9007199254740992.0)}});
  EXPECT_TRUE(sign(key, as_double, "n", "").has_value());
}

// Params that would not read back inside a bilateral receipt or an audit
// line are refused by every signing operation before anything is signed.
TEST(SignTest, ParamsNestedBeyondWhatReadsBackEverywhereAreRefused) {
  const auto key = key_from(6);
  // nested(d) returns d nested arrays, with one innermost empty array.
  auto nested = [](int depth) {
    JsonValue v = json::Array{};
    for (int i = 1; i < depth; ++i) v = json::Array{std::move(v)};
    return v;
  };
  Action deepest = sample_action();
  deepest.params = nested(receipt::kMaxParamsDepth);
  auto agent = sign(key, deepest, "n", "");
  // Params exactly kMaxParamsDepth deep sign, countersign, and read back from bilateral text.
  ASSERT_TRUE(agent.has_value());
  auto bilateral = sign_bilateral(key, *agent, nullptr, "s", "2025-01-01T00:00:00Z");
  ASSERT_TRUE(bilateral.has_value());
  auto text = bilateral->serialize();
  ASSERT_TRUE(text.has_value());
  EXPECT_TRUE(receipt::BilateralReceipt::deserialize(*text).has_value());

  Action too_deep = sample_action();
  too_deep.params = nested(receipt::kMaxParamsDepth + 1);
  Receipt deep_agent = *agent;
  deep_agent.action.params = too_deep.params;
  // Depth refusals come as Serialize errors whose detail is "recursion limit exceeded".
  auto expect_refused = [](const auto& r) {
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), ErrorKind::Serialize);
    EXPECT_EQ(r.error().detail(), "recursion limit exceeded");
  };
  expect_refused(sign(key, too_deep, "n", ""));
  expect_refused(sign_compound(key, too_deep, nullptr, "n", "", "", ""));
  expect_refused(sign_bilateral(key, deep_agent, nullptr, "s", ""));

  // The signing steps' own failures come first: a number beyond 2^53 in the
  // params or the response content is reported as such.
  const JsonValue unsafe = json::Array{JsonValue(std::uint64_t{1} << 53)};
  Action deep_unsafe = too_deep;
  // The params hold both the too-deep array and the large integer, so both faults are present at
  // once.
  deep_unsafe.params = json::Array{too_deep.params, unsafe};
  Receipt deep_unsafe_agent = deep_agent;
  deep_unsafe_agent.action.params = deep_unsafe.params;
  auto expect_canonicalize = [](const auto& r) {
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), ErrorKind::Canonicalize);
  };
  // Each of these cases has a depth fault too, yet the Canonicalize error is the one reported.
  expect_canonicalize(sign(key, deep_unsafe, "n", ""));
  expect_canonicalize(sign_compound(key, too_deep, unsafe, "n", "", "", ""));
  expect_canonicalize(sign_bilateral(key, deep_agent, unsafe, "s", ""));
  expect_canonicalize(sign_bilateral(key, deep_unsafe_agent, nullptr, "s", ""));
}

// Identical inputs signed twice must differ in nonce, and so in sig and id. Countersigning the
// same agent receipt twice also differs.
TEST(SignTest, EveryReceiptDrawsAFreshNonce) {
  const auto key = key_from(2);
  auto a = sign(key, sample_action(), "n", "");
  auto b = sign(key, sample_action(), "n", "");
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->nonce, b->nonce);
  EXPECT_NE(a->sig, b->sig);
  EXPECT_NE(a->id, b->id);
  auto c = sign_compound(key, sample_action(), nullptr, "n", "", "x", "y");
  auto d = sign_compound(key, sample_action(), nullptr, "n", "", "x", "y");
  ASSERT_TRUE(c && d);
  EXPECT_NE(c->nonce, d->nonce);
  auto e = sign_bilateral(key, *a, nullptr, "s", "t");
  auto f = sign_bilateral(key, *a, nullptr, "s", "t");
  ASSERT_TRUE(e && f);
  EXPECT_NE(e->nonce, f->nonce);
  EXPECT_NE(e->id, f->id);
}

}  // namespace
}  // namespace tovrin::sign
