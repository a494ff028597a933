// Ed25519 identities and the key directory that stores them by name.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tovrin/crypto.hpp"
#include "tovrin/error.hpp"
#include "tovrin/keystore.hpp"

namespace tovrin::identity {

// Returns a fresh signing key with the verifying key derived from it.
std::pair<crypto::SigningKey, crypto::VerifyingKey> generate_keypair();

// The public facts about one stored key; owner is absent when none was given, and pubkey is the
// base64 of the verifying key bytes.
struct KeyInfo {
  std::string name;
  std::optional<std::string> owner;
  std::string pubkey;
  std::string created_at;
};

namespace fs_ops {

std::filesystem::path default_tovrin_dir();
Result<void> validate_key_name(std::string_view name);
// Fails with KeyExists when either file of the name already exists, and otherwise stores a `.key`
// file, sealed when a passphrase is given, using default KDF parameters when params is empty, plus
// a public `.pub` file.
Result<KeyInfo> generate_and_save(const std::filesystem::path& dir, std::string_view name,
                                  std::optional<std::string_view> owner,
                                  std::optional<std::string_view> passphrase,
                                  std::optional<keystore::KdfParams> params);
Result<crypto::SigningKey> load_signing_key(const std::filesystem::path& dir, std::string_view name,
                                            std::optional<std::string_view> passphrase);
Result<crypto::VerifyingKey> load_verifying_key(const std::filesystem::path& dir,
                                                std::string_view name);
Result<KeyInfo> load_key_info(const std::filesystem::path& dir, std::string_view name);
Result<keystore::PubKeyFile> export_public_key(const std::filesystem::path& dir,
                                               std::string_view name);
Result<std::vector<KeyInfo>> list_keys(const std::filesystem::path& dir);

}  // namespace fs_ops
}  // namespace tovrin::identity
