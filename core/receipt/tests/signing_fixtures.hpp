// Keys, actions and re-signing shared by the signing and verification tests.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "tovrin/canonical.hpp"
#include "tovrin/crypto.hpp"
#include "tovrin/json.hpp"
#include "tovrin/receipt.hpp"
#include "tovrin/sign.hpp"

namespace tovrin::testing {

inline crypto::SigningKey key_from(std::uint8_t fill) {
  std::array<std::uint8_t, 32> seed;
  seed.fill(fill);
  return crypto::SigningKey::from_seed(seed);
}

inline std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

inline json::JsonValue obj(std::initializer_list<std::pair<std::string, json::JsonValue>> members) {
  json::Object o;
  for (const auto& [k, v] : members) o.insert_or_assign(k, v);
  return o;
}

// params {"path":"/tmp/x"}, whose canonical text hashes to kPathParamsHash.
inline receipt::Action sample_action() {
  receipt::Action a;
  a.tool = "read_file";
  a.params = obj({{"path", "/tmp/x"}});
  a.target = "fs";
  a.transport = "mcp";
  return a;
}
inline constexpr std::string_view kPathParamsHash =
    "sha256:cb1533f3eb4170695956d87bb17a94f79c8126c59bb60392d71d7e7c20192465";

// Signs `text` with `key` and returns the receipt's sig and id texts.
inline std::pair<std::string, std::string> sign_text(const crypto::SigningKey& key,
                                                     std::string_view text) {
  const auto raw = key.sign(bytes_of(text));
  return {sign::ed25519_text(raw), sign::receipt_id(raw)};
}

// Re-signs a receipt after a test changed its signed members on purpose.
template <class R, class Payload>
void resign(R& r, const crypto::SigningKey& key, Payload payload) {
  auto text = canonical::canonicalize(payload(r));
  std::tie(r.sig, r.id) = sign_text(key, text.value());
}

}  // namespace tovrin::testing
