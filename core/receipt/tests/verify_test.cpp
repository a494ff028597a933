/*
 * Tests for receipt verification: plain and compound receipts through verify and verify_compound,
 * raw JSON text through verify_any, and server-countersigned receipts through verify_bilateral and
 * its options form. Receipts are signed with keys built from fixed seeds, so each run sees the
 * same keys, and every tampering test copies a freshly signed receipt, changes one member and
 * expects a SignatureMismatch. Malformed input is checked by ErrorKind and by the exact detail
 * text, or by a detail prefix where the rest comes from a decoder. The bilateral tests re-sign the
 * agent receipt at chosen timestamps with resign and then countersign it, so that a failure can be
 * traced to a single check.
 */
#include "tovrin/verify.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "signing_fixtures.hpp"
#include "tovrin/base64.hpp"
#include "tovrin/sign.hpp"

namespace tovrin::verify {
namespace {

using json::JsonValue;
using receipt::BilateralReceipt;
using receipt::CompoundReceipt;
using receipt::Receipt;
using testing::key_from;
using testing::obj;
using testing::resign;
using testing::sample_action;

// Canonicalization rejects this integer as not below the JSON max safe integer, so a receipt
// carrying it fails before any signature comparison.
const JsonValue kUnsafe = obj({{"n", JsonValue(std::uint64_t{9007199254740992})}});

// gtest builds the streamed message only when the check fails, so error() is read only on a failed
// result.
void expect_ok(const Result<void>& r) { EXPECT_TRUE(r.has_value()) << r.error().message(); }

// A failed ASSERT here returns from this helper only; the calling test keeps running its remaining
// cases.
void expect_mismatch(const Result<void>& r) {
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), ErrorKind::SignatureMismatch) << r.error().message();
}

// Requires the exact detail text, unlike expect_invalid_prefix, which is for details that end in a
// decoder's own message.
void expect_invalid(const Result<void>& r, std::string_view detail) {
  ASSERT_FALSE(r.has_value()) << "expected: " << detail;
  EXPECT_EQ(r.error().kind(), ErrorKind::InvalidReceipt) << r.error().message();
  EXPECT_EQ(r.error().detail(), detail);
}

// The size check makes sure some text follows the prefix, so the underlying cause was appended.
void expect_invalid_prefix(const Result<void>& r, std::string_view prefix) {
  ASSERT_FALSE(r.has_value()) << "expected: " << prefix;
  EXPECT_EQ(r.error().kind(), ErrorKind::InvalidReceipt) << r.error().message();
  EXPECT_TRUE(r.error().detail().starts_with(prefix)) << r.error().detail();
  EXPECT_GT(r.error().detail().size(), prefix.size());
}

// Well-formed signature text: right prefix and valid base64 of n bytes, so only the byte count can
// be wrong. Ed25519 signatures are 64 bytes, which is why 63 and 65 fail.
std::string b64_sig(std::size_t n) {
  return "ed25519:" + base64::encode(std::vector<std::uint8_t>(n, 1));
}

// gtest constructs the fixture anew for each test, so every test starts from unmodified receipts
// signed by `key`.
class VerifyTest : public ::testing::Test {
 protected:
  crypto::SigningKey key = key_from(11);
  crypto::SigningKey other = key_from(12);
  Receipt plain = sign::sign(key, sample_action(), "alice", "acme").value();
  CompoundReceipt compound =
      sign::sign_compound(key, sample_action(), obj({{"ok", true}}), "alice", "", "t1", "t2")
          .value();
};

// Using the wrong key is a SignatureMismatch, not an InvalidReceipt: the receipt itself is
// well-formed.
TEST_F(VerifyTest, SignedReceiptsVerifyUnderTheSignerOnly) {
  expect_ok(verify(plain, key.verifying_key()));
  expect_ok(verify_compound(compound, key.verifying_key()));
  expect_mismatch(verify(plain, other.verifying_key()));
  expect_mismatch(verify_compound(compound, other.verifying_key()));
}

