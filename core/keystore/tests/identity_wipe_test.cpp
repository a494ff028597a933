// Generating and loading an unsealed key leave no copy of its seed in memory
// given back to the heap. This binary replaces the global operator new and
// delete: every block is zeroed when it is handed out, so that it holds only
// what its user wrote, and while a scan runs every block freed is copied
// aside before it goes, to be searched for the seed, as text and as bytes.
#include <malloc.h>
#include <string.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "key_dir_fixture.hpp"
#include "tovrin/base64.hpp"

namespace {

struct FreedBlocks {
  char* bytes = nullptr;
  std::size_t used = 0;
  std::size_t capacity = 0;
  bool overflowed = false;
  bool armed = false;
};
FreedBlocks freed;

void keep(void* p) {
  if (p == nullptr || !freed.armed) return;
  const std::size_t n = malloc_usable_size(p);
  if (freed.used + n > freed.capacity) {
    freed.overflowed = true;
    return;
  }
  std::memcpy(freed.bytes + freed.used, p, n);
  freed.used += n;
}

void* allocate(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p != nullptr) std::memset(p, 0, malloc_usable_size(p));
  return p;
}

}  // namespace

// Every plain form, so that all of the binary's blocks come from malloc and go
// back through keep().
void* operator new(std::size_t n) {
  if (void* p = allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return ::operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void operator delete(void* p) noexcept {
  keep(p);
  std::free(p);
}
void operator delete[](void* p) noexcept { ::operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { ::operator delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { ::operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { ::operator delete(p); }

namespace tovrin::identity::fs_ops::testing {
namespace {

// Keeps what is freed while it lives.
class FreedScan {
 public:
  FreedScan() {
    freed.capacity = 64 << 20;
    freed.bytes = static_cast<char*>(std::malloc(freed.capacity));
    freed.used = 0;
    freed.overflowed = false;
    freed.armed = true;
  }
  ~FreedScan() {
    freed.armed = false;
    std::free(freed.bytes);
    freed.bytes = nullptr;
  }
  void stop() { freed.armed = false; }
  // Stops keeping; then whether any kept block holds the first 12 bytes of
  // `secret` (random bytes: never there by chance).
  bool found(std::string_view secret) {
    stop();
    EXPECT_FALSE(freed.overflowed);
    const std::string_view part = secret.substr(0, 12);
    return ::memmem(freed.bytes, freed.used, part.data(), part.size()) != nullptr;
  }
};

std::string raw(const std::string& seed_text) {
  auto bytes = base64::decode(seed_text);
  EXPECT_TRUE(bytes.has_value());
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

class KeyWipeTest : public KeyDirTest {
 protected:
  // The seed text of a freshly generated unsealed key.
  std::string fresh_seed() {
    EXPECT_TRUE(generate_and_save(dir_, "donor", std::nullopt, std::nullopt, std::nullopt));
    const std::string text = slurp("donor.key");
    const std::string marker = "\"seed\": \"";
    const std::size_t at = text.find(marker) + marker.size();
    return text.substr(at, 44);
  }
};

TEST_F(KeyWipeTest, GenerationFreesNoCopyOfTheSeed) {
  // Names of every length up to 64 move where the seed falls in the text
  // and in each buffer that holds it.
  for (int len = 1; len <= 64; ++len) {
    const std::string name(static_cast<std::size_t>(len), 'k');
    SCOPED_TRACE(name);
    FreedScan scan;
    ASSERT_TRUE(generate_and_save(dir_, name, "o", std::nullopt, std::nullopt));
    scan.stop();  // reading the file back here frees copies of its own
    const std::string text = slurp(name + ".key");
    const std::string seed = text.substr(text.find("\"seed\": \"") + 9, 44);
    EXPECT_FALSE(scan.found(seed));
    EXPECT_FALSE(scan.found(raw(seed)));
  }
}

TEST_F(KeyWipeTest, LoadingFreesNoCopyOfTheSeedOnAnyPath) {
  const std::string seed = fresh_seed();
  std::string escaped = seed;  // the same seed with every '/' written as an escape
  for (std::size_t at = 0; (at = escaped.find('/', at)) != std::string::npos; at += 2) {
    escaped.replace(at, 1, "\\/");
  }
  const std::string plain = R"({"v":1,"algorithm":"ed25519","name":"k","seed":")" + seed + "\"}";
  const struct {
    const char* what;
    std::string text;
    bool loads;
  } cases[] = {
      {"plain record", plain, true},
      {"escapes in the seed", R"({"v":1,"algorithm":"a","name":"k","seed":")" + escaped + "+\"}",
       false},
      {"seed given twice",
       R"({"seed":")" + seed + R"(","v":1,"algorithm":"a","name":"k","seed":")" + seed + "\"}",
       true},
      {"array out of order", "[\"" + seed + R"(",1,"ed25519","k"])", false},
      {"not JSON after the seed", R"({"seed":")" + seed + R"(","v":})", false},
      {"not UTF-8", "\xff" + plain, false},
      {"seed one byte short",
       R"({"v":1,"algorithm":"a","name":"k","seed":")" + seed.substr(0, 40) + "\"}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    put("k.key", c.text);
    FreedScan scan;
    auto key = load_signing_key(dir_, "k", std::nullopt);
    EXPECT_EQ(key.has_value(), c.loads);
    EXPECT_FALSE(scan.found(seed));
    EXPECT_FALSE(scan.found(raw(seed)));
  }
}

}  // namespace
}  // namespace tovrin::identity::fs_ops::testing
