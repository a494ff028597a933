/*
 * Checks Ed25519 signatures on receipts of versions 1, 2 and 3. Each verifier rebuilds that
 * version's signing payload, canonicalizes it, decodes the receipt's prefixed base64 `sig`, and
 * checks the signature over the canonical bytes. verify_any parses JSON text, reads the unsigned
 * integer `v`, and sends v1 and v2 to the matching reader and verifier while refusing v3. A
 * bilateral check runs in a fixed order: server key match, server signature, the embedded agent
 * receipt under the key it names, then timestamp order and the optional gap limit. Every failure
 * is returned as an error value, and the first failing step decides the error.
 */
#include "tovrin/verify.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "tovrin/canonical.hpp"
#include "tovrin/json.hpp"
#include "tovrin/key_text.hpp"
#include "tovrin/rfc3339.hpp"
#include "tovrin/sign.hpp"

namespace tovrin::verify {

namespace {

using json::JsonValue;
using receipt::BilateralReceipt;
using receipt::CompoundReceipt;
using receipt::Receipt;

// Builds a plain InvalidReceipt error with no specific reason attached.
TovrinError invalid(std::string detail) {
  return TovrinError(ErrorKind::InvalidReceipt, std::move(detail));
}

// Same error kind as invalid(), but tagged KeyMismatch so a caller can tell a wrong key apart from
// a malformed receipt.
TovrinError key_mismatch(std::string detail) {
  return TovrinError(ErrorKind::InvalidReceipt, std::move(detail), ErrorReason::KeyMismatch);
}

using crypto::KeyTextFault;

// Turns each key-text fault from decoding a signature into its own message. Length and point
// faults share one generic message.
Result<crypto::SignatureBytes> decode_sig(std::string_view sig) {
  auto raw = crypto::decode_signature(sig);
  if (raw) return *raw;
  switch (raw.error().fault) {
    case KeyTextFault::missing_prefix:
      return std::unexpected(invalid("sig missing ed25519: prefix"));
    case KeyTextFault::base64:
      return std::unexpected(invalid("invalid sig base64: " + raw.error().detail));
    case KeyTextFault::length:
    case KeyTextFault::point:  // not a fault of signatures
      return std::unexpected(invalid("invalid sig bytes: " + std::string(crypto::kSignatureError)));
  }
  // Each enumerator returns above, so this is reached only with a fault value outside the enum.
  std::unreachable();
}

// Signature text first, then the payload: a malformed sig is reported even
// when the payload could not be canonicalized.
Result<void> check_signature(std::string_view sig, const JsonValue& payload,
                             const crypto::VerifyingKey& key) {
  auto raw = decode_sig(sig);
  if (!raw) return std::unexpected(std::move(raw.error()));
  auto text = canonical::canonicalize(payload);
  if (!text) return std::unexpected(std::move(text.error()));
  // The canonical text's bytes are the signed message, so they are viewed as bytes without being
  // copied.
  const auto* data = reinterpret_cast<const std::uint8_t*>(text->data());
  if (!key.verify(std::span(data, text->size()), *raw)) {
    // A well-formed signature that does not verify gets the shared signature_mismatch error, not
    // an InvalidReceipt.
    return std::unexpected(TovrinError::signature_mismatch());
  }
  return {};
}

// The agent key text as a curve point; messages name each way it can fail.
Result<crypto::VerifyingKey> agent_key(std::string_view pubkey) {
  // Only the prefixed text form is accepted here, so text without the prefix fails as
  // missing_prefix.
  auto key = crypto::decode_public_key(pubkey, crypto::KeyTextForm::prefixed);
  if (key) return *key;
  // Base64 and point faults pass the decoder's own detail on. Missing-prefix and length faults use
  // fixed messages.
  const std::string& detail = key.error().detail;
  switch (key.error().fault) {
    case KeyTextFault::missing_prefix:
      return std::unexpected(invalid("agent pubkey missing prefix"));
    case KeyTextFault::base64: return std::unexpected(invalid("invalid agent pubkey: " + detail));
    case KeyTextFault::length: return std::unexpected(invalid("agent pubkey not 32 bytes"));
    case KeyTextFault::point: return std::unexpected(invalid("invalid agent pubkey: " + detail));
  }
  std::unreachable();
}

}  // namespace

// A v1 receipt is checked over sign::payload_v1 of its own fields.
Result<void> verify(const Receipt& receipt, const crypto::VerifyingKey& key) {
  return check_signature(receipt.sig, sign::payload_v1(receipt), key);
}

// A v2 receipt is checked in the same way over sign::payload_v2.
Result<void> verify_compound(const CompoundReceipt& receipt, const crypto::VerifyingKey& key) {
  return check_signature(receipt.sig, sign::payload_v2(receipt), key);
}

Result<void> verify_any(std::string_view receipt_json, const crypto::VerifyingKey& key) {
  auto value = json::parse(receipt_json);
  // A JSON syntax error is reported as InvalidReceipt with the parser's message.
  if (!value) return std::unexpected(invalid("invalid JSON: " + value.error().message));
  const JsonValue* v = value->get("v");
  // `v` must be present and an unsigned integer before any reader is chosen. A missing `v` and a
  // non-integer `v` give the same error.
  if (v == nullptr || !v->is_uint()) {
    return std::unexpected(invalid("missing or non-integer 'v' field"));
  }
  switch (const std::uint64_t version = v->as_uint()) {
    case 1: {
      // The parsed value is moved into the reader because it is not used again on this branch.
      auto r = Receipt::deserialize(std::move(*value));
      if (!r) return std::unexpected(invalid("v1 parse: " + r.error().message));
      return verify(*r, key);
    }
    case 2: {
      auto r = CompoundReceipt::deserialize(std::move(*value));
      if (!r) return std::unexpected(invalid("v2 parse: " + r.error().message));
      return verify_compound(*r, key);
    }
    // A v3 receipt is refused here because checking it needs a server key and options that this
    // entry point does not take.
    case 3:
      return std::unexpected(
          invalid("v3 bilateral receipts require verify_bilateral(), not verify_any()"));
    // Any other version number, including 0, is reported with its value.
    default: return std::unexpected(invalid("unsupported version: " + std::to_string(version)));
  }
}

Result<void> verify_bilateral(const BilateralReceipt& receipt,
                              const crypto::VerifyingKey& server_key) {
  // Default options set no agent key to match, and their zero window disables the gap check.
  return verify_bilateral_with_options(receipt, server_key, BilateralVerifyOptions{});
}

Result<void> verify_bilateral_with_options(const BilateralReceipt& receipt,
                                           const crypto::VerifyingKey& server_key,
                                           const BilateralVerifyOptions& options) {
  // The receipt must name the key the caller checks it with; only then is
  // its server signature worth checking.
  auto named = crypto::decode_key_text(receipt.server.pubkey, crypto::KeyTextForm::prefixed);
  // Only a missing prefix gets its own message. Every other decode fault is reported as base64
  // with the decoder's detail.
  if (!named) {
    if (named.error().fault == KeyTextFault::missing_prefix) {
      return std::unexpected(invalid("server.pubkey missing prefix"));
    }
    return std::unexpected(invalid("server.pubkey base64: " + named.error().detail));
  }
  const auto& expected = server_key.bytes();
  // Raw bytes are compared, so a decoded key of a different length also counts as a mismatch.
  if (!std::ranges::equal(*named, expected)) {
    return std::unexpected(
        key_mismatch("caller-supplied server key does not match receipt.server.pubkey"));
  }
  // The server signature is checked only after the named key is known to be the caller's key.
  if (auto r = check_signature(receipt.sig, sign::payload_v3(receipt), server_key); !r) return r;

  // Without a trusted key the agent receipt is checked against the key it
  // names itself, which proves only internal consistency.
  auto agent = agent_key(receipt.agent_receipt.signer.pubkey);
  if (!agent) return std::unexpected(std::move(agent.error()));
  // When the option is unset, the agent's own named key is accepted. When it is set, the bytes
  // must match exactly.
  if (options.trusted_agent_pubkey && options.trusted_agent_pubkey->bytes() != agent->bytes()) {
    return std::unexpected(
        key_mismatch("agent pubkey in receipt does not match trusted_agent_pubkey"));
  }
  // The embedded agent receipt is a v1 receipt and goes through verify() under its own key.
  if (auto r = verify(receipt.agent_receipt, *agent); !r) return r;

  auto agent_ts = rfc3339::parse(receipt.agent_receipt.ts);
  if (!agent_ts) return std::unexpected(invalid("invalid agent timestamp: " + agent_ts.error()));
  auto server_ts = rfc3339::parse(receipt.ts_response);
  if (!server_ts) return std::unexpected(invalid("invalid server timestamp: " + server_ts.error()));
  // Only a strictly later agent timestamp fails. Equal instants pass.
  if (agent_ts->instant > server_ts->instant) {
    return std::unexpected(invalid("agent receipt timestamp is after server response timestamp"));
  }
  // A window of 0 means no limit on the gap.
  if (options.max_time_window_secs != 0) {
    const std::uint64_t gap = rfc3339::whole_seconds_between(agent_ts->instant, server_ts->instant);
    // The comparison uses >, so a gap exactly equal to the window is accepted.
    if (gap > options.max_time_window_secs) {
      return std::unexpected(invalid("time gap between agent and server (" + std::to_string(gap) +
                                     "s) exceeds max window (" +
                                     std::to_string(options.max_time_window_secs) + "s)"));
    }
  }
  return {};
}

}  // namespace tovrin::verify
