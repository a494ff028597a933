// Verification of the three receipt kinds. Success carries no value; each
// failure is one InvalidReceipt, SignatureMismatch or Canonicalize error.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "tovrin/crypto.hpp"
#include "tovrin/error.hpp"
#include "tovrin/receipt.hpp"

namespace tovrin::verify {

struct BilateralVerifyOptions {
  std::optional<crypto::VerifyingKey> trusted_agent_pubkey;
  std::uint64_t max_time_window_secs = 300;  // 0 turns the window check off
};

Result<void> verify(const receipt::Receipt& receipt, const crypto::VerifyingKey& key);
Result<void> verify_compound(const receipt::CompoundReceipt& receipt,
                             const crypto::VerifyingKey& key);
// Parses receipt JSON text and dispatches on its "v" (1 or 2).
Result<void> verify_any(std::string_view receipt_json, const crypto::VerifyingKey& key);
// No trusted agent key, a window of 300 seconds.
Result<void> verify_bilateral(const receipt::BilateralReceipt& receipt,
                              const crypto::VerifyingKey& server_key);
Result<void> verify_bilateral_with_options(const receipt::BilateralReceipt& receipt,
                                           const crypto::VerifyingKey& server_key,
                                           const BilateralVerifyOptions& options);

}  // namespace tovrin::verify
