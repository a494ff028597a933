// Passphrase sealing: Argon2id derivation, the associated data, and every
// failure of opening a sealed record.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <functional>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "tovrin/aead.hpp"
#include "tovrin/base64.hpp"
#include "tovrin/hex.hpp"
#include "tovrin/keystore.hpp"

namespace tovrin::keystore {
namespace {

// The seal tests use these parameters: t 1, m 64 KiB, p 1. The order is the one build_aad prints
// as t, m and p, and SealTest checks that m reads back as 64.
constexpr KdfParams kFast{1, 64, 1};

// Views the string's bytes without copying, so the span is valid only while `s` is. Every caller
// passes a literal or an object that outlives the call.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Gives the same key on every call (byte i of the seed is i * 7 + 1, wrapped to a byte), so
// UnboundMembersDoNotMatter can compare against a second call's public key.
crypto::SigningKey test_key() {
  crypto::Seed seed;
  for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return crypto::SigningKey::from_seed(seed);
}

// Byte i is i, so counting_salt(16) is the salt the vectors above were computed with. Lengths past
// 256 would wrap.
std::vector<std::uint8_t> counting_salt(std::size_t n) {
  std::vector<std::uint8_t> salt(n);
  for (std::size_t i = 0; i < n; ++i) salt[i] = static_cast<std::uint8_t>(i);
  return salt;
}

// Expected outputs computed once with argon2-cffi's
// argon2.low_level.hash_secret_raw(password, salt, t, m, p, 32, Type.ID,
// version=0x13), salt = bytes(range(16)).
TEST(DeriveKeyTest, MatchesIndependentArgon2idOutputs) {
  struct Vector {
    std::string passphrase;
    KdfParams params;
    std::string hex;
  };
  const Vector vectors[] = {
      {"correct horse battery staple",
       {3, 65536, 1},
       "0d1a3c6523c8f06e4e0af9c515aa5b5448cfebd6838f2d52c3d8b6ef8ddc3c2e"},
      {"correct horse battery staple",
       {2, 256, 4},
       "5141949fd9243397d73a77b840cf2d718c142cd490d88e54a115ca0ac0dd9a0f"},
      // m not a multiple of 4 * p: rounded down to 36 blocks.
      {"correct horse battery staple",
       {1, 37, 2},
       "bfcd08649caa826ef9fd87a5c10791afa379893fcdfaf76b90ca925a615b01c4"},
      {"", {1, 64, 1}, "df74a3b95ebfcf38d2020538740fc2c02ae1a7a665967e702f90d921d585809a"},
  };
  const auto salt = counting_salt(16);
  for (const auto& v : vectors) {
    // The hex identifies which vector failed.
    SCOPED_TRACE(v.hex);
    auto key = derive_key(bytes_of(v.passphrase), salt, v.params);
    // ASSERT rather than EXPECT, so a failed derivation ends the test before `key` is
    // dereferenced.
    ASSERT_TRUE(key) << key.error().message();
    EXPECT_EQ(hex::encode(key->get()), v.hex);
  }
}

// Most cases break several rules at once, and the expected detail fixes which check comes first.
// {0, 4, 0} with a 4-byte salt is wrong in t, m, p and salt, yet memory is reported. {0, 8, 0}
// passes memory and reports time before threads. A 7-byte salt is reported only once all
// parameters pass.
TEST(DeriveKeyTest, RefusesParametersAndInputsInOrder) {
  struct Case {
    KdfParams params;
    std::size_t salt_len;
    std::string detail;
  };
  const Case cases[] = {
      {{0, 4, 0}, 4, "invalid argon2 params: memory cost is too small"},
      {{1, 15, 2}, 16, "invalid argon2 params: memory cost is too small"},
      {{0, 8, 0}, 4, "invalid argon2 params: time cost is too small"},
      {{1, 8, 0}, 4, "invalid argon2 params: not enough threads"},
      {{1, 0xFFFFFFFF, 0x1000000}, 4, "invalid argon2 params: too many threads"},
      {{1, 64, 1}, 7, "argon2 failed: salt is too short"},
      {{1, 64, 1}, 0, "argon2 failed: salt is too short"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.detail);
    auto key = derive_key(bytes_of("pw"), counting_salt(c.salt_len), c.params);
    ASSERT_FALSE(key);
    // Parameters come from a key file, so every refusal is CorruptedFile rather than a usage
    // error.
    EXPECT_EQ(key.error().kind(), ErrorKind::CorruptedFile);
    EXPECT_EQ(key.error().detail(), c.detail);
  }
}

// 0xFFFFFFFF KiB is about 4 TiB. The refusal must come from the size check, or the test would try
// to allocate it.
TEST(DeriveKeyTest, RefusesMoreMemoryThanTheMachineHasWithoutAllocating) {
  auto key = derive_key(bytes_of("pw"), counting_salt(16), {1, 0xFFFFFFFF, 1});
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().message(),
            "corrupted key file: argon2 failed: memory cost of 4294967295 KiB exceeds physical "
            "memory");
}

#if defined(__SANITIZE_ADDRESS__)
// GCC defines __SANITIZE_ADDRESS__, while Clang reports the sanitizer through __has_feature, so
// both routes lead to the same flag.
#define TOVRIN_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOVRIN_ASAN 1
#endif
#endif

// The memory a derivation needs is checked against every limit the process
// is under before anything is allocated; under the limit, a failed
// allocation is still an orderly error.
TEST(DeriveKeyTest, RefusesMoreMemoryThanTheProcessMayHave) {
#ifdef TOVRIN_ASAN
  GTEST_SKIP() << "the sanitizer's allocator does not survive an address-space limit";
#else
  struct Case {
    int resource;
    rlim_t limit;
    std::string message;
  };
  // The derivation asks for 1 GiB (1u << 20 KiB). The first two limits are 256 MiB, so they fail
  // the check by name. The third is exactly 1 GiB, so it passes the check and only the allocation
  // fails.
  const Case cases[] = {
      {RLIMIT_AS, 256u << 20, "memory cost of 1048576 KiB exceeds the address-space limit"},
      {RLIMIT_DATA, 256u << 20, "memory cost of 1048576 KiB exceeds the data-segment limit"},
      // Allowed by the limit, but the process already uses some of it.
      {RLIMIT_AS, 1u << 30, "could not allocate 1048576 KiB of memory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // The limit is set inside the callable given to in_child, and the callable's message or
    // "derived" comes back as `got`.
    const std::string got = tovrin::testing::in_child([&] {
      const rlimit limit{c.limit, c.limit};
      // Soft and hard limits are set alike. The return value is not checked, so a refused
      // setrlimit shows up only as a wrong message.
      setrlimit(c.resource, &limit);
      auto key = derive_key(bytes_of("pw"), counting_salt(16), {1, 1u << 20, 1});  // 1 GiB
      return key ? std::string("derived") : key.error().message();
    });
    // Physical memory is checked before the process limits, so on a small machine every case
    // reports it instead.
    if (got.find("exceeds physical memory") != std::string::npos) {
      GTEST_SKIP() << "machine has less than 1 GiB";
    }
    EXPECT_EQ(got, "corrupted key file: argon2 failed: " + c.message);
  }
#endif
}

// Keys appear in sorted order, including m, p, t inside kdf_params, and the quote in the name is
// escaped. Only name and kdf_params come from the record; the other members are fixed text.
TEST(BuildAadTest, CanonicalTextOfFixedMembers) {
  EXPECT_EQ(*build_aad("al\"ice", {2, 256, 4}),
            R"({"algorithm":"ed25519","cipher":"xchacha20poly1305","kdf":"argon2id",)"
            R"("kdf_params":{"m":256,"p":4,"t":2},"name":"al\"ice","v":1})");
}

// 24 base64 characters ending in "==" are 16 salt bytes. 32 characters are a 24-byte nonce. 64
// characters are 48 bytes: the 32-byte seed plus the 16-byte Poly1305 tag.
TEST(SealTest, RoundTripAndRecordShape) {
  const auto key = test_key();
  for (std::string pass : {"pw", ""}) {
    auto file = encrypt_key(key, "alice", pass, kFast);
    ASSERT_TRUE(file) << file.error().message();
    EXPECT_EQ(file->v, 1u);
    EXPECT_EQ(file->algorithm, "ed25519");
    EXPECT_EQ(file->name, "alice");
    EXPECT_EQ(file->kdf, "argon2id");
    EXPECT_EQ(file->cipher, "xchacha20poly1305");
    EXPECT_EQ(file->kdf_params.m, 64u);
    EXPECT_EQ(file->salt.size(), 24u);
    EXPECT_EQ(file->salt.substr(22), "==");
    EXPECT_EQ(file->nonce.size(), 32u);
    EXPECT_EQ(file->ciphertext.size(), 64u);
    auto back = decrypt_key(*file, pass);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(back->public_key(), key.public_key());
    // The empty passphrase opens only with itself.
    auto other = decrypt_key(*file, pass.empty() ? " " : "");
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().kind(), ErrorKind::Decryption);
  }
  // Two seals with the same key and passphrase must still differ in salt and nonce.
  auto a = encrypt_key(key, "alice", "pw", kFast);
  auto b = encrypt_key(key, "alice", "pw", kFast);
  EXPECT_NE(a->salt, b->salt);
  EXPECT_NE(a->nonce, b->nonce);
}

