/*
 * Builds and signs plain, compound and bilateral receipts. Each sign function fills a fresh
 * record: the action's params_hash through signed_action, a response hash through content_hash,
 * signer or server key text, timestamps, then a nonce. It then hands the record to seal. seal
 * canonicalizes the covered-members payload, checks the params depth, signs the canonical bytes
 * and only then sets sig and id from the signature. Because payload_v1, payload_v2 and payload_v3
 * leave sig and id out, filling them in afterwards leaves the signed bytes unchanged.
 */
#include "tovrin/sign.hpp"

#include <array>
#include <utility>

#include "tovrin/base64.hpp"
#include "tovrin/canonical.hpp"
#include "tovrin/hex.hpp"
#include "tovrin/key_text.hpp"
#include "tovrin/rfc3339.hpp"

namespace tovrin::sign {

namespace {

using json::JsonValue;
using receipt::Action;
using receipt::BilateralReceipt;
using receipt::CompoundReceipt;
using receipt::Receipt;
using receipt::Response;
using receipt::ServerInfo;
using receipt::Signer;

constexpr std::string_view kDigestPrefix = "sha256:";

// Accepts exactly 71 characters, "sha256:" plus 64 lowercase hex digits; uppercase hex, a
// different prefix or any other length is refused.
bool is_digest_text(std::string_view s) {
  if (s.size() != kDigestPrefix.size() + 64 || !s.starts_with(kDigestPrefix)) return false;
  for (char c : s.substr(kDigestPrefix.size())) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Drawn only once every fallible check before it has passed.
std::string fresh_nonce() {
  // 16 random bytes become 32 hex digits, so a nonce is "rnd_" followed by 32 characters.
  std::array<std::uint8_t, 16> bytes;
  crypto::random_bytes(bytes);
  return "rnd_" + hex::encode(bytes);
}

// The hash is taken over the canonical text, not over the value as given; a canonicalization
// failure is passed on unchanged.
Result<std::string> content_hash(const JsonValue& content) {
  auto text = canonical::canonicalize(content);
  if (!text) return std::unexpected(std::move(text.error()));
  return crypto::sha256_text(*text);
}

// Params nested too deep for a reader somewhere the receipt may be kept
// (receipt::kMaxParamsDepth) are refused before anything is signed, but only
// after every check the signing steps make themselves, so that those report
// first.
Result<void> check_params_depth(const Action& action) {
  // On failure this is a Serialize error with fixed text, not an InvalidReceipt one.
  if (json::nests_within(action.params, receipt::kMaxParamsDepth)) return {};
  return std::unexpected(TovrinError(ErrorKind::Serialize, "recursion limit exceeded"));
}

// The action whose params a receipt carries.
const Action& carried_action(const Receipt& r) { return r.action; }
// Overloads let seal find the params to check for any record type; for a bilateral receipt it is
// the embedded agent receipt's action.
const Action& carried_action(const CompoundReceipt& r) { return r.action; }
const Action& carried_action(const BilateralReceipt& r) { return r.agent_receipt.action; }

// Canonicalizes the receipt's payload, signs its bytes and fills in `sig`
// and `id`, which the payload never covers.
template <class R>
Result<R> seal(const crypto::SigningKey& key, R r, JsonValue (*payload)(const R&)) {
  // Canonicalizing comes before the depth check, so a canonicalize error reports first.
  auto text = canonical::canonicalize(payload(r));
  if (!text) return std::unexpected(std::move(text.error()));
  if (auto deep = check_params_depth(carried_action(r)); !deep) {
    return std::unexpected(std::move(deep.error()));
  }
  // The canonical text's bytes are signed as they stand; the same 64 raw signature bytes then feed
  // both sig and id.
  const crypto::SignatureBytes raw =
      key.sign(std::span(reinterpret_cast<const std::uint8_t*>(text->data()), text->size()));
  r.sig = ed25519_text(raw);
  r.id = receipt_id(raw);
  return r;
}

// The action as signed: a copy carrying the computed params_hash.
Result<Action> signed_action(const Action& action) {
  // Works on a copy, so the caller's action keeps its own params_hash; when params is non-null any
  // params_hash it carried is replaced.
  auto params_hash = compute_params_hash(action);
  if (!params_hash) return std::unexpected(std::move(params_hash.error()));
  Action out = action;
  out.params_hash = std::move(*params_hash);
  return out;
}

// The signer's pubkey is the signing key's own public key in ed25519_text form, so it cannot name
// a different key.
Signer signer_of(const crypto::SigningKey& key, std::string_view name, std::string_view owner) {
  return Signer{ed25519_text(key.public_key()), std::string(name), std::string(owner)};
}

}  // namespace

std::string ed25519_text(std::span<const std::uint8_t> bytes) {
  std::string out(crypto::kKeyTextPrefix);
  out += base64::encode(bytes);
  return out;
}

std::string receipt_id(std::span<const std::uint8_t, 64> signature) {
  const crypto::Digest digest = crypto::sha256(signature);
  // first<16> keeps half of the 32-byte digest, so an id is "rec_" plus 32 hex digits, and it
  // depends only on the signature.
  return "rec_" + hex::encode(std::span(digest).first<16>());
}

// There are three cases. Non-null params are hashed, whatever params_hash holds. Null params with
// an empty params_hash give the hash of the text "{}". Null params with a well-formed digest keep
// that digest. Anything else is an InvalidReceipt error quoting the rejected value.
Result<std::string> compute_params_hash(const Action& action) {
  if (!action.params.is_null()) return content_hash(action.params);
  if (action.params_hash.empty()) return crypto::sha256_text("{}");
  // A caller that holds only the digest of its parameters signs with it.
  if (is_digest_text(action.params_hash)) return action.params_hash;
  return std::unexpected(TovrinError(
      ErrorKind::InvalidReceipt,
      "params_hash must be empty or match sha256:[0-9a-f]{64}, got: " + action.params_hash));
}

// Every member the record's description does not mark as uncovered.
JsonValue payload_v1(const Receipt& r) { return json::to_value(r, json::Members::Covered); }
JsonValue payload_v2(const CompoundReceipt& r) { return json::to_value(r, json::Members::Covered); }
JsonValue payload_v3(const BilateralReceipt& r) {
  return json::to_value(r, json::Members::Covered);
}

// A v1 receipt's ts is taken from the clock at signing, in RFC 3339 with milliseconds and a Z
// suffix.
Result<Receipt> sign(const crypto::SigningKey& key, const Action& action,
                     std::string_view signer_name, std::string_view signer_owner) {
  auto signed_act = signed_action(action);
  if (!signed_act) return std::unexpected(std::move(signed_act.error()));
  Receipt r;
  r.v = 1;
  r.action = std::move(*signed_act);
  r.signer = signer_of(key, signer_name, signer_owner);
  r.nonce = fresh_nonce();
  r.ts = rfc3339::format_millis_z(rfc3339::now());
  return seal(key, std::move(r), payload_v1);
}

Result<CompoundReceipt> sign_compound(const crypto::SigningKey& key, const Action& action,
                                      const JsonValue& response_content,
                                      std::string_view signer_name, std::string_view signer_owner,
                                      std::string_view ts_request, std::string_view ts_response) {
  auto signed_act = signed_action(action);
  if (!signed_act) return std::unexpected(std::move(signed_act.error()));
  auto hash = content_hash(response_content);
  if (!hash) return std::unexpected(std::move(hash.error()));
  CompoundReceipt r;
  r.v = 2;
  r.action = std::move(*signed_act);
  r.response = Response{std::move(*hash)};
  r.signer = signer_of(key, signer_name, signer_owner);
  // The caller's timestamps are copied as given, with no format check here.
  r.ts_request = std::string(ts_request);
  r.ts_response = std::string(ts_response);
  r.nonce = fresh_nonce();
  return seal(key, std::move(r), payload_v2);
}

Result<BilateralReceipt> sign_bilateral(const crypto::SigningKey& server_key,
                                        const Receipt& agent_receipt,
                                        const JsonValue& response_content,
                                        std::string_view server_name,
                                        std::string_view ts_response) {
  // A bilateral receipt has no action of its own to hash; only the response is hashed here.
  auto hash = content_hash(response_content);
  if (!hash) return std::unexpected(std::move(hash.error()));
  BilateralReceipt r;
  r.v = 3;
  // The agent receipt is copied whole, with its own sig and id, and its action is what seal's
  // depth check examines.
  r.agent_receipt = agent_receipt;
  r.response = Response{std::move(*hash)};
  r.server = ServerInfo{ed25519_text(server_key.public_key()), std::string(server_name)};
  r.ts_response = std::string(ts_response);
  r.nonce = fresh_nonce();
  // Signed with the server key, whose public key text was put into server above.
  return seal(server_key, std::move(r), payload_v3);
}

}  // namespace tovrin::sign
