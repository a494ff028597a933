// The key directory: names, generation, modes, loading, listing and the
// refusal of names that would leave the directory.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "../src/identity_generate.hpp"
#include "../src/identity_paths.hpp"
#include "child_process.hpp"
#include "key_dir_fixture.hpp"
#include "tovrin/base64.hpp"

namespace tovrin::identity::fs_ops::testing {
namespace {

// Each accepted name uses only ASCII letters, digits, '_' and '-', and this includes a lone "-"
// and a 300-character name. Length is therefore no part of the name rule. Each refused name fails
// with InvalidName and keeps the refused text unchanged as its detail.
TEST(KeyNameTest, NameRule) {
  for (const std::string& ok :
       std::vector<std::string>{"alice", "A_1", "x-", "-", std::string(300, 'a')}) {
    EXPECT_TRUE(validate_key_name(ok)) << ok;
  }
  // The embedded NUL case is built with an explicit length of 3, so the NUL really sits inside the
  // string and is not where the literal ends.
  for (const std::string& bad :
       std::vector<std::string>{"", "alice.bak", "my key", "a/b", "ä", "alice\n", "\nalice",
                                std::string("a\0b", 3), "..", "{x}"}) {
    auto r = validate_key_name(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().kind(), ErrorKind::InvalidName);
    EXPECT_EQ(r.error().detail(), bad);
  }
  // The message quotes the name as given and then the pattern of allowed characters.
  EXPECT_EQ(validate_key_name("my key").error().message(),
            "invalid key name: my key (must match [a-zA-Z0-9_-]+)");
}

// The environment is process-wide, so the test saves both variables first and puts them back at
// the end for later tests in the same binary.
TEST(DefaultDirTest, EnvironmentAndHome) {
  // The values are copied into strings, because setenv may invalidate the pointers that getenv
  // returned.
  const char* saved_tovrin = std::getenv("TOVRIN_HOME");
  const char* saved_home = std::getenv("HOME");
  const std::string keep_tovrin = saved_tovrin ? saved_tovrin : "";
  const std::string keep_home = saved_home ? saved_home : "";

  // An empty TOVRIN_HOME gives an empty path and does not fall back to HOME. A relative value,
  // trailing slash included, is returned exactly as set.
  setenv("TOVRIN_HOME", "", 1);
  EXPECT_EQ(default_tovrin_dir(), fs::path());
  setenv("TOVRIN_HOME", "rel/dir/", 1);
  EXPECT_EQ(default_tovrin_dir(), fs::path("rel/dir/"));
  setenv("HOME", "/home/u", 1);
  // A TOVRIN_HOME that is not valid UTF-8 is passed over, and HOME is used instead.
  setenv("TOVRIN_HOME", "\xff", 1);
  EXPECT_EQ(default_tovrin_dir(), fs::path("/home/u/.tovrin"));
  unsetenv("TOVRIN_HOME");
  // A HOME of "/" gives "/.tovrin", and a HOME with a trailing slash also yields no doubled
  // separator.
  setenv("HOME", "/", 1);
  EXPECT_EQ(default_tovrin_dir(), fs::path("/.tovrin"));
  setenv("HOME", "/home/u/", 1);
  EXPECT_EQ(default_tovrin_dir(), fs::path("/home/u/.tovrin"));
  // With an empty HOME the prefix comes from some other source, so only the "/.tovrin" suffix is
  // checked.
  setenv("HOME", "", 1);
  const auto fallback = default_tovrin_dir().string();
  EXPECT_TRUE(fallback.ends_with("/.tovrin")) << fallback;

  // These restores run on every path, because the test above uses only EXPECT and never returns
  // early.
  if (saved_tovrin)
    setenv("TOVRIN_HOME", keep_tovrin.c_str(), 1);
  else
    unsetenv("TOVRIN_HOME");
  if (saved_home)
    setenv("HOME", keep_home.c_str(), 1);
  else
    unsetenv("HOME");
}

// There are three cases: no owner and no passphrase, both set, and both empty strings. An empty
// owner is stored as present but empty. An empty passphrase still seals the key, because sealing
// depends on the optional holding a value, not on its length.
TEST_F(KeyDirTest, GenerateThenLoadWithAndWithoutPassphrase) {
  struct Case {
    std::string name;
    std::optional<std::string> owner, pass;
  };
  const Case cases[] = {
      {"plain", std::nullopt, std::nullopt}, {"sealed", "Ops team", "pw"}, {"empty-pass", "", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The string_view optionals point into the case array, which outlives every call in the loop
    // body.
    std::optional<std::string_view> owner, pass;
    if (c.owner) owner = *c.owner;
    if (c.pass) pass = *c.pass;
    auto info = generate_and_save(dir_, c.name, owner, pass, kFast);
    ASSERT_TRUE(info) << info.error().message();
    EXPECT_EQ(info->name, c.name);
    EXPECT_EQ(info->owner, c.owner);
    // A 32-byte public key in padded base64 takes 11 groups of 4 characters, which is 44.
    EXPECT_EQ(info->pubkey.size(), 44u);
    // UTC with a numeric zero offset.
    EXPECT_TRUE(info->created_at.ends_with("+00:00")) << info->created_at;

    auto stored = load_key_info(dir_, c.name);
    ASSERT_TRUE(stored) << stored.error().message();
    EXPECT_EQ(stored->name, info->name);
    EXPECT_EQ(stored->owner, info->owner);
    EXPECT_EQ(stored->pubkey, info->pubkey);
    EXPECT_EQ(stored->created_at, info->created_at);

    auto secret = load_signing_key(dir_, c.name, pass);
    ASSERT_TRUE(secret) << secret.error().message();
    auto verifying = load_verifying_key(dir_, c.name);
    ASSERT_TRUE(verifying) << verifying.error().message();
    // The public half derived from the loaded secret must match the bytes in the .pub file, and
    // their base64 must match what generation reported.
    EXPECT_EQ(secret->public_key(), verifying->bytes());
    EXPECT_EQ(base64::encode(verifying->bytes()), info->pubkey);

    // A sealed file is recognised by a "kdf" member in its text.
    const bool sealed = slurp(c.name + ".key").find("\"kdf\"") != std::string::npos;
    EXPECT_EQ(sealed, c.pass.has_value());
    if (c.pass) {
      // For a sealed key, both a missing passphrase and a wrong one fail with Decryption.
      for (auto wrong : {std::optional<std::string_view>{}, std::optional<std::string_view>{"x"}}) {
        auto r = load_signing_key(dir_, c.name, wrong);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), ErrorKind::Decryption);
      }
    } else {
      // A passphrase for an unsealed key is ignored.
      EXPECT_TRUE(load_signing_key(dir_, c.name, "ignored"));
    }
    // No staging file named <name>.key.tmp may remain after a successful generation.
    EXPECT_FALSE(fs::exists(keys() / (c.name + ".key.tmp")));
  }
}

// With umask 022, both directories become 0755 and the .pub file 0644. With 077 they become 0700
// and 0600, and with 0 they become 0777 and 0666. The .key file is 0600 in every case.
TEST_F(KeyDirTest, ModesFollowTheUmaskExceptTheSecret) {
  for (mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}}) {
    SCOPED_TRACE(mask);
    // Each mask gets its own fresh data directory, so both directories are created under that
    // mask.
    const fs::path data = dir_ / ("d" + std::to_string(mask));
    // umask is process-wide, so it is restored right after the call and before any assertion can
    // end the loop.
    const mode_t old = umask(mask);
    auto info = generate_and_save(data, "k", std::nullopt, std::nullopt, std::nullopt);
    umask(old);
    ASSERT_TRUE(info) << info.error().message();
    EXPECT_EQ(mode_of(data), 0777 & ~mask);
    EXPECT_EQ(mode_of(data / "keys"), 0777 & ~mask);
    EXPECT_EQ(mode_of(data / "keys" / "k.pub"), 0666 & ~mask);
    EXPECT_EQ(mode_of(data / "keys" / "k.key"), 0600u);
  }
}

