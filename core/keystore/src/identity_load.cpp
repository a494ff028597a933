// Reading stored keys back: the secret, the public record and its summary.
#include <algorithm>
#include <utility>

#include "identity_paths.hpp"
#include "tovrin/fs_util.hpp"
#include "tovrin/identity.hpp"
#include "tovrin/key_text.hpp"
#include "tovrin/secret.hpp"

namespace tovrin::identity::fs_ops {

namespace {

// Adds the JSON reader's message to the prefix `what`, so the text reads like "invalid .pub file:
// <reason>"; the CorruptedFile kind lets callers tell a damaged file from a missing one.
TovrinError corrupted(std::string_view what, const json::JsonError& e) {
  return {ErrorKind::CorruptedFile, std::string(what) + e.message};
}

// The text of `keys/<name><suffix>`, or KeyNotFound when it has no status.
Result<std::string> read_key_file(const std::filesystem::path& dir, std::string_view name,
                                  std::string_view suffix) {
  // The name is checked before any path is built, because key_file joins it into `keys/`
  // unchanged; a name such as ".." or one holding "/" would otherwise reach outside that
  // directory.
  if (auto ok = detail::check_path_name(name); !ok) return std::unexpected(std::move(ok.error()));
  // The read is capped at kKeyFileMaxBytes, so an oversized file fails with an Io error instead of
  // being read into memory.
  auto text = fsutil::read_text(detail::key_file(dir, name, suffix), detail::kKeyFileMaxBytes);
  // Only a file with no status becomes KeyNotFound carrying the key name; every other read failure
  // passes through unchanged.
  if (!text && text.error().reason() == ErrorReason::NoStatus) {
    return std::unexpected(TovrinError(ErrorKind::KeyNotFound, std::string(name)));
  }
  return text;
}

// Shared by load_verifying_key, load_key_info and export_public_key. It reads `keys/<name>.pub`
// and parses the whole text as one PubKeyFile record.
Result<keystore::PubKeyFile> read_pub(const std::filesystem::path& dir, std::string_view name) {
  auto text = read_key_file(dir, name, ".pub");
  if (!text) return std::unexpected(std::move(text.error()));
  auto pub = keystore::PubKeyFile::deserialize(*text);
  if (!pub) return std::unexpected(corrupted("invalid .pub file: ", pub.error()));
  return std::move(*pub);
}

}  // namespace

Result<crypto::SigningKey> load_signing_key(const std::filesystem::path& dir, std::string_view name,
                                            std::optional<std::string_view> passphrase) {
  auto read = read_key_file(dir, name, ".key");
  if (!read) return std::unexpected(std::move(read.error()));
  // An unsealed key's seed is in the text, in the value parsed from it and
  // in the record read from that: each is wiped when it goes, on every path.
  // The value is only borrowed by the readers, so stays whole for its wipe.
  const secret::Secret<std::string> text(std::move(*read));
  secret::Secret<json::JsonValue> value;
  if (auto parsed = json::parse_secret(text.get(), value.get()); !parsed) {
    return std::unexpected(corrupted("invalid .key file: ", parsed.error()));
  }
  // The record's form is chosen by whether a "kdf" member exists. An object with one is read as
  // sealed; anything else, including a non-object, goes to the unencrypted reader, which reports a
  // mismatch as corruption.
  if (value.get().is_object() && value.get().as_object().contains("kdf")) {
    auto sealed = keystore::EncryptedKeyFile::deserialize(value.get());
    if (!sealed) return std::unexpected(corrupted("invalid encrypted .key file: ", sealed.error()));
    // A sealed key with no passphrase fails with the same decryption error as a wrong passphrase,
    // and this happens before the costly key derivation runs.
    if (!passphrase) return std::unexpected(TovrinError::decryption());
    return keystore::decrypt_key(*sealed, *passphrase);
  }
  auto plain = keystore::UnencryptedKeyFile::deserialize(value.get());
  if (!plain) return std::unexpected(corrupted("invalid unencrypted .key file: ", plain.error()));
  // The record is borrowed from its Secret wrapper, which wipes it when `plain` goes out of scope
  // after the key is built.
  return keystore::decode_unencrypted(plain->get());
}

Result<crypto::VerifyingKey> load_verifying_key(const std::filesystem::path& dir,
                                                std::string_view name) {
  auto pub = read_pub(dir, name);
  if (!pub) return std::unexpected(std::move(pub.error()));
  // The bare form expects no prefix, so a missing prefix is not a real fault here; it is grouped
  // with base64 faults as corruption.
  auto key = crypto::decode_public_key(pub->pubkey, crypto::KeyTextForm::bare);
  if (key) return *key;
  const std::string& detail = key.error().detail;
  switch (key.error().fault) {
    case crypto::KeyTextFault::missing_prefix:  // not a fault of bare texts
    case crypto::KeyTextFault::base64:
      return std::unexpected(
          TovrinError(ErrorKind::CorruptedFile, "invalid pubkey base64: " + detail));
    case crypto::KeyTextFault::length:
      return std::unexpected(TovrinError(ErrorKind::CorruptedFile, "pubkey is not 32 bytes"));
    case crypto::KeyTextFault::point:
      return std::unexpected(TovrinError(ErrorKind::InvalidKey, detail));
  }
  std::unreachable();
}

Result<KeyInfo> load_key_info(const std::filesystem::path& dir, std::string_view name) {
  auto pub = read_pub(dir, name);
  if (!pub) return std::unexpected(std::move(pub.error()));
  // The name inside the record must equal the file stem. A record renamed or copied under another
  // file name is refused, and list_keys then leaves it out.
  if (pub->name != name) {
    return std::unexpected(TovrinError(
        ErrorKind::CorruptedFile,
        std::string(name) + ".pub: name field '" + pub->name + "' does not match filename"));
  }
  return KeyInfo{std::move(pub->name), std::move(pub->owner), std::move(pub->pubkey),
                 std::move(pub->created_at)};
}

// The parsed record is returned as read, without the name check that load_key_info makes.
Result<keystore::PubKeyFile> export_public_key(const std::filesystem::path& dir,
                                               std::string_view name) {
  return read_pub(dir, name);
}

}  // namespace tovrin::identity::fs_ops
