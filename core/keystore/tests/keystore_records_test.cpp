// Key file records: the pretty texts written to disk and the reading rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tovrin/keystore.hpp"

namespace tovrin::keystore {
namespace {

// These are fixed 44-character base64 texts that serve as the seed and public key fields in the
// records below.
const std::string kSeed = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
const std::string kPub = "A6EHv/POEL4dcN0Y50vAmWfk1jCbpQ1fHdyGZBJVMbg=";

// Every field is fixed except the owner, so tests can compare serialized text exactly.
PubKeyFile pub_record(std::optional<std::string> owner) {
  return PubKeyFile{1, "ed25519", "alice", kPub, std::move(owner), "2025-01-31T12:00:00.250+00:00"};
}

EncryptedKeyFile sealed_record() {
  return EncryptedKeyFile{1,
                          "ed25519",
                          "alice",
                          "argon2id",
                          KdfParams{3, 65536, 1},
                          "c2FsdHNhbHRzYWx0c2FsdA==",
                          "xchacha20poly1305",
                          "bm9uY2Vub25jZW5vbmNlbm9uY2Vub25j",
                          "Y2lwaGVy"};
}

// The text uses two-space indentation, a ": " separator and no newline after the closing brace.
TEST(KeyFileTextTest, UnencryptedFileIsSixLinesWithoutFinalBreak) {
  const UnencryptedKeyFile file{1, "ed25519", "alice", kSeed};
  EXPECT_EQ(*file.serialize(),
            "{\n"
            "  \"v\": 1,\n"
            "  \"algorithm\": \"ed25519\",\n"
            "  \"name\": \"alice\",\n"
            "  \"seed\": \"" +
                kSeed +
                "\"\n"
                "}");
}

// A nullopt owner omits the owner line entirely. An empty owner is written as "". When present,
// the line sits between pubkey and created_at.
TEST(KeyFileTextTest, OwnerLineOnlyWhenPresent) {
  const std::string head =
      "{\n  \"v\": 1,\n  \"algorithm\": \"ed25519\",\n  \"name\": \"alice\",\n"
      "  \"pubkey\": \"" +
      kPub + "\",\n";
  const std::string tail = "  \"created_at\": \"2025-01-31T12:00:00.250+00:00\"\n}";
  EXPECT_EQ(*pub_record(std::nullopt).serialize(), head + tail);
  EXPECT_EQ(*pub_record("").serialize(), head + "  \"owner\": \"\",\n" + tail);
}

// Members of the nested object are indented four spaces, and its closing brace gets two.
TEST(KeyFileTextTest, KdfParamsBlockIsNestedFourDeep) {
  EXPECT_EQ(*sealed_record().serialize(),
            "{\n"
            "  \"v\": 1,\n"
            "  \"algorithm\": \"ed25519\",\n"
            "  \"name\": \"alice\",\n"
            "  \"kdf\": \"argon2id\",\n"
            "  \"kdf_params\": {\n"
            "    \"t\": 3,\n"
            "    \"m\": 65536,\n"
            "    \"p\": 1\n"
            "  },\n"
            "  \"salt\": \"c2FsdHNhbHRzYWx0c2FsdA==\",\n"
            "  \"cipher\": \"xchacha20poly1305\",\n"
            "  \"nonce\": \"bm9uY2Vub25jZW5vbmNlbm9uY2Vub25j\",\n"
            "  \"ciphertext\": \"Y2lwaGVy\"\n"
            "}");
}

TEST(KeyFileTextTest, TextsAreEscapedAndReadBack) {
  auto pub = pub_record("q\"\\/\b\t\n\f\r\x01\x1f ä");
  const auto text = *pub.serialize();
  EXPECT_NE(text.find(R"("owner": "q\"\\/\b\t\n\f\r\u0001\u001f ä")"), std::string::npos) << text;
  auto back = PubKeyFile::deserialize(text);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->owner, pub.owner);
}

// EncryptedKeyFile reads from a parsed JSON value, not from text, and writing the read record
// again reproduces the same text.
TEST(KeyFileTextTest, SealedRecordRoundTripsThroughValue) {
  const auto rec = sealed_record();
  auto back = EncryptedKeyFile::deserialize(*json::parse(*rec.serialize()));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back->serialize(), *rec.serialize());
}

// The compact value form orders members by key bytes and omits an absent owner. v is stored as an
// unsigned integer.
TEST(KeyFileTextTest, PubValueFormHoldsMembersInByteOrder) {
  EXPECT_EQ(*json::to_compact_string(pub_record(std::nullopt).serialize_value()),
            R"({"algorithm":"ed25519","created_at":"2025-01-31T12:00:00.250+00:00",)"
            R"("name":"alice","pubkey":")" +
                kPub + R"(","v":1})");
  const auto with_owner = pub_record("o").serialize_value();
  ASSERT_NE(with_owner.get("owner"), nullptr);
  EXPECT_EQ(with_owner.get("owner")->as_string(), "o");
  EXPECT_TRUE(with_owner.get("v")->is_uint());
}