// An invalid name is refused before the keys directory is created.
TEST_F(KeyDirTest, RefusalsTouchNothing) {
  auto bad = generate_and_save(dir_, "a/b", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), ErrorKind::InvalidName);
  EXPECT_FALSE(fs::exists(keys()));

  // If either half of a pair already exists, generation of that name is refused, and the existing
  // file keeps its old contents.
  for (std::string existing : {"only.key", "only2.pub"}) {
    SCOPED_TRACE(existing);
    put(existing, "old");
    // The name is the stem before the first dot, so "only" and "only2".
    const std::string name = existing.substr(0, existing.find('.'));
    auto r = generate_and_save(dir_, name, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "key already exists: " + name);
    EXPECT_EQ(slurp(existing), "old");
  }
}

// A generation that fails part-way, while sealing or while writing, leaves
// nothing behind, and the name can be generated again.
TEST_F(KeyDirTest, FailedGenerationLeavesTheNameFree) {
  using tovrin::testing::in_child;
  using tovrin::testing::message_of;
  // Each case runs a generation that fails, returns its message, and then checks three things: the
  // keys directory is empty, "k" can be generated again, and the new key loads.
  struct Case {
    const char* what;
    std::function<std::string()> run;
    std::string message;
  };
  const Case cases[] = {
      {"sealing refused",
       [&] {
         // In KdfParams{1, 4, 1} the middle value is the memory cost, and argon2 rejects it while
         // sealing.
         return message_of(
             generate_and_save(dir_, "k", std::nullopt, "pw", keystore::KdfParams{1, 4, 1}));
       },
       "corrupted key file: invalid argon2 params: memory cost is too small"},
      {"disk full: a write stops after 50 bytes",
       [&] {
         // RLIMIT_FSIZE makes any write past 50 bytes fail. SIGXFSZ is ignored so that such a
         // write returns EFBIG and the process is not ended by the signal.
         return in_child([&] {
           signal(SIGXFSZ, SIG_IGN);
           const rlimit small{50, 50};
           setrlimit(RLIMIT_FSIZE, &small);
           return message_of(
               generate_and_save(dir_, "k", std::nullopt, std::nullopt, std::nullopt));
         });
       },
       "IO error: File too large (os error 27)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The directory exists before each case, so entries() lists a real directory. It is removed at
    // the end so the next case starts without one.
    fs::create_directories(keys());
    EXPECT_EQ(c.run(), c.message);
    EXPECT_EQ(entries(), std::vector<std::string>{});
    ASSERT_TRUE(generate_and_save(dir_, "k", std::nullopt, std::nullopt, std::nullopt));
    EXPECT_TRUE(load_signing_key(dir_, "k", std::nullopt));
    fs::remove_all(keys());
  }
}

// Write and search permission but no read permission: the directory cannot
// be opened to sync it, which must not fail an otherwise complete generation.
TEST_F(KeyDirTest, KeyDirectoryThatCannotBeReadStillTakesKeys) {
  // This value is used as both uid and gid for the unprivileged run.
  constexpr uid_t kNobody = 65534;
  fs::create_directories(keys());
  // Mode 0300 gives the owner write and search permission but no read permission.
  fs::permissions(keys(), fs::perms(0300));
  // Root reads every directory: generate as nobody.
  const bool root = geteuid() == 0;
  // As root, the test hands dir_ and keys to that uid so the dropped process can still write
  // there. Or-ing the two chown results requires both to be zero.
  if (root)
    ASSERT_EQ(chown(dir_.c_str(), kNobody, kNobody) | chown(keys().c_str(), kNobody, kNobody), 0);
  const std::string got = tovrin::testing::in_child([&]() -> std::string {
    // The group is set before the uid, because once setuid drops root the group can no longer be
    // changed.
    if (root && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) return "cannot become nobody";
    // If the directory can still be opened, the condition under test does not hold, so the child
    // reports that instead.
    if (DIR* d = opendir(keys().c_str())) {
      closedir(d);
      return "directory is readable";
    }
    auto info = generate_and_save(dir_, "k", std::nullopt, std::nullopt, std::nullopt);
    if (!info) return info.error().message();
    auto key = load_signing_key(dir_, "k", std::nullopt);
    if (!key) return key.error().message();
    return base64::encode(key->public_key()) == info->pubkey ? "ok" : "stored key differs";
  });
  EXPECT_EQ(got, "ok");
  // Read permission is put back so that entries() can list the result.
  fs::permissions(keys(), fs::perms(0700));
  EXPECT_EQ(entries(), (std::vector<std::string>{"k.key", "k.pub"}));
}

// 300 characters pass the name rule but exceed the file-name limit, so the error comes from the
// OS.
TEST_F(KeyDirTest, OverlongNameIsAnOsError) {
  auto r = generate_and_save(dir_, std::string(300, 'a'), std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "IO error: File name too long (os error 36)");
}

// Every name whose `<name>.pub` fits in a file name (255 bytes) can be
// generated, also where files are staged under a name of their own first;
// one character more fails with the system's error and leaves nothing.
TEST_F(KeyDirTest, LongestStorableNameGeneratesWhateverTheStaging) {
  struct Case {
    std::size_t length;
    std::string message;
  };
  // A 251-character name plus ".pub" or ".key" is 255 bytes and fits. A 252-character name gives
  // 256 bytes and fails.
  const Case cases[] = {{251, "ok"}, {252, "IO error: File name too long (os error 36)"}};
  for (const auto staging : {fsutil::Staging::Unnamed, fsutil::Staging::Named}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(c.length) +
                   (staging == fsutil::Staging::Named ? " named" : " unnamed"));
      fs::remove_all(keys());
      const std::string name(c.length, 'n');
      // detail::generate_and_save takes an options struct, and here only its staging member is
      // set.
      auto info = detail::generate_and_save(dir_, name, std::nullopt, std::nullopt, std::nullopt,
                                            {.staging = staging});
      EXPECT_EQ(tovrin::testing::message_of(info), c.message);
      // A failed generation must leave the keys directory empty, and the load checks are then
      // skipped.
      if (!info) {
        EXPECT_EQ(entries(), std::vector<std::string>{});
        continue;
      }
      EXPECT_EQ(entries(), (std::vector<std::string>{name + ".key", name + ".pub"}));
      EXPECT_TRUE(load_signing_key(dir_, name, std::nullopt));
      EXPECT_EQ(load_key_info(dir_, name)->pubkey, info->pubkey);
    }
  }
}