// Each edit keeps the receipt well-formed, for example by flipping the low bit of one character,
// which changes the value but not its length, so verification reaches the signature comparison.
// Setting a member to an empty string also counts as a change.
TEST_F(VerifyTest, TamperingWithAnySignedMemberBreaksThePlainSignature) {
  const std::vector<std::pair<const char*, std::function<void(Receipt&)>>> edits = {
      {"v", [](Receipt& r) { r.v = 2; }},
      {"tool", [](Receipt& r) { r.action.tool += "x"; }},
      {"params", [](Receipt& r) { r.action.params = obj({{"path", "/etc/passwd"}}); }},
      {"params null", [](Receipt& r) { r.action.params = nullptr; }},
      {"params_hash", [](Receipt& r) { r.action.params_hash[10] ^= 1; }},
      {"target", [](Receipt& r) { r.action.target = "db"; }},
      {"transport", [](Receipt& r) { r.action.transport = "http"; }},
      {"session", [](Receipt& r) { r.action.session = ""; }},
      {"call_id", [](Receipt& r) { r.action.call_id = "c"; }},
      {"response_hash", [](Receipt& r) { r.action.response_hash = "h"; }},
      {"signer.pubkey", [](Receipt& r) { r.signer.pubkey = "ed25519:x"; }},
      {"signer.name", [](Receipt& r) { r.signer.name = "mallory"; }},
      {"signer.owner", [](Receipt& r) { r.signer.owner = ""; }},
      {"ts", [](Receipt& r) { r.ts[r.ts.size() - 2] ^= 1; }},
      {"nonce", [](Receipt& r) { r.nonce[5] ^= 1; }},
  };
  for (const auto& [what, edit] : edits) {
    SCOPED_TRACE(what);
    Receipt r = plain;
    edit(r);
    expect_mismatch(verify(r, key.verifying_key()));
  }
  // Changing the id leaves the result unchanged, which shows that verification does not look at
  // it.
  Receipt r = plain;
  r.id = "rec_anything";  // the id is not signed
  expect_ok(verify(r, key.verifying_key()));
}

// Swapping the two timestamps must break the signature, so the request and response times are
// signed in their own positions.
TEST_F(VerifyTest, TamperingWithAnySignedMemberBreaksTheCompoundSignature) {
  const std::vector<std::pair<const char*, std::function<void(CompoundReceipt&)>>> edits = {
      {"v", [](CompoundReceipt& r) { r.v = 1; }},
      {"tool", [](CompoundReceipt& r) { r.action.tool = "x"; }},
      {"response", [](CompoundReceipt& r) { r.response.content_hash[9] ^= 1; }},
      {"signer.name", [](CompoundReceipt& r) { r.signer.name = "m"; }},
      {"ts_request", [](CompoundReceipt& r) { r.ts_request = "t2"; }},
      {"ts_response", [](CompoundReceipt& r) { r.ts_response = "t1"; }},
      {"nonce", [](CompoundReceipt& r) { r.nonce[5] ^= 1; }},
  };
  for (const auto& [what, edit] : edits) {
    SCOPED_TRACE(what);
    CompoundReceipt r = compound;
    edit(r);
    expect_mismatch(verify_compound(r, key.verifying_key()));
  }
  // An empty id still verifies, so verify_compound also ignores the id.
  CompoundReceipt r = compound;
  r.id = "";
  expect_ok(verify_compound(r, key.verifying_key()));
}

// verify checks against the key the caller passes and does not look at signer.pubkey. resign
// recanonicalizes with payload_v1, so the signature covers the changed pubkey and is still valid
// under `key`.
TEST_F(VerifyTest, SignerPubkeyIsNotWhatDecides) {
  // Signed by `key` while naming `other`: verifies under `key` alone.
  Receipt r = plain;
  r.signer.pubkey = sign::ed25519_text(other.public_key());
  resign(r, key, sign::payload_v1);
  expect_ok(verify(r, key.verifying_key()));
  expect_mismatch(verify(r, other.verifying_key()));
}