// An empty message means the text is expected to read successfully.
struct ReadCase {
  std::string text;
  std::string message;  // empty: reads
};

// The text path accepts any v within u32 and any algorithm, a null owner, unknown members and keys
// differing in case, such as "V". It also accepts a six-element array in field order. Values
// outside u32, duplicates, missing fields, wrong lengths and trailing data are refused, with line
// and column.
TEST(PubKeyFileReadTest, TextPathRules) {
  const std::string ok_tail = R"("name":"n","pubkey":"k","created_at":"c"})";
  const std::vector<ReadCase> cases = {
      {R"({"v":7,"algorithm":"rsa",)" + ok_tail, ""},
      {R"({"v":1,"algorithm":"a","owner":null,)" + ok_tail, ""},
      {R"({"V":1,"v":4294967295,"algorithm":"a","extra":[[{}]],)" + ok_tail, ""},
      {R"([1,"a","n","k",null,"c"])", ""},
      {R"({"v":-1,"algorithm":"a",)" + ok_tail,
       "invalid value: integer `-1`, expected u32 at line 1 column 7"},
      {R"({"v":4294967296,"algorithm":"a",)" + ok_tail,
       "invalid value: integer `4294967296`, expected u32 at line 1 column 15"},
      {R"({"v":1.5,)", "invalid type: floating point `1.5`, expected u32 at line 1 column 8"},
      {R"({"v":"1",)", "invalid type: string \"1\", expected u32 at line 1 column 8"},
      {R"({"v":1,"owner":"a","owner":"b"})", "duplicate field `owner` at line 1 column 26"},
      {R"({"v":1,"algorithm":"a","pubkey":"k"})", "missing field `name` at line 1 column 36"},
      {R"({"v":1,"name":5})", "invalid type: integer `5`, expected a string at line 1 column 15"},
      {R"([1,"a","n","k","c"])",
       "invalid length 5, expected struct PubKeyFile with 6 elements at line 1 column 19"},
      {R"([1,"a","n","k",null,"c",1])", "trailing characters at line 1 column 25"},
      {"5", "invalid type: integer `5`, expected struct PubKeyFile at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = PubKeyFile::deserialize(c.text);
    if (c.message.empty()) {
      EXPECT_TRUE(r) << r.error().message;
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, c.message);
    }
  }
  // A null owner reads as absent.
  auto owner_null = PubKeyFile::deserialize(R"({"v":1,"algorithm":"a","owner":null,)" + ok_tail);
  EXPECT_FALSE(owner_null->owner);
}