// Generation writes no record that the loaders would refuse. A `.pub` of
// exactly the loaders' bound is stored and reads back with every loader; one
// byte more is refused with the loaders' own error before anything is
// written, and the name stays free. An owner of control characters is
// written six bytes to the character, so reaches the bound with fewer.
TEST_F(KeyDirTest, GenerationKeepsToTheLoadersBound) {
  // A fixed instant gives created_at a fixed text, so pub_size can predict the written file byte
  // for byte.
  const rfc3339::Instant created{1738324800, 250'000'000};
  // This builds the record that generation would write for "big", with a dummy 44-character pubkey
  // of the same length as a real one, and measures its serialized size.
  const auto pub_size = [&](const std::string& owner) {
    const keystore::PubKeyFile pub{
        1, "ed25519", "big", std::string(44, 'A'), owner, rfc3339::format_utc_offset(created)};
    return pub.serialize()->size();
  };
  struct Case {
    char fill;
    std::size_t written_as;  // bytes per character in the file
    std::size_t past_bound;
  };
  // The cases are owner characters written as one byte and as six bytes, each at the bound exactly
  // and one byte past it.
  const Case cases[] = {{'x', 1, 0}, {'x', 1, 1}, {'\x01', 6, 0}, {'\x01', 6, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.written_as) + "-byte owner characters, " +
                 std::to_string(c.past_bound) + " past the bound");
    const std::size_t want = detail::kKeyFileMaxBytes + c.past_bound;
    // room is what the owner must add to an owner-less record. For example, with six-byte
    // characters and a room of 13, two control characters give 12 bytes and one 'x' fills the last
    // byte.
    const std::size_t room = want - pub_size("");
    const std::string owner =
        std::string(room / c.written_as, c.fill) + std::string(room % c.written_as, 'x');
    // This confirms that the constructed owner lands exactly on the wanted size.
    ASSERT_EQ(pub_size(owner), want);

    fs::remove_all(keys());
    auto info = detail::generate_and_save(dir_, "big", owner, std::nullopt, std::nullopt,
                                          {.created = created});
    // One byte past the bound fails with the file-too-large error, writes nothing, and leaves
    // "big" free to be generated with a short owner.
    if (c.past_bound > 0) {
      EXPECT_EQ(tovrin::testing::message_of(info), "IO error: File too large (os error 27)");
      EXPECT_EQ(entries(), std::vector<std::string>{});
      EXPECT_TRUE(generate_and_save(dir_, "big", "o", std::nullopt, std::nullopt));
      continue;
    }
    ASSERT_TRUE(info) << info.error().message();
    // At the bound, the file is exactly that size, and each loader, export and listing returns the
    // same owner.
    EXPECT_EQ(slurp("big.pub").size(), want);
    EXPECT_EQ(load_key_info(dir_, "big")->owner, owner);
    EXPECT_EQ(export_public_key(dir_, "big")->owner, owner);
    EXPECT_EQ(base64::encode(load_verifying_key(dir_, "big")->bytes()), info->pubkey);
    EXPECT_TRUE(load_signing_key(dir_, "big", std::nullopt));
    auto listed = list_keys(dir_);
    ASSERT_TRUE(listed && listed->size() == 1);
    EXPECT_EQ(listed->front().owner, owner);
  }
}

