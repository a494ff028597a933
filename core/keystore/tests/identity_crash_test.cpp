// Generations killed with SIGKILL at several points. Afterwards the name is
// complete and loadable, or free to be generated again; a public record never
// stands without its secret. The one state between is a kill that lands
// between the two links, which leaves the secret alone and the name taken.
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <map>
#include <optional>
#include <thread>

#include "key_dir_fixture.hpp"
#include "tovrin/base64.hpp"

namespace tovrin::identity::fs_ops::testing {
namespace {

using CrashTest = KeyDirTest;

enum class Left { Free, Complete, SecretOnly, PublicOnly };

const char* text_of(Left left) {
  switch (left) {
    case Left::Free: return "free";
    case Left::Complete: return "complete";
    case Left::SecretOnly: return "secret only";
    case Left::PublicOnly: return "public record only";
  }
  return "?";
}

struct KillPoint {
  const char* what;
  int rounds;
  std::optional<keystore::KdfParams> sealed;  // sealing with these costs
  const char* appears;                        // kill when this file appears...
  std::chrono::microseconds after;            // ...else this long after the start
  std::vector<Left> allowed;
};

// Waits until `file` is created in the watched directory.
bool wait_for(int watch, std::string_view file) {
  alignas(inotify_event) char buf[4096];
  for (;;) {
    pollfd p{watch, POLLIN, 0};
    if (::poll(&p, 1, 10'000) != 1) return false;
    const ssize_t n = ::read(watch, buf, sizeof buf);
    if (n <= 0) return false;
    for (char* at = buf; at < buf + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      if (event->len > 0 && std::string_view(event->name) == file) return true;
      at += sizeof(inotify_event) + event->len;
    }
  }
}

class KillTest : public CrashTest {
 protected:
  // Starts generating "k" in a child and kills it at `point`.
  void kill_once(const KillPoint& point, int round) {
    fs::remove_all(keys());
    fs::create_directories(keys());
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, keys().c_str(), IN_CREATE), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::optional<std::string_view> pass;
      if (point.sealed) pass = "pw";
      ::_exit(generate_and_save(dir_, "k", std::nullopt, pass, point.sealed) ? 0 : 1);
    }
    if (point.appears) {
      EXPECT_TRUE(wait_for(watch, point.appears));
    } else {
      std::this_thread::sleep_for(point.after * (round + 1));
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(watch);
    EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;
  }

  Left left() const {
    const bool pub = fs::is_symlink(keys() / "k.pub") || fs::exists(keys() / "k.pub");
    const bool key = fs::is_symlink(keys() / "k.key") || fs::exists(keys() / "k.key");
    return pub ? (key ? Left::Complete : Left::PublicOnly) : (key ? Left::SecretOnly : Left::Free);
  }

  // What must hold for each state: a complete key loads as one pair, a free
  // name takes a new key, a lone secret keeps the name taken and unlisted.
  void check(Left state, const std::optional<keystore::KdfParams>& sealed) {
    std::optional<std::string_view> pass;
    if (sealed) pass = "pw";
    const auto listed = list_keys(dir_);
    ASSERT_TRUE(listed);
    switch (state) {
      case Left::Free: {
        // Only staged files a crash may strand (never on file systems with
        // unnamed temporary files).
        for (const auto& e : entries()) EXPECT_NE(e.find(".tmp."), std::string::npos) << e;
        auto again = generate_and_save(dir_, "k", std::nullopt, pass, sealed);
        ASSERT_TRUE(again) << again.error().message();
        auto key = load_signing_key(dir_, "k", pass);
        ASSERT_TRUE(key) << key.error().message();
        EXPECT_EQ(base64::encode(key->public_key()), again->pubkey);
        break;
      }
      case Left::Complete: {
        auto info = load_key_info(dir_, "k");
        ASSERT_TRUE(info) << info.error().message();
        auto key = load_signing_key(dir_, "k", pass);
        ASSERT_TRUE(key) << key.error().message();
        EXPECT_EQ(base64::encode(key->public_key()), info->pubkey);
        EXPECT_EQ(listed->size(), 1u);
        break;
      }
      case Left::SecretOnly: {
        EXPECT_TRUE(listed->empty());
        EXPECT_TRUE(load_signing_key(dir_, "k", pass));
        auto again = generate_and_save(dir_, "k", std::nullopt, pass, sealed);
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().kind(), ErrorKind::KeyExists);
        break;
      }
      case Left::PublicOnly: ADD_FAILURE() << "a public record without its secret"; break;
    }
  }
};

TEST_F(KillTest, KilledGenerationLeavesTheNameCompleteOrFree) {
  using std::chrono::microseconds;
  const KillPoint points[] = {
      {"while sealing",
       3,
       keystore::KdfParams{1, 65536, 1},
       nullptr,
       microseconds(2000),
       {Left::Free}},
      {"the moment the secret appears",
       10,
       std::nullopt,
       "k.key",
       {},
       {Left::Complete, Left::SecretOnly}},
      {"the moment the public record appears", 10, std::nullopt, "k.pub", {}, {Left::Complete}},
      // A generation takes a few milliseconds, most of them syncing.
      {"at growing delays",
       40,
       kFast,
       nullptr,
       microseconds(300),
       {Left::Free, Left::Complete, Left::SecretOnly}},
  };
  for (const auto& point : points) {
    SCOPED_TRACE(point.what);
    std::map<Left, int> seen;
    for (int round = 0; round < point.rounds; ++round) {
      SCOPED_TRACE(round);
      kill_once(point, round);
      if (HasFatalFailure()) return;
      const Left state = left();
      ++seen[state];
      EXPECT_NE(std::find(point.allowed.begin(), point.allowed.end(), state), point.allowed.end())
          << text_of(state);
      check(state, point.sealed);
      if (HasFatalFailure()) return;
    }
    std::cout << "[          ] " << point.what << ":";
    for (const auto& [state, count] : seen) std::cout << " " << count << " " << text_of(state);
    std::cout << "\n";
  }
}

}  // namespace
}  // namespace tovrin::identity::fs_ops::testing
