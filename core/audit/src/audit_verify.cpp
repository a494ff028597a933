// Signature checks of logged receipts, each against the key it names.
#include <unordered_map>

#include "audit_internal.hpp"
#include "tovrin/key_text.hpp"
#include "tovrin/receipt.hpp"
#include "tovrin/verify.hpp"

namespace tovrin::audit {

namespace {

using crypto::KeyTextError;
using crypto::KeyTextFault;
using KeyResult = crypto::KeyTextResult<crypto::VerifyingKey>;

KeyResult decode_key(std::string_view text) {
  return crypto::decode_public_key(text, crypto::KeyTextForm::prefixed);
}

// A log names few keys many times: decode each key text once per call.
class KeyCache {
 public:
  // Past kMaxEntries distinct texts, results go into last_ without being cached, so a returned
  // reference holds only until the next get; each caller here uses it before then.
  const KeyResult& get(const std::string& text) {
    if (auto it = keys_.find(text); it != keys_.end()) return it->second;
    if (keys_.size() >= kMaxEntries) {
      last_ = decode_key(text);
      return last_;
    }
    return keys_.emplace(text, decode_key(text)).first->second;
  }

 private:
  static constexpr std::size_t kMaxEntries = 4096;
  // Failed decodes are cached as well, so a bad key text is decoded once per call.
  std::unordered_map<std::string, KeyResult> keys_;
  KeyResult last_ = std::unexpected(KeyTextError{KeyTextFault::missing_prefix, {}});
};

// Reasons for the v3 server key; a fault outside the listed cases falls through to the empty text.
std::string bilateral_key_reason(const KeyTextError& e) {
  switch (e.fault) {
    case KeyTextFault::missing_prefix: return "server pubkey missing prefix";
    case KeyTextFault::base64: return "server pubkey base64: " + e.detail;
    case KeyTextFault::length: return "server pubkey not 32 bytes";
    case KeyTextFault::point: return "server pubkey invalid: " + e.detail;
  }
  return {};
}

// The same faults worded for the signer key of v1 and v2 receipts.
std::string signer_key_reason(const KeyTextError& e) {
  switch (e.fault) {
    case KeyTextFault::missing_prefix: return "invalid pubkey: missing ed25519: prefix";
    case KeyTextFault::base64: return "invalid pubkey: base64: " + e.detail;
    case KeyTextFault::length: return "invalid pubkey: not 32 bytes";
    case KeyTextFault::point: return "invalid pubkey: " + e.detail;
  }
  return {};
}

// Only an unsigned integer matches: "3", 3.0 or a missing v never does.
bool version_is(const json::JsonValue& receipt, std::uint64_t v) {
  const json::JsonValue* m = receipt.get("v");
  return m && m->is_uint() && m->as_uint() == v;
}

// An empty text when the receipt verifies, else the failure reason.
std::optional<std::string> check_bilateral(json::JsonValue receipt, KeyCache& keys) {
  // The receipt is consumed here; a shape error comes back as the reason, prefixed "v3 parse: ".
  auto br = json::from_value<receipt::BilateralReceipt>(std::move(receipt));
  if (!br) return "v3 parse: " + br.error().message;
  const KeyResult& key = keys.get(br->server.pubkey);
  if (!key) return bilateral_key_reason(key.error());
  const verify::BilateralVerifyOptions options{std::nullopt, 300};
  if (auto r = verify::verify_bilateral_with_options(*br, *key, options); !r) {
    return "bilateral verification failed: " + r.error().message();
  }
  return std::nullopt;
}

// Plain and compound receipts. The logged value was parsed from a line, so
// reading the record from it directly decides exactly as writing it out and
// handing the text to verify::verify_any would; every failure after the key
// reads "signature mismatch", whatever its cause.
std::optional<std::string> check_signed(json::JsonValue receipt, KeyCache& keys) {
  const json::JsonValue* signer = receipt.get("signer");
  const json::JsonValue* pubkey = signer ? signer->get("pubkey") : nullptr;
  if (!pubkey || !pubkey->is_string()) return "invalid pubkey: missing signer.pubkey";
  const KeyResult& key = keys.get(pubkey->as_string());
  if (!key) return signer_key_reason(key.error());
  const std::string mismatch = "signature mismatch";
  bool ok = false;
  // Any version other than 1 or 2, or none at all, leaves ok false and reports a mismatch.
  if (version_is(receipt, 1)) {
    auto r = json::from_value<receipt::Receipt>(std::move(receipt));
    ok = r && verify::verify(*r, *key).has_value();
  } else if (version_is(receipt, 2)) {
    auto r = json::from_value<receipt::CompoundReceipt>(std::move(receipt));
    ok = r && verify::verify_compound(*r, *key).has_value();
  }
  if (!ok) return mismatch;
  return std::nullopt;
}

}  // namespace

// Records are filtered by query, then each receipt is re-parsed and sent to the bilateral or the
// signed check by its v, with one KeyCache serving the whole call. A receipt that fails to parse
// aborts the call, while a failed check only adds a failure carrying the receipt's id, or an empty
// id when it is missing or not a string.
Result<VerifyResult> verify_signatures(const std::filesystem::path& dir,
                                       const AuditFilter& filter) {
  auto records = query(dir, filter);
  if (!records) return std::unexpected(std::move(records.error()));
  VerifyResult result;
  // total counts every queried record, so on return valid plus failures.size() equals it.
  result.total = records->size();
  KeyCache keys;
  for (const auto& record : *records) {
    auto receipt = detail::receipt_value(record);
    if (!receipt) return std::unexpected(std::move(receipt.error()));
    const json::JsonValue* id = receipt->get("id");
    std::string receipt_id = id && id->is_string() ? id->as_string() : std::string();
    auto reason = version_is(*receipt, 3) ? check_bilateral(std::move(*receipt), keys)
                                          : check_signed(std::move(*receipt), keys);
    if (reason) {
      result.failures.push_back(VerifyFailure{{}, 0, std::move(receipt_id), std::move(*reason)});
    } else {
      ++result.valid;
    }
  }
  return result;
}

}  // namespace tovrin::audit