TEST_F(KeyDirTest, LoaderFailures) {
  std::string not_a_point;  // base64 of 32 bytes that decode to no curve point
  // This searches first bytes upward from 2 until the 32-byte value with that first byte and zeros
  // after it is not a valid point. The loop stops at the first such value.
  for (std::uint8_t b = 2;; ++b) {
    crypto::PublicKeyBytes bytes{};
    bytes[0] = b;
    if (!crypto::VerifyingKey::from_bytes(bytes)) {
      not_a_point = base64::encode(bytes);
      break;
    }
  }
  // pub_head stops just before the pubkey value, so each case can append its own.
  const std::string pub_head =
      R"({"v":1,"algorithm":"ed25519","name":"k","created_at":"c","pubkey":)";
  struct Case {
    std::string file, content;
    std::string (*call)(const fs::path&);
    std::string message;
  };
  // Unary + turns each captureless lambda into a plain function pointer, matching Case::call.
  auto signing = +[](const fs::path& d) {
    auto r = load_signing_key(d, "k", std::nullopt);
    return r ? std::string("ok") : r.error().message();
  };
  auto verifying = +[](const fs::path& d) {
    auto r = load_verifying_key(d, "k");
    return r ? std::string("ok") : r.error().message();
  };
  auto info = +[](const fs::path& d) {
    auto r = load_key_info(d, "k");
    return r ? std::string("ok") : r.error().message();
  };
  // A file of another name leaves "k" not found. A 3-byte pubkey passes load_key_info but not
  // load_verifying_key. A name field that differs from the file stem is refused by load_key_info
  // but accepted by export_public_key.
  const Case cases[] = {
      {"other.key", "", signing, "key not found: k"},
      {"other.pub", "", verifying, "key not found: k"},
      {"k.key", "not json", signing,
       "corrupted key file: invalid .key file: expected ident at line 1 column 2"},
      {"k.key", "{\"kdf\":1}", signing,
       "corrupted key file: invalid encrypted .key file: invalid type: integer `1`, expected a "
       "string"},
      {"k.key", "[1,\"a\",\"k\"]", signing,
       "corrupted key file: invalid unencrypted .key file: invalid length 3, expected struct "
       "UnencryptedKeyFile with 4 elements"},
      {"k.key", R"({"v":1,"algorithm":"a","name":"k","seed":"AAAA"})", signing,
       "corrupted key file: seed is not 32 bytes"},
      {"k.key", "\"\xff\"", signing, "IO error: stream did not contain valid UTF-8"},
      {"k.pub", "{", verifying,
       "corrupted key file: invalid .pub file: EOF while parsing an object at line 1 column 1"},
      {"k.pub", pub_head + "\"AAAA\"}", verifying, "corrupted key file: pubkey is not 32 bytes"},
      {"k.pub", pub_head + "\"" + std::string(43, 'A') + "\"}", verifying,
       "corrupted key file: invalid pubkey base64: Invalid padding"},
      {"k.pub", pub_head + "\"" + not_a_point + "\"}", verifying,
       "invalid key: signature error: Cannot decompress Edwards point"},
      {"k.pub", pub_head + "\"AAAA\"}", info, "ok"},
      {"k.pub", R"({"v":1,"algorithm":"a","name":"bob","created_at":"c","pubkey":"x"})", info,
       "corrupted key file: k.pub: name field 'bob' does not match filename"},
      {"k.pub", R"({"v":1,"algorithm":"a","name":"bob","created_at":"c","pubkey":"x"})",
       +[](const fs::path& d) { return export_public_key(d, "k") ? std::string("ok") : "error"; },
       "ok"},
  };
  // Each case starts with no keys directory and plants only its one file.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + ": " + c.content);
    fs::remove_all(keys());
    put(c.file, c.content);
    EXPECT_EQ(c.call(dir_), c.message);
  }
  // A sealed record that cannot be read is corrupt, not merely locked.
  fs::remove_all(keys());
  // A kdf_params array of two elements is reported as CorruptedFile, not as Decryption.
  put("k.key", R"({"kdf":"argon2id","kdf_params":[1,64]})");
  auto r = load_signing_key(dir_, "k", std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::CorruptedFile);
  // A directory where the file should be.
  fs::remove_all(keys());
  // A directory at the .key path makes the read fail with the OS error.
  fs::create_directories(keys() / "k.key");
  EXPECT_EQ(signing(dir_), "IO error: Is a directory (os error 21)");
}