// Errors from the value path carry no line or column. kdf_params may be a three-element array or
// an object. A float such as 1e0 is refused even though its value is whole.
TEST(SecretKeyFileReadTest, ValuePathRules) {
  const std::string kdf_tail =
      R"("salt":"s","cipher":"c","nonce":"n","ciphertext":"x","v":1,"algorithm":"a","name":"n"})";
  const std::vector<ReadCase> sealed = {
      {R"({"kdf":"k","kdf_params":[3,65536,1],)" + kdf_tail, ""},
      {R"({"kdf":1,"kdf_params":{"t":0}, "v":-1})", "invalid type: integer `1`, expected a string"},
      {R"({"kdf":"k","kdf_params":[3,65536],)" + kdf_tail,
       "invalid length 2, expected struct KdfParams with 3 elements"},
      {R"({"kdf":"k","kdf_params":[3,65536,1,0],)" + kdf_tail,
       "invalid length 4, expected fewer elements in array"},
      {R"({"kdf":"k","kdf_params":"x",)" + kdf_tail,
       "invalid type: string \"x\", expected struct KdfParams"},
      {R"({"kdf":"k","kdf_params":{"t":1,"m":64,"p":1e0},)" + kdf_tail,
       "invalid type: floating point `1.0`, expected u32"},
      {R"({"kdf":"k","kdf_params":{"t":1,"p":1},)" + kdf_tail, "missing field `m`"},
      {R"({"kdf":"k","kdf_params":{"t":1,"m":1,"p":1}})", "missing field `v`"},
      {R"(["1"])", "invalid type: string \"1\", expected u32"},
      {R"([1,"a","n","k",[1,1,1],"s","c","n"])",
       "invalid length 8, expected struct EncryptedKeyFile with 9 elements"},
      {"null", "invalid type: null, expected struct EncryptedKeyFile"},
  };
  for (const auto& c : sealed) {
    SCOPED_TRACE(c.text);
    auto r = EncryptedKeyFile::deserialize(*json::parse(c.text));
    if (c.message.empty()) {
      ASSERT_TRUE(r) << r.error().message;
      // In the successful case, m comes from the second element of the kdf_params array.
      EXPECT_EQ(r->kdf_params.m, 65536u);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, c.message);
    }
  }
  // A plain record in array form needs exactly four elements.
  const std::vector<ReadCase> plain = {
      {R"([1,"a","n","s"])", ""},
      {R"([1,"a","n"])", "invalid length 3, expected struct UnencryptedKeyFile with 4 elements"},
      {R"([1,"a","n","s",5])", "invalid length 5, expected fewer elements in array"},
      {R"({"v":1,"algorithm":"a","name":"n"})", "missing field `seed`"},
      {"true", "invalid type: boolean `true`, expected struct UnencryptedKeyFile"},
  };
  for (const auto& c : plain) {
    SCOPED_TRACE(c.text);
    auto r = UnencryptedKeyFile::deserialize(*json::parse(c.text));
    if (c.message.empty()) {
      EXPECT_TRUE(r) << r.error().message;
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, c.message);
    }
  }
}

// The secret record is read from a value it leaves whole (the caller wipes
// it), into a record that wipes itself: moving it on leaves no text behind.
TEST(SecretKeyFileReadTest, PlainRecordBorrowsTheValueAndWipesItself) {
  const json::JsonValue value =
      *json::parse(R"({"v":1,"algorithm":"ed25519","name":"alice","seed":")" + kSeed + "\"}");
  // The copy shows that reading leaves the borrowed value unchanged.
  const json::JsonValue before = value;
  auto read = UnencryptedKeyFile::deserialize(value);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(value, before);
  secret::Secret<UnencryptedKeyFile> file(std::move(*read));
  EXPECT_EQ(file.get().seed, kSeed);
  // The record moved from is left as NUL bytes of the original lengths, not emptied. For "alice"
  // that is 5 NULs.
  EXPECT_EQ(read->get().seed, std::string(kSeed.size(), '\0'));
  EXPECT_EQ(read->get().name, std::string(5, '\0'));
}

}  // namespace
}  // namespace tovrin::keystore
