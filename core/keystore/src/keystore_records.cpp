// The key file records: the one description of each, and from it their
// pretty texts, the value form of the public record, and their readers.
#include "tovrin/keystore.hpp"

namespace tovrin::json {

const RecordSpec& RecordTraits<keystore::KdfParams>::spec() {
  using R = keystore::KdfParams;
  static constexpr FieldSpec fields[] = {field<&R::t>("t"), field<&R::m>("m"), field<&R::p>("p")};
  static constexpr RecordSpec s{"struct KdfParams", fields};
  return s;
}

const RecordSpec& RecordTraits<keystore::PubKeyFile>::spec() {
  using R = keystore::PubKeyFile;
  static constexpr FieldSpec fields[] = {
      field<&R::v>("v"),         field<&R::algorithm>("algorithm"),
      field<&R::name>("name"),   field<&R::pubkey>("pubkey"),
      field<&R::owner>("owner"), field<&R::created_at>("created_at")};
  // The array form needs all six elements; only its owner may be null.
  static constexpr RecordSpec s{"struct PubKeyFile", fields};
  return s;
}

const RecordSpec& RecordTraits<keystore::UnencryptedKeyFile>::spec() {
  using R = keystore::UnencryptedKeyFile;
  static constexpr FieldSpec fields[] = {field<&R::v>("v"), field<&R::algorithm>("algorithm"),
                                         field<&R::name>("name"), field<&R::seed>("seed")};
  static constexpr RecordSpec s{"struct UnencryptedKeyFile", fields};
  return s;
}

const RecordSpec& RecordTraits<keystore::EncryptedKeyFile>::spec() {
  using R = keystore::EncryptedKeyFile;
  static constexpr FieldSpec fields[] = {field<&R::v>("v"),
                                         field<&R::algorithm>("algorithm"),
                                         field<&R::name>("name"),
                                         field<&R::kdf>("kdf"),
                                         field<&R::kdf_params>("kdf_params"),
                                         field<&R::salt>("salt"),
                                         field<&R::cipher>("cipher"),
                                         field<&R::nonce>("nonce"),
                                         field<&R::ciphertext>("ciphertext")};
  static constexpr RecordSpec s{"struct EncryptedKeyFile", fields};
  return s;
}

}  // namespace tovrin::json

namespace tovrin::keystore {

namespace {
// Key files hold no free JSON values, so their pretty text cannot fail.
template <class R>
Result<std::string> pretty(const R& record) {
  auto text = json::to_pretty(record);
  if (!text) return std::unexpected(TovrinError(ErrorKind::Serialize, text.error().message));
  return std::move(*text);
}

// A `.key` file may hold the seed wherever a hand edit put it, and its
// messages reach logs: they never quote a string long enough to be one.
template <class R>
json::JsonResult<void> read_secret_record(const json::JsonValue& value, R& out) {
  return json::read_value_into(value, out, json::FoundStrings::HideKeyMaterial);
}
}  // namespace

// Pretty texts: members in declaration order, an absent owner left out.
Result<std::string> PubKeyFile::serialize() const { return pretty(*this); }
Result<std::string> UnencryptedKeyFile::serialize() const { return pretty(*this); }
Result<std::string> EncryptedKeyFile::serialize() const { return pretty(*this); }

json::JsonValue PubKeyFile::serialize_value() const { return json::to_value(*this); }

json::JsonResult<PubKeyFile> PubKeyFile::deserialize(std::string_view text) {
  return json::from_text<PubKeyFile>(text);
}

json::JsonResult<secret::Secret<UnencryptedKeyFile>> UnencryptedKeyFile::deserialize(
    const json::JsonValue& value) {
  secret::Secret<UnencryptedKeyFile> file;
  if (auto r = read_secret_record(value, file.get()); !r) {
    return std::unexpected(std::move(r.error()));
  }
  return file;
}

json::JsonResult<EncryptedKeyFile> EncryptedKeyFile::deserialize(const json::JsonValue& value) {
  EncryptedKeyFile file;
  if (auto r = read_secret_record(value, file); !r) return std::unexpected(std::move(r.error()));
  return file;
}

void wipe(UnencryptedKeyFile& file) {
  secret::wipe(file.algorithm);
  secret::wipe(file.name);
  secret::wipe(file.seed);
}

}  // namespace tovrin::keystore