// substr(8) drops the "ed25519:" prefix and keeps its base64. The prefix is checked first and
// case-sensitively. An empty base64 body decodes to zero bytes and fails as a signature-length
// error, not as bad base64.
TEST_F(VerifyTest, MalformedSignatureTexts) {
  const std::string good_b64 = plain.sig.substr(8);
  const std::pair<std::string, std::string_view> cases[] = {
      {"", "sig missing ed25519: prefix"},
      {"ed25519", "sig missing ed25519: prefix"},
      {"ED25519:" + good_b64, "sig missing ed25519: prefix"},
      {good_b64, "sig missing ed25519: prefix"},
      {"ed25519:", "invalid sig bytes: signature error"},
      {b64_sig(63), "invalid sig bytes: signature error"},
      {b64_sig(65), "invalid sig bytes: signature error"},
  };
  for (const auto& [sig, detail] : cases) {
    SCOPED_TRACE(sig);
    Receipt r = plain;
    r.sig = sig;
    expect_invalid(verify(r, key.verifying_key()), detail);
    CompoundReceipt c = compound;
    c.sig = sig;
    expect_invalid(verify_compound(c, key.verifying_key()), detail);
  }
  // Base64 faults are tested on plain receipts only. Unpadded text, a character outside the
  // alphabet and trailing whitespace are each rejected by the decoder.
  const std::string bad_b64[] = {
      plain.sig.substr(0, plain.sig.size() - 2),  // padding removed
      plain.sig.substr(0, 20) + "*" + plain.sig.substr(21),
      plain.sig + " ",
  };
  for (const auto& sig : bad_b64) {
    SCOPED_TRACE(sig);
    Receipt r = plain;
    r.sig = sig;
    expect_invalid_prefix(verify(r, key.verifying_key()), "invalid sig base64: ");
  }
}

// The unsafe params make canonicalization fail on their own. Once the signature text is also bad,
// the signature error is reported instead, so the signature text is parsed before the payload is
// canonicalized.
TEST_F(VerifyTest, SignatureTextIsCheckedBeforeThePayload) {
  Receipt r = plain;
  r.action.params = kUnsafe;
  auto canon = verify(r, key.verifying_key());
  ASSERT_FALSE(canon.has_value());
  EXPECT_EQ(canon.error().kind(), ErrorKind::Canonicalize);
  EXPECT_EQ(canon.error().detail(), "u64 must be less than JSON max safe integer");
  r.sig = "ed25519:";
  expect_invalid(verify(r, key.verifying_key()), "invalid sig bytes: signature error");
}

// ---------------------------------------------------------------------------
// verify_any

std::string text_of(const Receipt& r) { return r.serialize().value(); }