// A `.key` file's messages never quote a string long enough to be key
// material, wherever a hand edit put it; shorter strings, and `.pub` files,
// keep their quoted form.
TEST_F(KeyDirTest, KeyFileMessagesNeverQuoteKeyMaterial) {
  // seed is 44 characters long, like a real seed text, and short31 is 31 characters long.
  const std::string seed = "q83vEjRWeJCrze8SNFZ4kKvN7xI0VniQq83vEjRWeJA=";
  const std::string short31 = "31 characters are no key: quote";
  // sealed_tail completes a sealed record after kdf_params, so the planted string is the only
  // fault.
  const std::string sealed_tail =
      R"(,"v":1,"algorithm":"ed25519","name":"k","salt":"s","cipher":"c","nonce":"n",)"
      R"("ciphertext":"x"})";
  struct Case {
    std::string file, content, message;
  };
  const std::string plain = "corrupted key file: invalid unencrypted .key file: ";
  const std::string sealed = "corrupted key file: invalid encrypted .key file: ";
  // Wherever the 44-character string lands in a .key file, in v, in kdf_params as a whole, or in
  // one of its members by name or by position, the message gives only its length. The 31-character
  // string is quoted in full. A .pub file quotes even the 44-character string and adds its
  // position.
  const Case cases[] = {
      {"k.key", R"([")" + seed + R"(", 1, "ed25519", "k"])",
       plain + "invalid type: a string of 44 characters, expected u32"},
      {"k.key",
       R"({"v":")" + seed + R"(","algorithm":"ed25519","name":"k","seed":")" + seed + "\"}",
       plain + "invalid type: a string of 44 characters, expected u32"},
      {"k.key", R"({"kdf":"argon2id","kdf_params":")" + seed + "\"" + sealed_tail,
       sealed + "invalid type: a string of 44 characters, expected struct KdfParams"},
      {"k.key",
       R"({"kdf":"argon2id","kdf_params":{"t":")" + seed + R"(","m":64,"p":1})" + sealed_tail,
       sealed + "invalid type: a string of 44 characters, expected u32"},
      {"k.key", R"({"kdf":"argon2id","kdf_params":[3,")" + seed + R"(",1])" + sealed_tail,
       sealed + "invalid type: a string of 44 characters, expected u32"},
      {"k.key", R"({"v":")" + short31 + R"(","algorithm":"ed25519","name":"k","seed":"s"})",
       plain + "invalid type: string \"" + short31 + "\", expected u32"},
      {"k.pub", R"({"v":")" + seed + R"(","algorithm":"ed25519","name":"k","pubkey":"p"})",
       "corrupted key file: invalid .pub file: invalid type: string \"" + seed +
           "\", expected u32 at line 1 column 51"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    fs::remove_all(keys());
    put(c.file, c.content);
    const std::string message =
        c.file == "k.key" ? tovrin::testing::message_of(load_signing_key(dir_, "k", std::nullopt))
                          : tovrin::testing::message_of(load_verifying_key(dir_, "k"));
    EXPECT_EQ(message, c.message);
    // For .key cases, not even the first 31 characters of seed may appear in the message.
    if (c.file == "k.key") EXPECT_EQ(message.find(seed.substr(0, 31)), std::string::npos);
  }
}

