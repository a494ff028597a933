// The key file records: their pretty texts, the value form of the public
// record, and their readers.
#include "tovrin/keystore.hpp"

namespace tovrin::json {

const RecordSpec& RecordTraits<keystore::KdfParams>::spec() {
  using R = keystore::KdfParams;
  static constexpr FieldSpec fields[] = {field<&R::t>("t"), field<&R::m>("m"),
                                         field<&R::p>("p")};
  static constexpr RecordSpec s{"struct KdfParams", "struct KdfParams with 3 elements", 3, fields};
  return s;
}

const RecordSpec& RecordTraits<keystore::PubKeyFile>::spec() {
  using R = keystore::PubKeyFile;
  static constexpr FieldSpec fields[] = {
      field<&R::v>("v"),           field<&R::algorithm>("algorithm"),
      field<&R::name>("name"),     field<&R::pubkey>("pubkey"),
      field<&R::owner>("owner"),   field<&R::created_at>("created_at")};
  // The array form needs all six elements; only its owner may be null.
  static constexpr RecordSpec s{"struct PubKeyFile", "struct PubKeyFile with 6 elements", 6,
                                fields};
  return s;
}

const RecordSpec& RecordTraits<keystore::UnencryptedKeyFile>::spec() {
  using R = keystore::UnencryptedKeyFile;
  static constexpr FieldSpec fields[] = {field<&R::v>("v"), field<&R::algorithm>("algorithm"),
                                         field<&R::name>("name"), field<&R::seed>("seed")};
  static constexpr RecordSpec s{"struct UnencryptedKeyFile",
                                "struct UnencryptedKeyFile with 4 elements", 4, fields};
  return s;
}

const RecordSpec& RecordTraits<keystore::EncryptedKeyFile>::spec() {
  using R = keystore::EncryptedKeyFile;
  static constexpr FieldSpec fields[] = {
      field<&R::v>("v"),           field<&R::algorithm>("algorithm"),
      field<&R::name>("name"),     field<&R::kdf>("kdf"),
      field<&R::kdf_params>("kdf_params"), field<&R::salt>("salt"),
      field<&R::cipher>("cipher"), field<&R::nonce>("nonce"),
      field<&R::ciphertext>("ciphertext")};
  static constexpr RecordSpec s{"struct EncryptedKeyFile",
                                "struct EncryptedKeyFile with 9 elements", 9, fields};
  return s;
}

}  // namespace tovrin::json

namespace tovrin::keystore {

namespace {

void member(json::PrettyWriter& w, std::string_view name, std::string_view text) {
  w.key(name);
  w.value(text);
}

void member(json::PrettyWriter& w, std::string_view name, std::uint64_t n) {
  w.key(name);
  w.value(n);
}

}  // namespace

Result<std::string> PubKeyFile::serialize() const {
  json::PrettyWriter w;
  w.begin_object();
  member(w, "v", v);
  member(w, "algorithm", algorithm);
  member(w, "name", name);
  member(w, "pubkey", pubkey);
  if (owner) member(w, "owner", *owner);
  member(w, "created_at", created_at);
  w.end_object();
  return std::move(w).finish();
}

json::JsonValue PubKeyFile::serialize_value() const {
  std::vector<json::Object::Member> members;
  members.emplace_back("v", json::JsonValue(std::uint64_t{v}));
  members.emplace_back("algorithm", algorithm);
  members.emplace_back("name", name);
  members.emplace_back("pubkey", pubkey);
  if (owner) members.emplace_back("owner", *owner);
  members.emplace_back("created_at", created_at);
  return json::Object::from_members(std::move(members));
}

json::JsonResult<PubKeyFile> PubKeyFile::deserialize(std::string_view text) {
  return json::from_text<PubKeyFile>(text);
}

Result<std::string> UnencryptedKeyFile::serialize() const {
  json::PrettyWriter w;
  w.begin_object();
  member(w, "v", v);
  member(w, "algorithm", algorithm);
  member(w, "name", name);
  member(w, "seed", seed);
  w.end_object();
  return std::move(w).finish();
}

json::JsonResult<UnencryptedKeyFile> UnencryptedKeyFile::deserialize(json::JsonValue value) {
  return json::from_value<UnencryptedKeyFile>(std::move(value));
}

Result<std::string> EncryptedKeyFile::serialize() const {
  json::PrettyWriter w;
  w.begin_object();
  member(w, "v", v);
  member(w, "algorithm", algorithm);
  member(w, "name", name);
  member(w, "kdf", kdf);
  w.key("kdf_params");
  w.begin_object();
  member(w, "t", kdf_params.t);
  member(w, "m", kdf_params.m);
  member(w, "p", kdf_params.p);
  w.end_object();
  member(w, "salt", salt);
  member(w, "cipher", cipher);
  member(w, "nonce", nonce);
  member(w, "ciphertext", ciphertext);
  w.end_object();
  return std::move(w).finish();
}

json::JsonResult<EncryptedKeyFile> EncryptedKeyFile::deserialize(json::JsonValue value) {
  return json::from_value<EncryptedKeyFile>(std::move(value));
}

}  // namespace tovrin::keystore
