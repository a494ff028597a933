/*
 * Checks verify_signatures over receipts appended to the audit directory. Helpers build plain,
 * compound and bilateral receipts signed with keys from fixed seeds, and with/without then alter a
 * receipt's JSON to plant one fault per case. The fault table gives each logged receipt a distinct
 * id and compares the failures, keyed by id, with the expected reasons. When a day file cannot be
 * read, the whole check returns the query's error instead of a result.
 */
#include <map>

#include "audit_fixture.hpp"
#include "tovrin/base64.hpp"
#include "tovrin/crypto.hpp"
#include "tovrin/sign.hpp"

namespace tovrin::audit::testing {
namespace {

// Every byte of the seed is set to `fill`, so each fill value always gives the same key; fills 1
// and 2 make the agent and server keys differ.
crypto::SigningKey key_from(std::uint8_t fill) {
  crypto::Seed seed;
  seed.fill(fill);
  return crypto::SigningKey::from_seed(seed);
}

// Produces the pubkey text form: the ed25519: prefix followed by the base64 of the bytes.
std::string key_text(std::span<const std::uint8_t> bytes) {
  return "ed25519:" + base64::encode(bytes);
}

// 32 bytes that decompress to no curve point.
std::string off_curve_key_text() {
  std::array<std::uint8_t, 32> bytes{};
  // Only the first byte changes, counting up from 2; the loop returns the first array that
  // from_bytes rejects.
  for (int y = 2;; ++y) {
    bytes[0] = static_cast<std::uint8_t>(y);
    if (!crypto::VerifyingKey::from_bytes(bytes)) return key_text(bytes);
  }
}

// Sets (adding when missing) the member at `path`.
json::JsonValue with(json::JsonValue v, std::initializer_list<std::string_view> path,
                     json::JsonValue x) {
  json::JsonValue* at = &v;
  // Every key except the last must already name an object, because find's result is followed
  // without a check.
  for (std::size_t i = 0; i + 1 < path.size(); ++i) at = at->as_object().find(path.begin()[i]);
  at->as_object().insert_or_assign(std::string(path.begin()[path.size() - 1]), std::move(x));
  return v;
}

// Returns a copy of the object with every member except `key`.
json::JsonValue without(const json::JsonValue& v, std::string_view key) {
  json::Object o;
  for (const auto& [k, m] : v.as_object()) {
    if (k != key) o.insert_or_assign(k, m);
  }
  return o;
}

class VerifySignaturesTest : public AuditDirTest {
 protected:
  // All receipts share this one action, so they differ only in tool or in what a case alters.
  receipt::Action action(std::string tool = "read_file") {
    receipt::Action a;
    a.tool = std::move(tool);
    a.params = *json::parse(R"({"path":"/etc/hosts","n":3})");
    a.target = "fs";
    a.transport = "stdio";
    return a;
  }
  json::JsonValue plain(std::string tool = "read_file") {
    return sign::sign(agent_, action(std::move(tool)), "alice", "")->serialize_value();
  }
  json::JsonValue compound() {
    // Both timestamps of the compound receipt are the same instant, formatted to milliseconds.
    const std::string now = rfc3339::format_millis_z(rfc3339::now());
    auto r = sign::sign_compound(agent_, action(), *json::parse(R"({"ok":true})"), "alice", "", now,
                                 now);
    return *json::parse(*r->serialize());
  }
  // A bilateral receipt countersigned `gap_secs` after the agent signed.
  json::JsonValue bilateral(std::int64_t gap_secs = 1) {
    auto agent = *sign::sign(agent_, action(), "alice", "");
    auto at = rfc3339::parse(agent.ts)->instant;
    // The server countersigns at the agent's time plus gap_secs; bilateral(301) goes past the 300
    // s window that the table's expected reason names.
    at.secs += gap_secs;
    auto r = sign::sign_bilateral(server_, agent, *json::parse(R"({"ok":true})"), "srv",
                                  rfc3339::format_millis_z(at));
    return *json::parse(*r->serialize());
  }
  VerifyResult must_verify(const AuditFilter& filter = {}) {
    auto r = verify_signatures(dir_, filter);
    EXPECT_TRUE(r.has_value()) << r.error().message();
    // On error the expectation fails, and an empty result is returned so the test can go on.
    return r.value_or(VerifyResult{});
  }
  void log(const json::JsonValue& receipt) { ASSERT_TRUE(append(dir_, receipt).has_value()); }