TEST_F(KeyDirTest, LoadersRefuseNamesThatLeaveTheKeyDirectory) {
  // A valid key pair one level above `keys`, and one at an absolute path.
  ASSERT_TRUE(generate_and_save(dir_ / "outside", "x", std::nullopt, std::nullopt, std::nullopt));
  // The keys directory of "outside" is copied into dir_, so x.key and x.pub sit one level above
  // keys, at the absolute path dir_/x plus their suffix.
  fs::copy(dir_ / "outside" / "keys", dir_, fs::copy_options::recursive);
  fs::create_directories(keys());
  const std::string absolute = (dir_ / "x").string();
  for (const std::string& name :
       std::vector<std::string>{std::string("../x"), absolute, std::string("a/b"), std::string(""),
                                std::string("."), std::string(".."), std::string("x\0.pub", 6)}) {
    SCOPED_TRACE(name);
    // Every loader refuses each name with the name-rule message, even though a real key pair lies
    // where the name would lead.
    const std::string expected = "invalid key name: " + name + " (must match [a-zA-Z0-9_-]+)";
    EXPECT_EQ(load_signing_key(dir_, name, std::nullopt).error().message(), expected);
    EXPECT_EQ(load_verifying_key(dir_, name).error().message(), expected);
    EXPECT_EQ(load_key_info(dir_, name).error().message(), expected);
    EXPECT_EQ(export_public_key(dir_, name).error().message(), expected);
  }
}