// verify_any parses the text and reads the version before choosing a verifier. Whitespace around
// the JSON text is accepted.
TEST_F(VerifyTest, VerifyAnyDispatchesOnVersion) {
  expect_ok(verify_any(text_of(plain), key.verifying_key()));
  expect_ok(verify_any(compound.serialize().value(), key.verifying_key()));
  expect_ok(verify_any("  " + text_of(plain) + "\n\t ", key.verifying_key()));
  expect_mismatch(verify_any(text_of(plain), other.verifying_key()));

  // The array form has no member `v`.
  const std::string malformed_v[] = {
      R"({"v":"1"})", R"({"v":1.0})",  R"({"v":1e0})",  R"({"v":-1})",
      R"({"v":-0})",  R"({"v":null})", R"({"v":true})", R"({"V":1})",
      R"({})",        R"([1])",        R"("v")",        R"({"v":18446744073709551616})",
  };
  // `v` must be a non-negative JSON integer literal under exactly that lowercase name, in an
  // object. "1.0", "1e0" and "-0" count as non-integers. A value too large for u64 is treated the
  // same way, while the largest u64 value is read and reported as unsupported below.
  for (const auto& text : malformed_v) {
    SCOPED_TRACE(text);
    expect_invalid(verify_any(text, key.verifying_key()), "missing or non-integer 'v' field");
  }

  // Version 3 is refused here rather than parsed. Parse errors for versions 1 and 2 come after the
  // version is read, and the position of `v` in the object does not matter.
  const std::pair<std::string, std::string_view> cases[] = {
      {"", "invalid JSON: EOF while parsing a value at line 1 column 0"},
      {R"({"v":0})", "unsupported version: 0"},
      {R"({"v":4})", "unsupported version: 4"},
      {R"({"v":18446744073709551615})", "unsupported version: 18446744073709551615"},
      {R"({"v":3,"id":5})", "v3 bilateral receipts require verify_bilateral(), not verify_any()"},
      {R"({"v":1})", "v1 parse: missing field `id`"},
      {R"({"v":2,"id":5})", "v2 parse: invalid type: integer `5`, expected a string"},
      {R"({"id":5,"v":2})", "v2 parse: invalid type: integer `5`, expected a string"},
  };
  for (const auto& [text, detail] : cases) {
    SCOPED_TRACE(text);
    expect_invalid(verify_any(text, key.verifying_key()), detail);
  }
  // The incomplete text would route to the v3 refusal if its members were read one at a time; it
  // gets a JSON error instead, so the whole text is parsed first.
  expect_invalid_prefix(verify_any(text_of(plain) + " x", key.verifying_key()),
                        "invalid JSON: trailing characters at line 1 column ");
  // Only a whole JSON text gets as far as its version.
  expect_invalid_prefix(verify_any(R"({"v":3,"id":5,"anything":[})", key.verifying_key()),
                        "invalid JSON: ");
}

// The rebuilt texts splice a second "nonce" member in just after the opening brace or just before
// the closing one.
TEST_F(VerifyTest, VerifyAnyReadsTheLastOfRepeatedMembers) {
  const std::string text = text_of(plain);
  const std::string wrong = R"("nonce":"rnd_00000000000000000000000000000000")";
  // Wrong value first, signed value last: the signed one counts.
  expect_ok(verify_any("{" + wrong + "," + text.substr(1), key.verifying_key()));
  // Signed value first, wrong value last.
  expect_mismatch(
      verify_any(text.substr(0, text.size() - 1) + "," + wrong + "}", key.verifying_key()));
}

// verify_any passes the per-version verifier's InvalidReceipt detail on unchanged.
TEST_F(VerifyTest, VerifyAnyPassesSignatureFaultsOn) {
  Receipt r = plain;
  r.sig = "ED25519:" + r.sig.substr(8);
  expect_invalid(verify_any(text_of(r), key.verifying_key()), "sig missing ed25519: prefix");
}

// ---------------------------------------------------------------------------
// Bilateral

class BilateralTest : public VerifyTest {
 protected:
  // The server signs with a different seed from the agent's `key` and from `other`.
  crypto::SigningKey server = key_from(21);

  // Re-signing with payload_v1 after setting ts keeps the agent signature valid for the new time.
  // Signing does not parse ts, so unreadable times can be built too.
  Receipt agent_at(std::string ts) const {
    Receipt r = plain;
    r.ts = std::move(ts);
    resign(r, key, sign::payload_v1);
    return r;
  }

  // The server signs a copy of `agent` as given, so an agent receipt altered after signing is
  // countersigned unchanged.
  BilateralReceipt countersign(const Receipt& agent, std::string ts_response) const {
    return sign::sign_bilateral(server, agent, obj({{"ok", true}}), "srv", ts_response).value();
  }

  // After a test changed members that the server signed.
  void server_resign(BilateralReceipt& b) const { resign(b, server, sign::payload_v3); }

