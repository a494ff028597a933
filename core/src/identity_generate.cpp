// Generating a named key pair and storing it in the key directory.
#include <cstdio>

#include "fs_util.hpp"
#include "identity_paths.hpp"
#include "tovrin/base64.hpp"
#include "tovrin/identity.hpp"
#include "tovrin/rfc3339.hpp"

namespace tovrin::identity::fs_ops {

namespace {

using detail::key_file;

// Overwrites the text's bytes in place; its length stays the same.
void wipe_text(std::string& text) {
  crypto::wipe(std::span(reinterpret_cast<std::uint8_t*>(text.data()), text.size()));
}

// With a passphrase the key is sealed by keystore::encrypt_key, using default KdfParams when none
// are given; without one the seed is stored unencrypted.
Result<std::string> secret_text(const crypto::SigningKey& key, std::string_view name,
                                std::optional<std::string_view> passphrase,
                                std::optional<keystore::KdfParams> params) {
  if (passphrase) {
    auto sealed = keystore::encrypt_key(key, name, *passphrase, params.value_or(keystore::KdfParams{}));
    if (!sealed) return std::unexpected(std::move(sealed.error()));
    return sealed->serialize();
  }
  auto plain = keystore::encode_unencrypted(key, name);
  auto text = plain.serialize();
  // The plain record's seed copy is wiped once it has been serialized into the returned text.
  wipe_text(plain.seed);
  return text;
}

// The secret record appears under its final name only complete, with mode
// 0600, and on disk: once this returns it survives a crash.
Result<void> write_secret(const std::filesystem::path& dir, std::string_view name,
                          const crypto::SigningKey& key,
                          std::optional<std::string_view> passphrase,
                          std::optional<keystore::KdfParams> params) {
  auto text = secret_text(key, name, passphrase, params);
  if (!text) return std::unexpected(std::move(text.error()));
  const auto tmp = key_file(dir, name, ".key.tmp");
  const auto final_path = key_file(dir, name, ".key");
  auto written = fsutil::write_synced(tmp, *text, 0600, /*exact_mode=*/true);
  // The secret text is wiped before the write's result is looked at, so it is cleared on failure
  // too.
  wipe_text(*text);
  if (!written) return written;
  // The complete, synced temporary file takes the final name in one rename.
  if (std::rename(tmp.c_str(), final_path.c_str()) != 0) {
    return std::unexpected(TovrinError::io(errno));
  }
  if (auto synced = fsutil::sync_dir(detail::keys_dir(dir)); !synced) {
    // Not known to be durable: take it back so the name stays free.
    std::remove(final_path.c_str());
    return synced;
  }
  return {};
}

}  // namespace

Result<KeyInfo> generate_and_save(const std::filesystem::path& dir, std::string_view name,
                                  std::optional<std::string_view> owner,
                                  std::optional<std::string_view> passphrase,
                                  std::optional<keystore::KdfParams> params) {
  if (auto valid = validate_key_name(name); !valid) return std::unexpected(std::move(valid.error()));
  // Mode 0777 goes through the umask; an existing keys directory is accepted.
  if (auto made = fsutil::create_dir_all(detail::keys_dir(dir), 0777); !made) {
    return std::unexpected(std::move(made.error()));
  }
  const auto pub_path = key_file(dir, name, ".pub");
  // Either existing file under the name refuses generation before any key is made or any file
  // written.
  if (fsutil::has_status(pub_path) || fsutil::has_status(key_file(dir, name, ".key"))) {
    return std::unexpected(TovrinError(ErrorKind::KeyExists, std::string(name)));
  }

  auto [key, verifying] = generate_keypair();
  keystore::PubKeyFile pub;
  pub.v = 1;
  pub.algorithm = "ed25519";
  pub.name = name;
  pub.pubkey = base64::encode(verifying.bytes());
  if (owner) pub.owner = std::string(*owner);
  // created_at is the current time formatted with a UTC offset.
  pub.created_at = rfc3339::format_utc_offset(rfc3339::now());
  auto pub_text = pub.serialize();
  if (!pub_text) return std::unexpected(std::move(pub_text.error()));
  // The public record holds no secret, so its mode 0666 goes through the umask; it is synced
  // before the secret is written.
  if (auto w = fsutil::write_synced(pub_path, *pub_text, 0666, /*exact_mode=*/false); !w) {
    return std::unexpected(std::move(w.error()));
  }

  if (auto secret = write_secret(dir, name, key, passphrase, params); !secret) {
    // The public file is removed when the secret could not be stored, so the name is not left with
    // only half a pair.
    std::remove(pub_path.c_str());
    return std::unexpected(std::move(secret.error()));
  }
  return KeyInfo{std::move(pub.name), std::move(pub.owner), std::move(pub.pubkey),
                 std::move(pub.created_at)};
}

}  // namespace tovrin::identity::fs_ops
