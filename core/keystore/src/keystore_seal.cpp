// Sealing the secret seed under a passphrase, and the unsealed form.
#include <array>
#include <vector>

#include "tovrin/aead.hpp"
#include "tovrin/base64.hpp"
#include "tovrin/canonical.hpp"
#include "tovrin/keystore.hpp"

namespace tovrin::keystore {

namespace {

using crypto::kAlgorithm;
// These names go both into the file's fields and into the AAD from build_aad, so changing one
// changes what both sides authenticate.
constexpr std::string_view kKdf = "argon2id";
constexpr std::string_view kCipher = "xchacha20poly1305";
constexpr std::size_t kSaltLen = 16;
constexpr std::size_t kNonceLen = crypto::aead::kNonceBytes;

// The decrypt error text says "expected 24" literally; this assert keeps that text true.
static_assert(kNonceLen == 24);

TovrinError corrupted(std::string detail) { return {ErrorKind::CorruptedFile, std::move(detail)}; }

// A view over the same bytes, with no copy. The passphrase is used exactly as given, with no
// normalisation.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Names the member in the error, e.g. "invalid salt base64: …", so a damaged field can be found.
Result<std::vector<std::uint8_t>> decode_member(std::string_view text, std::string_view what) {
  auto bytes = base64::decode(text);
  if (!bytes) {
    return std::unexpected(corrupted("invalid " + std::string(what) + " base64: " + bytes.error()));
  }
  return std::move(*bytes);
}

// The caller wipes the seed bytes; the key made from them wipes its own copy.
Result<crypto::SigningKey> key_from_seed(const std::vector<std::uint8_t>& seed) {
  // Anything other than 32 bytes is refused as corruption before the fixed-size span is formed
  // over the data.
  if (seed.size() != 32) return std::unexpected(corrupted("seed is not 32 bytes"));
  return crypto::SigningKey::from_seed(std::span<const std::uint8_t, 32>(seed.data(), 32));
}

}  // namespace

// Binds the name and KDF costs, plus constant version, algorithm, kdf and cipher, into the AAD.
// Canonical form makes sealing and opening produce the same bytes whatever the insertion order. A
// file whose name or kdf_params were edited therefore fails to open.
Result<std::string> build_aad(std::string_view name, const KdfParams& params) {
  json::Object kdf_params;
  kdf_params.insert_or_assign("m", json::JsonValue(std::uint64_t{params.m}));
  kdf_params.insert_or_assign("p", json::JsonValue(std::uint64_t{params.p}));
  kdf_params.insert_or_assign("t", json::JsonValue(std::uint64_t{params.t}));
  json::Object aad;
  aad.insert_or_assign("v", json::JsonValue(std::uint64_t{1}));
  aad.insert_or_assign("algorithm", kAlgorithm);
  aad.insert_or_assign("name", name);
  aad.insert_or_assign("kdf", kKdf);
  aad.insert_or_assign("kdf_params", std::move(kdf_params));
  aad.insert_or_assign("cipher", kCipher);
  return canonical::canonicalize(json::JsonValue(std::move(aad)));
}

Result<EncryptedKeyFile> encrypt_key(const crypto::SigningKey& key, std::string_view name,
                                     std::string_view passphrase, const KdfParams& params) {
  // A fresh salt and nonce on each call means sealing the same key twice yields different files.
  std::array<std::uint8_t, kSaltLen> salt;
  std::array<std::uint8_t, kNonceLen> nonce;
  crypto::random_bytes(salt);
  crypto::random_bytes(nonce);
  auto derived = derive_key(bytes_of(passphrase), salt, params);
  if (!derived) return std::unexpected(std::move(derived.error()));
  auto aad = build_aad(name, params);
  if (!aad) return std::unexpected(std::move(aad.error()));

  // Only the seed is sealed; the public key is rebuilt from it on opening.
  const auto sealed = crypto::aead::seal(key.seed(), bytes_of(*aad), nonce, derived->get());

  EncryptedKeyFile file;
  file.v = 1;
  file.algorithm = kAlgorithm;
  file.name = name;
  file.kdf = kKdf;
  file.kdf_params = params;
  file.salt = base64::encode(salt);
  file.cipher = kCipher;
  file.nonce = base64::encode(nonce);
  file.ciphertext = base64::encode(sealed);
  return file;
}

// All three members are decoded and the nonce length is checked before the costly derivation, so a
// malformed file fails fast.
Result<crypto::SigningKey> decrypt_key(const EncryptedKeyFile& file, std::string_view passphrase) {
  auto salt = decode_member(file.salt, "salt");
  if (!salt) return std::unexpected(std::move(salt.error()));
  auto nonce = decode_member(file.nonce, "nonce");
  if (!nonce) return std::unexpected(std::move(nonce.error()));
  auto sealed = decode_member(file.ciphertext, "ciphertext");
  if (!sealed) return std::unexpected(std::move(sealed.error()));
  // Salt length is not checked here; derive_key's input check rules on it.
  if (nonce->size() != kNonceLen) {
    return std::unexpected(
        corrupted("invalid nonce length: expected 24, got " + std::to_string(nonce->size())));
  }
  auto derived = derive_key(bytes_of(passphrase), *salt, file.kdf_params);
  if (!derived) return std::unexpected(std::move(derived.error()));
  auto aad = build_aad(file.name, file.kdf_params);
  if (!aad) return std::unexpected(std::move(aad.error()));

  auto seed = crypto::aead::open(*sealed, bytes_of(*aad),
                                 crypto::aead::Nonce(nonce->data(), kNonceLen), derived->get());
  // Every open failure, whether a wrong passphrase or an altered name or costs, maps to one
  // decryption error with no detail.
  if (!seed) return std::unexpected(TovrinError::decryption());
  return key_from_seed(seed->get());
}

// The seed is stored as plain base64; whoever writes this record is responsible for it.
UnencryptedKeyFile encode_unencrypted(const crypto::SigningKey& key, std::string_view name) {
  UnencryptedKeyFile file;
  file.v = 1;
  file.algorithm = kAlgorithm;
  file.name = name;
  file.seed = base64::encode(key.seed());
  return file;
}

Result<crypto::SigningKey> decode_unencrypted(const UnencryptedKeyFile& file) {
  auto decoded = decode_member(file.seed, "seed");
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  // The decoded bytes move into a Secret, so they are wiped on each return, including a failed
  // length check.
  const secret::Secret<std::vector<std::uint8_t>> seed(std::move(*decoded));
  return key_from_seed(seed.get());
}

}  // namespace tovrin::keystore