  // The two timestamps are 1.5 s apart and in order, so every check passes.
  BilateralReceipt good() const {
    return countersign(agent_at("2025-01-01T00:00:00.000Z"), "2025-01-01T00:00:01.500Z");
  }
};

// Extensions added after signing do not break verification, so they are not signed. Changing both
// ids needs only a server re-sign: the agent signature does not cover the agent id.
TEST_F(BilateralTest, VerifiesBothSignatures) {
  BilateralReceipt b = good();
  expect_ok(verify_bilateral(b, server.verifying_key()));
  b.extensions = obj({{"note", "added later"}});
  expect_ok(verify_bilateral(b, server.verifying_key()));
  b.id = "rec_other";
  b.agent_receipt.id = "rec_other";
  server_resign(b);
  expect_ok(verify_bilateral(b, server.verifying_key()));
}

// The agent id is covered by the server signature, unlike the id of a plain receipt, which is
// covered by none.
TEST_F(BilateralTest, TamperingBreaksTheServerSignature) {
  const std::vector<std::pair<const char*, std::function<void(BilateralReceipt&)>>> edits = {
      {"v", [](BilateralReceipt& b) { b.v = 4; }},
      {"agent id", [](BilateralReceipt& b) { b.agent_receipt.id += "0"; }},
      {"agent nonce", [](BilateralReceipt& b) { b.agent_receipt.nonce[6] ^= 1; }},
      {"response", [](BilateralReceipt& b) { b.response.content_hash[8] ^= 1; }},
      {"server.name", [](BilateralReceipt& b) { b.server.name = "evil"; }},
      {"ts_response", [](BilateralReceipt& b) { b.ts_response = "2025-01-01T00:00:02.000Z"; }},
      {"nonce", [](BilateralReceipt& b) { b.nonce[6] ^= 1; }},
  };
  for (const auto& [what, edit] : edits) {
    SCOPED_TRACE(what);
    BilateralReceipt b = good();
    edit(b);
    expect_mismatch(verify_bilateral(b, server.verifying_key()));
  }
}

// The caller's key is compared with server.pubkey before the signature text is parsed.
TEST_F(BilateralTest, ServerKeyMustBeTheOneTheReceiptNames) {
  BilateralReceipt b = good();
  const auto caller = other.verifying_key();
  expect_invalid(verify_bilateral(b, caller),
                 "caller-supplied server key does not match receipt.server.pubkey");
  b.sig = "garbage";  // the key check comes first
  expect_invalid(verify_bilateral(b, caller),
                 "caller-supplied server key does not match receipt.server.pubkey");

  // The prefix check is case-sensitive. A 31-byte key and an empty key are both reported as a key
  // mismatch rather than as a length error.
  const std::pair<std::string, std::string_view> named[] = {
      {"", "server.pubkey missing prefix"},
      {"ed25519", "server.pubkey missing prefix"},
      {"Ed25519:" + base64::encode(server.public_key()), "server.pubkey missing prefix"},
      {"ed25519:" + base64::encode(std::span(server.public_key()).first(31)),
       "caller-supplied server key does not match receipt.server.pubkey"},
      {"ed25519:", "caller-supplied server key does not match receipt.server.pubkey"},
  };
  for (const auto& [text, detail] : named) {
    SCOPED_TRACE(text);
    BilateralReceipt c = good();
    c.server.pubkey = text;
    expect_invalid(verify_bilateral(c, server.verifying_key()), detail);
  }
  // "abc" is not valid base64, so the decoder's message follows the prefix.
  BilateralReceipt c = good();
  c.server.pubkey = "ed25519:abc";
  expect_invalid_prefix(verify_bilateral(c, server.verifying_key()), "server.pubkey base64: ");
  // Once the named key matches the caller's, the server signature text is parsed next.
  c = good();
  c.sig = "ed25519:";
  expect_invalid(verify_bilateral(c, server.verifying_key()), "invalid sig bytes: signature error");
}

