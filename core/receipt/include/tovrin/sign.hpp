// Signing of plain (v 1), compound (v 2) and bilateral (v 3) receipts.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "tovrin/crypto.hpp"
#include "tovrin/error.hpp"
#include "tovrin/json.hpp"
#include "tovrin/receipt.hpp"

namespace tovrin::sign {

// The params_hash to sign `action` with; the action itself is not changed.
Result<std::string> compute_params_hash(const receipt::Action& action);

Result<receipt::Receipt> sign(const crypto::SigningKey& key, const receipt::Action& action,
                              std::string_view signer_name, std::string_view signer_owner);

Result<receipt::CompoundReceipt> sign_compound(
    const crypto::SigningKey& key, const receipt::Action& action,
    const json::JsonValue& response_content, std::string_view signer_name,
    std::string_view signer_owner, std::string_view ts_request, std::string_view ts_response);

Result<receipt::BilateralReceipt> sign_bilateral(const crypto::SigningKey& server_key,
                                                 const receipt::Receipt& agent_receipt,
                                                 const json::JsonValue& response_content,
                                                 std::string_view server_name,
                                                 std::string_view ts_response);

// Pieces shared with verification: the signed payloads, rebuilt exactly.
json::JsonValue payload_v1(const receipt::Receipt& r);
json::JsonValue payload_v2(const receipt::CompoundReceipt& r);
json::JsonValue payload_v3(const receipt::BilateralReceipt& r);

// "ed25519:" followed by the padded standard base64 of `bytes`.
std::string ed25519_text(std::span<const std::uint8_t> bytes);
// "rec_" followed by the hex of the first 16 bytes of SHA-256(signature).
std::string receipt_id(std::span<const std::uint8_t, 64> signature);

}  // namespace tovrin::sign