TEST(SealTest, EncryptPassesDerivationFailuresOn) {
  // Encryption reports a derivation refusal with the same CorruptedFile text that decryption would
  // use.
  auto file = encrypt_key(test_key(), "alice", "pw", {1, 4, 1});
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().message(),
            "corrupted key file: invalid argon2 params: memory cost is too small");
}

// Seals `plain` exactly as encrypt_key would, for seeds of the wrong size.
std::string seal_raw(const EncryptedKeyFile& file, std::span<const std::uint8_t> plain,
                     std::string_view pass) {
  // The unchecked dereferences rely on `file` being a good record. The nonce is taken as exactly
  // 24 bytes.
  auto salt = *base64::decode(file.salt);
  auto nonce = *base64::decode(file.nonce);
  auto key = *derive_key(bytes_of(pass), salt, file.kdf_params);
  auto aad = *build_aad(file.name, file.kdf_params);
  return base64::encode(
      crypto::aead::seal(plain, bytes_of(aad), crypto::aead::Nonce(nonce.data(), 24), key.get()));
}

TEST(SealTest, DecryptFailuresInOrder) {
  const auto good = *encrypt_key(test_key(), "alice", "pw", kFast);
  const std::string short_salt = base64::encode(counting_salt(4));
  const std::string nonce12 = base64::encode(counting_salt(12));
  // A 31-byte seed sealed correctly passes authentication, so only the seed-length check can
  // reject it.
  const std::string seed31 = seal_raw(good, std::vector<std::uint8_t>(31, 7), "pw");
  struct Case {
    std::string what;
    std::function<void(EncryptedKeyFile&)> edit;
    std::string message;  // empty: Decryption
  };
  // Cases follow the order of checks: salt, nonce and ciphertext base64, then nonce length, then
  // derivation, then authentication, then seed length. "12-byte nonce, short salt" shows the nonce
  // length is checked before the salt length and before the empty ciphertext.
  const Case cases[] = {
      {"salt without padding", [](auto& f) { f.salt.resize(22); },
       "corrupted key file: invalid salt base64: Invalid padding"},
      {"bad salt before bad nonce",
       [](auto& f) {
         f.salt = "!";
         f.nonce = "!";
       },
       "corrupted key file: invalid salt base64: Invalid symbol 33, offset 0."},
      {"bad nonce", [](auto& f) { f.nonce[0] = '*'; },
       "corrupted key file: invalid nonce base64: Invalid symbol 42, offset 0."},
      {"bad ciphertext", [](auto& f) { f.ciphertext += "A"; },
       "corrupted key file: invalid ciphertext base64: Invalid input length: 65"},
      {"12-byte nonce, short salt",
       [&](auto& f) {
         f.nonce = nonce12;
         f.salt = short_salt;
         f.ciphertext = "";
       },
       "corrupted key file: invalid nonce length: expected 24, got 12"},
      {"4-byte salt", [&](auto& f) { f.salt = short_salt; },
       "corrupted key file: argon2 failed: salt is too short"},
      {"m 4", [](auto& f) { f.kdf_params.m = 4; },
       "corrupted key file: invalid argon2 params: memory cost is too small"},
      {"31-byte seed", [&](auto& f) { f.ciphertext = seed31; },
       "corrupted key file: seed is not 32 bytes"},
      {"t changed", [](auto& f) { f.kdf_params.t = 2; }, ""},
      {"name changed", [](auto& f) { f.name = "bob"; }, ""},
      {"salt changed", [](auto& f) { f.salt[0] = f.salt[0] == 'A' ? 'B' : 'A'; }, ""},
      {"nonce changed", [](auto& f) { f.nonce[0] = f.nonce[0] == 'A' ? 'B' : 'A'; }, ""},
      {"ciphertext changed", [](auto& f) { f.ciphertext[0] = f.ciphertext[0] == 'A' ? 'B' : 'A'; },
       ""},
      {"shorter than the tag", [](auto& f) { f.ciphertext = "AAAAAAAAAAA="; }, ""},
      {"empty ciphertext", [](auto& f) { f.ciphertext = ""; }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case edits a fresh copy of `good`, so edits never pile up.
    auto file = good;
    c.edit(file);
    // "AAAAAAAAAAA=" decodes to 8 bytes, shorter than the tag. Like the empty ciphertext, it fails
    // as Decryption rather than as a corrupted file.
    auto r = decrypt_key(file, "pw");
    ASSERT_FALSE(r);
    if (c.message.empty()) {
      EXPECT_EQ(r.error().kind(), ErrorKind::Decryption);
      EXPECT_EQ(r.error().message(), "decryption failed: wrong passphrase or corrupted key");
    } else {
      EXPECT_EQ(r.error().message(), c.message);
    }
  }
  // A passphrase differing only in letter case derives another key and fails authentication.
  auto wrong = decrypt_key(good, "pW");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().kind(), ErrorKind::Decryption);
}