// Every change is followed by server_resign, so the server signature holds and the failure can
// come only from the agent key: first its prefix, then its 32-byte length, then whether it decodes
// as a curve point.
TEST_F(BilateralTest, AgentKeyChecks) {
  std::array<std::uint8_t, 32> not_a_point{};
  not_a_point[0] = 2;  // y = 2 has no x on the curve
  const std::pair<std::string, std::string_view> cases[] = {
      {"", "agent pubkey missing prefix"},
      {base64::encode(key.public_key()), "agent pubkey missing prefix"},
      {"ed25519:" + base64::encode(std::span(key.public_key()).first(31)),
       "agent pubkey not 32 bytes"},
      {"ed25519:" + base64::encode(not_a_point),
       "invalid agent pubkey: signature error: Cannot decompress Edwards point"},
  };
  for (const auto& [text, detail] : cases) {
    SCOPED_TRACE(text);
    BilateralReceipt b = good();
    b.agent_receipt.signer.pubkey = text;
    server_resign(b);
    expect_invalid(verify_bilateral(b, server.verifying_key()), detail);
  }
  BilateralReceipt b = good();
  b.agent_receipt.signer.pubkey = "ed25519:abc";
  server_resign(b);
  expect_invalid_prefix(verify_bilateral(b, server.verifying_key()), "invalid agent pubkey: ");
}

// The server signature is valid here, so the mismatch comes from checking the agent's own
// signature.
TEST_F(BilateralTest, AgentSignatureIsChecked) {
  // The server countersigns an agent receipt that was altered after signing.
  Receipt agent = agent_at("2025-01-01T00:00:00.000Z");
  agent.action.tool = "rm";
  expect_mismatch(
      verify_bilateral(countersign(agent, "2025-01-01T00:00:01Z"), server.verifying_key()));
  agent.sig = "ed25519:";
  expect_invalid(
      verify_bilateral(countersign(agent, "2025-01-01T00:00:01Z"), server.verifying_key()),
      "invalid sig bytes: signature error");
}

// The options pair a trusted agent key with the maximum time window in seconds. A trusted key that
// differs from the agent key in the receipt is rejected.
TEST_F(BilateralTest, TrustedAgentKey) {
  BilateralReceipt b = good();
  expect_ok(verify_bilateral_with_options(b, server.verifying_key(), {key.verifying_key(), 300}));
  expect_invalid(
      verify_bilateral_with_options(b, server.verifying_key(), {other.verifying_key(), 300}),
      "agent pubkey in receipt does not match trusted_agent_pubkey");
  // With both faults present, the server signature is checked before the trusted key comparison.
  b.nonce[5] ^= 1;  // a broken server signature is reported first
  expect_mismatch(
      verify_bilateral_with_options(b, server.verifying_key(), {other.verifying_key(), 300}));
}

// Callers decide on a key mismatch by its reason, never by its text.
TEST_F(BilateralTest, KeyMismatchesCarryTheirReason) {
  // Both kinds of key mismatch, the server key and the trusted agent key, report
  // ErrorReason::KeyMismatch.
  BilateralReceipt b = good();
  const Result<void> results[] = {
      verify_bilateral(b, other.verifying_key()),
      verify_bilateral_with_options(b, server.verifying_key(), {other.verifying_key(), 300})};
  for (const auto& r : results) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().reason(), ErrorReason::KeyMismatch) << r.error().detail();
  }
  // A malformed pubkey is a different fault, so its reason stays None.
  b.server.pubkey = "ed25519";
  auto other_fault = verify_bilateral(b, server.verifying_key());
  ASSERT_FALSE(other_fault);
  EXPECT_EQ(other_fault.error().reason(), ErrorReason::None);
}