TEST_F(KeyDirTest, ListKeys) {
  // A missing keys directory lists as empty, not as an error.
  EXPECT_TRUE(list_keys(dir_)->empty());  // no `keys` at all

  for (const char* name : {"zed", "Bob", "alice", "_x"}) {
    ASSERT_TRUE(generate_and_save(dir_, name, std::nullopt, std::nullopt, std::nullopt));
  }
  // alice.pub serves as a template. renamed replaces the 7 characters of "alice" with its quotes
  // by the new quoted name, so the name field matches the planted stem.
  const std::string other_pub = slurp("alice.pub");
  auto renamed = [&](const std::string& name) {
    std::string text = other_pub;
    text.replace(text.find("\"alice\""), 7, "\"" + name + "\"");
    return text;
  };
  // Of the planted files, only a.b is listed. Listing passes over an upper-case suffix, an empty
  // stem, another extension, a directory, a mismatched name field, broken JSON and a stem that is
  // not valid UTF-8.
  put("a.b.pub", renamed("a.b"));  // a stem with a dot is still a name
  put("alice.PUB", renamed("alice.PUB"));
  put(".pub", renamed(""));
  put("notes.txt", "hello");
  fs::create_directories(keys() / "x.pub");
  put("mismatch.pub", renamed("other"));
  put("broken.pub", "{");
  put("odd\xff.pub", renamed("odd\xff"));

  auto list = list_keys(dir_);
  ASSERT_TRUE(list) << list.error().message();
  std::vector<std::string> names;
  for (const auto& k : *list) names.push_back(k.name);
  // The order is by byte value: 'B' (66) before '_' (95) before 'a' (97).
  EXPECT_EQ(names, (std::vector<std::string>{"Bob", "_x", "a.b", "alice", "zed"}));

  // The stems that listing passes keep working in every loader.
  EXPECT_TRUE(load_verifying_key(dir_, "a.b"));
  EXPECT_TRUE(export_public_key(dir_, "a.b"));
}

}  // namespace
}  // namespace tovrin::identity::fs_ops::testing
