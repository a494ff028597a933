// Generating a named key pair and storing it in the key directory.
//
// Both records are built, sealed and written to disk in private files before
// either gets its name; then the secret is linked as `<name>.key` and the
// public record as `<name>.pub`, each link failing on an existing name. So
// exactly one of several generations of a name wins, a reader never sees a
// partial file, and a public record never stands without its secret. A crash
// between the two links leaves `<name>.key` alone, which keeps the name taken.
//
// Where a file is staged under a name (file systems without O_TMPFILE), that
// name is `.tmp.` and hex digits: it has a dot, which no key name has, and
// no `.pub` extension, so neither the existence checks nor listing take it
// for a key's file.
#include "identity_generate.hpp"

#include "identity_paths.hpp"
#include "tovrin/base64.hpp"
#include "tovrin/secret.hpp"

namespace tovrin::identity::fs_ops {

namespace {

// The text of the `.key` file, wiped when dropped.
Result<secret::Secret<std::string>> secret_text(const crypto::SigningKey& key,
                                                std::string_view name,
                                                std::optional<std::string_view> passphrase,
                                                std::optional<keystore::KdfParams> params) {
  Result<std::string> text;
  if (passphrase) {
    auto sealed =
        keystore::encrypt_key(key, name, *passphrase, params.value_or(keystore::KdfParams{}));
    if (!sealed) return std::unexpected(std::move(sealed.error()));
    text = sealed->serialize();
  } else {
    const secret::Secret<keystore::UnencryptedKeyFile> plain(
        keystore::encode_unencrypted(key, name));
    text = plain.get().serialize();
  }
  if (!text) return std::unexpected(std::move(text.error()));
  return secret::Secret<std::string>(std::move(*text));
}

TovrinError key_exists(std::string_view name) { return {ErrorKind::KeyExists, std::string(name)}; }

// Links the secret as `<name>.key`, then the public record as `<name>.pub`,
// and makes both durable. On any failure takes back what it linked, and only
// that.
Result<void> commit(int keys, std::string_view name, const fsutil::StagedFile& secret,
                    const fsutil::StagedFile& pub) {
  const std::string key_file = std::string(name) + ".key";
  const std::string pub_file = std::string(name) + ".pub";
  auto linked = secret.publish(key_file);
  if (!linked) return std::unexpected(std::move(linked.error()));
  if (!*linked) return std::unexpected(key_exists(name));
  // Nothing but this link may stand between the two: a crash here leaves
  // the secret without its public record.
  linked = pub.publish(pub_file);
  Result<void> done;
  if (!linked) {
    done = std::unexpected(std::move(linked.error()));
  } else if (!*linked) {
    done = std::unexpected(key_exists(name));
  } else {
    done = fsutil::sync_dir(keys);
  }
  if (!done) {
    fsutil::unlink_if_same(keys, pub_file, pub.fd());
    fsutil::unlink_if_same(keys, key_file, secret.fd());
  }
  return done;
}

}  // namespace

Result<KeyInfo> generate_and_save(const std::filesystem::path& dir, std::string_view name,
                                  std::optional<std::string_view> owner,
                                  std::optional<std::string_view> passphrase,
                                  std::optional<keystore::KdfParams> params) {
  return detail::generate_and_save(dir, name, owner, passphrase, params, {});
}

Result<KeyInfo> detail::generate_and_save(const std::filesystem::path& dir, std::string_view name,
                                          std::optional<std::string_view> owner,
                                          std::optional<std::string_view> passphrase,
                                          std::optional<keystore::KdfParams> params,
                                          const GenerateSetting& setting) {
  if (auto valid = validate_key_name(name); !valid)
    return std::unexpected(std::move(valid.error()));
  const auto keys_path = detail::keys_dir(dir);
  if (auto made = fsutil::create_dir_all(keys_path, 0777); !made) {
    return std::unexpected(std::move(made.error()));
  }
  auto keys = fsutil::open_dir(keys_path);
  if (!keys) return std::unexpected(std::move(keys.error()));
  const std::string pub_file = std::string(name) + ".pub";
  const std::string key_file = std::string(name) + ".key";
  // Only spares the work; the links below are what exclude a second key.
  if (fsutil::has_status_at(keys->get(), pub_file) ||
      fsutil::has_status_at(keys->get(), key_file)) {
    return std::unexpected(key_exists(name));
  }

  auto [key, verifying] = generate_keypair();
  keystore::PubKeyFile pub;
  pub.v = 1;
  pub.algorithm = crypto::kAlgorithm;
  pub.name = name;
  pub.pubkey = base64::encode(verifying.bytes());
  if (owner) pub.owner = std::string(*owner);
  pub.created_at = rfc3339::format_utc_offset(setting.created.value_or(rfc3339::now()));
  auto pub_text = pub.serialize();
  if (!pub_text) return std::unexpected(std::move(pub_text.error()));
  auto secret = secret_text(key, name, passphrase, params);
  if (!secret) return std::unexpected(std::move(secret.error()));
  for (std::string_view text : {std::string_view(*pub_text), std::string_view(secret->get())}) {
    if (auto fits = fits_key_file(text); !fits) return std::unexpected(std::move(fits.error()));
  }

  auto staged_secret =
      fsutil::stage(keys->get(), secret->get(), 0600, /*exact_mode=*/true, setting.staging);
  if (!staged_secret) return std::unexpected(std::move(staged_secret.error()));
  auto staged_pub =
      fsutil::stage(keys->get(), *pub_text, 0666, /*exact_mode=*/false, setting.staging);
  if (!staged_pub) return std::unexpected(std::move(staged_pub.error()));

  if (auto linked = commit(keys->get(), name, *staged_secret, *staged_pub); !linked) {
    return std::unexpected(std::move(linked.error()));
  }
  return KeyInfo{std::move(pub.name), std::move(pub.owner), std::move(pub.pubkey),
                 std::move(pub.created_at)};
}

}  // namespace tovrin::identity::fs_ops