// The gap is counted in whole seconds, truncated: 00:00:00.900 to 00:05:01.100 is 300.2 s, counted
// as 300, so it passes a 300 s window, while an exact 301 s fails. A window of 0 turns off the gap
// check but not the order check. Offsets are applied before comparing, so 12:00+02:00 equals
// 10:00Z. A leap second at :60 counts one second after :59, so 23:55:00 to 23:59:60 is 300 s.
TEST_F(BilateralTest, TimeOrderAndWindow) {
  struct Case {
    const char* agent_ts;
    const char* server_ts;
    std::uint64_t window;
    std::optional<std::string_view> error;  // nullopt: verifies
  };
  const std::string_view after = "agent receipt timestamp is after server response timestamp";
  const Case cases[] = {
      {"2025-01-01T00:00:00.900Z", "2025-01-01T00:05:01.100Z", 300, std::nullopt},
      {"2025-01-01T00:00:00.000Z", "2025-01-01T00:05:00.999Z", 300, std::nullopt},
      {"2025-01-01T00:00:00.000Z", "2025-01-01T00:05:01.000Z", 300,
       "time gap between agent and server (301s) exceeds max window (300s)"},
      {"2025-01-01T00:00:00.000Z", "2025-01-01T00:05:01.000Z", 0, std::nullopt},
      {"2025-01-01T10:00:00.000Z", "2025-01-01T12:00:00+02:00", 300, std::nullopt},
      {"2025-01-01T10:00:00.001Z", "2025-01-01T12:00:00+02:00", 300, after},
      {"2025-01-01T10:00:00.001Z", "2025-01-01T12:00:00+02:00", 0, after},
      {"2025-01-01T00:00:00.000Z", "2024-12-31T23:59:59.999Z", 300, after},
      {"0001-01-01T00:00:00Z", "9999-12-31T23:59:59.999999999Z", 1,
       "time gap between agent and server (315537897599s) exceeds max window (1s)"},
      // A leap second lies before the next minute.
      {"2016-12-31T23:59:60.500Z", "2017-01-01T00:00:00.200Z", 300, std::nullopt},
      {"2016-12-31T23:59:60.500Z", "2016-12-31T23:59:60.400Z", 300, after},
      {"2017-01-01T00:00:00.000Z", "2016-12-31T23:59:60.999Z", 300, after},
      {"2016-12-31T23:55:00.000Z", "2016-12-31T23:59:60.000Z", 300, std::nullopt},
      {"2016-12-31T23:54:59.000Z", "2016-12-31T23:59:60.000Z", 300,
       "time gap between agent and server (301s) exceeds max window (300s)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.agent_ts) + " / " + c.server_ts);
    auto r = verify_bilateral_with_options(countersign(agent_at(c.agent_ts), c.server_ts),
                                           server.verifying_key(), {std::nullopt, c.window});
    if (c.error) {
      expect_invalid(r, *c.error);
    } else {
      expect_ok(r);
    }
  }
}

// Timestamps are read only after both signatures pass. When both timestamps are unreadable, the
// agent's is reported. A time without a zone is rejected.
TEST_F(BilateralTest, TimestampsAreParsedAfterBothSignatures) {
  const auto check = [&](const char* agent_ts, const char* server_ts) {
    return verify_bilateral(countersign(agent_at(agent_ts), server_ts), server.verifying_key());
  };
  expect_invalid_prefix(check("yesterday", "2025-01-01T00:00:00Z"), "invalid agent timestamp: ");
  expect_invalid_prefix(check("yesterday", "soon"), "invalid agent timestamp: ");
  expect_invalid_prefix(check("2025-01-01T00:00:00Z", "soon"), "invalid server timestamp: ");
  expect_invalid_prefix(check("2025-01-01T00:00:00", "2025-01-01T00:00:00Z"),
                        "invalid agent timestamp: ");

  // A broken agent signature is reported before its unreadable timestamp.
  Receipt agent = agent_at("yesterday");
  agent.nonce[5] ^= 1;
  expect_mismatch(verify_bilateral(countersign(agent, "soon"), server.verifying_key()));
}

}  // namespace
}  // namespace tovrin::verify