// v, algorithm, kdf and cipher are not part of the associated data, and derivation reads only
// kdf_params. Changing them leaves the record openable.
TEST(SealTest, UnboundMembersDoNotMatter) {
  auto file = *encrypt_key(test_key(), "alice", "pw", kFast);
  file.v = 9;
  file.algorithm = "rsa";
  file.kdf = "scrypt";
  file.cipher = "aes";
  auto key = decrypt_key(file, "pw");
  ASSERT_TRUE(key) << key.error().message();
  EXPECT_EQ(key->public_key(), test_key().public_key());
}

TEST(UnencryptedTest, RoundTripAndFailures) {
  const auto key = test_key();
  const auto file = encode_unencrypted(key, "alice");
  EXPECT_EQ(file.v, 1u);
  EXPECT_EQ(file.algorithm, "ed25519");
  EXPECT_EQ(file.name, "alice");
  EXPECT_EQ(file.seed, base64::encode(key.seed()));
  EXPECT_EQ(decode_unencrypted(file)->public_key(), key.public_key());

  // A 32-byte seed encodes to 44 characters with one '=', so cutting it to 43 is a padding error.
  // The empty string decodes to zero bytes and fails the length check instead.
  const std::pair<std::string, std::string> bad[] = {
      {base64::encode(std::vector<std::uint8_t>(31, 1)),
       "corrupted key file: seed is not 32 bytes"},
      {base64::encode(std::vector<std::uint8_t>(33, 1)),
       "corrupted key file: seed is not 32 bytes"},
      {"", "corrupted key file: seed is not 32 bytes"},
      {file.seed.substr(0, 43), "corrupted key file: invalid seed base64: Invalid padding"},
  };
  for (const auto& [seed, message] : bad) {
    SCOPED_TRACE(seed);
    auto copy = file;
    copy.seed = seed;
    auto r = decode_unencrypted(copy);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), message);
  }
}

}  // namespace
}  // namespace tovrin::keystore
