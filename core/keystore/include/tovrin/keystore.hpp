// Key file records and passphrase sealing of the secret seed.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tovrin/crypto.hpp"
#include "tovrin/error.hpp"
#include "tovrin/json.hpp"
#include "tovrin/secret.hpp"

namespace tovrin::keystore {

struct KdfParams {
  std::uint32_t t = 3;      // passes
  std::uint32_t m = 65536;  // KiB
  std::uint32_t p = 1;      // lanes
};

struct PubKeyFile {
  std::uint32_t v = 1;
  std::string algorithm;
  std::string name;
  std::string pubkey;  // base64 of 32 bytes, no prefix
  std::optional<std::string> owner;
  std::string created_at;

  Result<std::string> serialize() const;  // pretty text
  json::JsonValue serialize_value() const;
  static json::JsonResult<PubKeyFile> deserialize(std::string_view text);
};

struct UnencryptedKeyFile {
  std::uint32_t v = 1;
  std::string algorithm;
  std::string name;
  std::string seed;

  Result<std::string> serialize() const;
  // Reads from a value it only borrows, into a record that wipes itself;
  // what a failure part-way had read is wiped too. For the value itself,
  // see json::parse_secret.
  static json::JsonResult<secret::Secret<UnencryptedKeyFile>> deserialize(
      const json::JsonValue& value);
};

// Wipes every text of the record, which secret::Secret finds: a hand-edited
// file may hold the seed in any of them.
void wipe(UnencryptedKeyFile& file);

struct EncryptedKeyFile {
  std::uint32_t v = 1;
  std::string algorithm;
  std::string name;
  std::string kdf;
  KdfParams kdf_params;
  std::string salt;
  std::string cipher;
  std::string nonce;
  std::string ciphertext;

  Result<std::string> serialize() const;
  static json::JsonResult<EncryptedKeyFile> deserialize(const json::JsonValue& value);
};

// A 32-byte key that wipes itself.
using DerivedKey = secret::Secret<std::array<std::uint8_t, 32>>;

Result<DerivedKey> derive_key(std::span<const std::uint8_t> passphrase,
                              std::span<const std::uint8_t> salt, const KdfParams& params);
Result<std::string> build_aad(std::string_view name, const KdfParams& params);
Result<EncryptedKeyFile> encrypt_key(const crypto::SigningKey& key, std::string_view name,
                                     std::string_view passphrase, const KdfParams& params);
Result<crypto::SigningKey> decrypt_key(const EncryptedKeyFile& file, std::string_view passphrase);
UnencryptedKeyFile encode_unencrypted(const crypto::SigningKey& key, std::string_view name);
Result<crypto::SigningKey> decode_unencrypted(const UnencryptedKeyFile& file);

}  // namespace tovrin::keystore

namespace tovrin::json {
template <>
struct RecordTraits<keystore::KdfParams> {
  static const RecordSpec& spec();
};
template <>
struct RecordTraits<keystore::PubKeyFile> {
  static const RecordSpec& spec();
};
template <>
struct RecordTraits<keystore::UnencryptedKeyFile> {
  static const RecordSpec& spec();
};
template <>
struct RecordTraits<keystore::EncryptedKeyFile> {
  static const RecordSpec& spec();
};
}  // namespace tovrin::json