  crypto::SigningKey agent_ = key_from(1);
  crypto::SigningKey server_ = key_from(2);
};

TEST_F(VerifySignaturesTest, EmptyLogHasNothingToCheck) {
  const auto r = must_verify();
  EXPECT_EQ(r.total, 0u);
  EXPECT_EQ(r.valid, 0u);
  EXPECT_TRUE(r.failures.empty());
}

TEST_F(VerifySignaturesTest, ReceiptsSignedHereAllVerify) {
  log(plain());
  log(compound());
  log(bilateral());
  log(plain("write_file"));
  auto r = must_verify();
  EXPECT_EQ(r.total, 4u);
  EXPECT_EQ(r.valid, 4u);
  EXPECT_TRUE(r.failures.empty());
  // The check covers the records the filter selects.
  r = must_verify({.tool = "write", .limit = 5});
  EXPECT_EQ(r.total, 1u);
  EXPECT_EQ(r.valid, 1u);
}

TEST_F(VerifySignaturesTest, EachFaultBecomesThatRecordsReason) {
  const std::string agent_key = key_text(agent_.public_key());
  // A real signature over a different action: it decodes, but it does not match these receipts.
  const json::JsonValue other_sig = *plain("other").get("sig");
  const std::string bad_b64 = "ed25519:abc";
  // The expected text is taken from the decoder itself, so it matches whatever message base64
  // gives for "abc".
  const std::string b64_error = "base64: " + base64::decode("abc").error();
  const std::string short_key = key_text(std::vector<std::uint8_t>(31, 7));
  const std::string far_key = off_curve_key_text();
  const std::string point_error = crypto::key_error_text(crypto::kCannotDecompress);

  struct Case {
    json::JsonValue receipt;
    std::string reason;  // empty: verifies
  };
  const Case cases[] = {
      {plain(), ""},
      {with(plain(), {"sig"}, other_sig), "signature mismatch"},
      {with(plain(), {"action", "target"}, "net"), "signature mismatch"},
      {with(with(plain(), {"v"}, 5), {"ts_response"}, "2024-05-01T00:00:00Z"),
       "signature mismatch"},
      {with(plain(), {"v"}, "1"), "signature mismatch"},
      {without(plain(), "signer"), "invalid pubkey: missing signer.pubkey"},
      {with(plain(), {"signer", "pubkey"}, 5), "invalid pubkey: missing signer.pubkey"},
      {with(plain(), {"signer", "pubkey"}, "ED25519:" + agent_key.substr(8)),
       "invalid pubkey: missing ed25519: prefix"},
      {with(plain(), {"signer", "pubkey"}, bad_b64), "invalid pubkey: " + b64_error},
      {with(plain(), {"signer", "pubkey"}, short_key), "invalid pubkey: not 32 bytes"},
      {with(plain(), {"signer", "pubkey"}, far_key), "invalid pubkey: " + point_error},
      {with(with(bilateral(), {"v"}, 3.0), {"ts"}, "2024-05-01T00:00:00Z"),
       "invalid pubkey: missing signer.pubkey"},
      {without(with(plain(), {"sig"}, other_sig), "id"), "signature mismatch"},
      {bilateral(), ""},
      {with(bilateral(), {"extensions"}, "anything"), ""},
      {without(bilateral(), "server"), "v3 parse: missing field `server`"},
      {with(bilateral(), {"server", "pubkey"}, "ed25519"), "server pubkey missing prefix"},
      {with(bilateral(), {"server", "pubkey"}, bad_b64), "server pubkey " + b64_error},
      {with(bilateral(), {"server", "pubkey"}, short_key), "server pubkey not 32 bytes"},
      {with(bilateral(), {"server", "pubkey"}, far_key), "server pubkey invalid: " + point_error},
      {with(bilateral(), {"server", "pubkey"}, agent_key),
       "bilateral verification failed: signature verification failed"},
      {with(bilateral(), {"agent_receipt", "sig"}, other_sig),
       "bilateral verification failed: signature verification failed"},
      {bilateral(301),
       "bilateral verification failed: invalid receipt: time gap between agent and server "
       "(301s) exceeds max window (300s)"},
  };
  // Each case is told apart by its id (unsigned, so free to change); the
  // receipt without one reports an empty id.
  std::map<std::string, std::string> want;
  std::size_t want_valid = 0;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    json::JsonValue receipt = cases[i].receipt;
    std::string id;
    // A receipt without an id keeps an empty id, which becomes the map key for its reason.
    if (receipt.get("id")) {
      id = "case-" + std::to_string(i);
      // The id "case-i" is unique for each case, so no two failures collapse into one map entry.
      receipt = with(std::move(receipt), {"id"}, id);
    }
    log(receipt);
    if (cases[i].reason.empty())
      ++want_valid;
    else
      want[id] = cases[i].reason;
  }

  const auto r = must_verify();
  // The total counts every logged receipt, including those that fail.
  EXPECT_EQ(r.total, std::size(cases));
  EXPECT_EQ(r.valid, want_valid);
  std::map<std::string, std::string> got;
  for (const auto& f : r.failures) {
    got[f.receipt_id] = f.reason;
    EXPECT_EQ(f.file, "");
    EXPECT_EQ(f.line, 0u);
  }
  EXPECT_EQ(got, want);
}

TEST_F(VerifySignaturesTest, QueryErrorsEndTheCheck) {
  log(plain());
  // A day file whose record lacks `receipt` makes the underlying query fail, and that error ends
  // the check instead of becoming a failure entry.
  write_file("9999-01-01.jsonl", "{}\n");
  auto r = verify_signatures(dir_, {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(),
            "corrupted audit record: 9999-01-01.jsonl: missing field `receipt` at line 1 column 2");
}

}  // namespace
}  // namespace tovrin::audit::testing
