// Staged files: complete before they get a name, never replacing what is
// there, never written through anything planted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "temp_dir.hpp"
#include "tovrin/fs_stage.hpp"

namespace tovrin::fsutil {
namespace {

namespace fs = std::filesystem;

// Every test runs once per Staging value. SetUp creates the directory d under a fresh temporary
// root and keeps a descriptor on it, which stage and unlink_if_same take in place of a path.
class StageTest : public ::testing::TestWithParam<Staging> {
 protected:
  void SetUp() override {
    fs::create_directory(dir());
    auto fd = open_dir(dir());
    ASSERT_TRUE(fd) << fd.error().message();
    dir_fd_ = std::move(*fd);
  }

  fs::path dir() const { return root_ / "d"; }
  // Sorted, so results can be compared against a fixed vector whatever order the iterator yields.
  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir())) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
  static std::string slurp(const fs::path& p) { return tovrin::testing::read_file(p); }
  Result<StagedFile> stage_text(std::string_view text) const {
    // Mode 0600 taken exactly, with the test's Staging parameter.
    return stage(dir_fd_.get(), text, 0600, /*exact_mode=*/true, GetParam());
  }

  tovrin::testing::TempDir tmp_{"stage"};
  fs::path root_ = tmp_.path();
  // Holds -1 until SetUp stores the opened directory.
  Fd dir_fd_{-1};
};

// The temporary name is one fixed length, so the longest final name the
// file system takes (255 bytes) can be staged for as well as a short one.
TEST_P(StageTest, NoFinalNameUntilPublishedAndNoTemporaryNameAfter) {
  // One pass with a 1-byte final name and one with 255 bytes; each pass removes its file so the
  // next starts from an empty directory.
  for (const std::string& final_name : {std::string("f"), std::string(255, 'f')}) {
    SCOPED_TRACE(final_name.size());
    {
      auto staged = stage_text("secret");
      ASSERT_TRUE(staged) << staged.error().message();
      const auto during = entries();
      // A named staging shows one entry, ".tmp." plus 16 characters, 21 in all; an unnamed staging
      // shows none, and only the Unnamed parameter may take that branch.
      if (staged->named()) {
        ASSERT_EQ(during.size(), 1u);
        EXPECT_TRUE(during[0].starts_with(".tmp.")) << during[0];
        EXPECT_EQ(during[0].size(), std::string(".tmp.").size() + 16);
      } else {
        EXPECT_EQ(GetParam(), Staging::Unnamed);
        EXPECT_EQ(during, std::vector<std::string>{});
      }
      auto linked = staged->publish(final_name);
      ASSERT_TRUE(linked) << linked.error().message();
      EXPECT_TRUE(*linked);
      EXPECT_EQ(slurp(dir() / final_name), "secret");
    }
    // Once staged has left its scope only the final name remains, so a named staging's temporary
    // entry is gone.
    EXPECT_EQ(entries(), std::vector<std::string>{final_name});
    fs::remove(dir() / final_name);
  }
}

TEST_P(StageTest, ModeIsExactOrFollowsTheUmask) {
  struct Case {
    mode_t mask, mode;
    bool exact;
    mode_t expected;
  };
  // Exact cases keep the mode whatever the umask. The others lose the umask bits: for example,
  // 0666 with umask 027 gives 0666 & ~027 = 0640.
  const Case cases[] = {{0, 0600, true, 0600},
                        {077, 0600, true, 0600},
                        {027, 0666, false, 0640},
                        {0, 0666, false, 0666}};
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = "f" + std::to_string(n++);
    // umask is process-wide, so it is restored straight after stage, before any assertion could
    // return early.
    const mode_t old = umask(c.mask);
    auto staged = stage(dir_fd_.get(), "x", c.mode, c.exact, GetParam());
    umask(old);
    ASSERT_TRUE(staged) << staged.error().message();
    ASSERT_TRUE(staged->publish(name).value_or(false));
    struct stat st;
    ASSERT_EQ(stat((dir() / name).c_str(), &st), 0);
    // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type bits of
    // st_mode.
    EXPECT_EQ(st.st_mode & 07777, c.expected) << name;
  }
}

// Whatever stands at the final name stays as it was, and a link there is
// never followed.
TEST_P(StageTest, PublishNeverReplacesNorFollows) {
  const fs::path outside = root_ / "outside";
  std::ofstream(outside) << "outside";
  // Each entry is planted at the final name before publishing: a file, a link to an existing file,
  // a link to nothing, a FIFO and a directory.
  const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> planted = {
      {"file", [](const fs::path& p) { std::ofstream(p) << "old"; }},
      {"link to a file", [&](const fs::path& p) { fs::create_symlink(outside, p); }},
      {"dangling link", [&](const fs::path& p) { fs::create_symlink(root_ / "nowhere", p); }},
      {"fifo", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
      {"directory", [](const fs::path& p) { fs::create_directory(p); }},
  };
  for (const auto& [what, plant] : planted) {
    SCOPED_TRACE(what);
    const fs::path target = dir() / "f";
    plant(target);
    struct stat before, after;
    ASSERT_EQ(lstat(target.c_str(), &before), 0);
    {
      auto staged = stage_text("new");
      ASSERT_TRUE(staged) << staged.error().message();
      auto linked = staged->publish("f");
      ASSERT_TRUE(linked) << linked.error().message();
      // Success with false means the name was taken and nothing was linked.
      EXPECT_FALSE(*linked);
    }
    ASSERT_EQ(lstat(target.c_str(), &after), 0);
    // The same inode under lstat shows the entry was not replaced. The untouched outside file and
    // the uncreated "nowhere" show no link was followed.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(slurp(outside), "outside");
    EXPECT_FALSE(fs::exists(root_ / "nowhere"));
    EXPECT_EQ(entries(), std::vector<std::string>{"f"});
    // remove_all also clears the directory case before the next entry is planted.
    fs::remove_all(target);
  }
}

TEST_P(StageTest, UnlinkIfSameRemovesOnlyItsOwnFile) {
  auto staged = stage_text("mine");
  // One staged file is published twice, so f and h are links to the same file.
  ASSERT_TRUE(staged && staged->publish("f").value_or(false) &&
              staged->publish("h").value_or(false));
  // h still refers to the staged file, so it is removed.
  unlink_if_same(dir_fd_.get(), "h", staged->fd());
  EXPECT_FALSE(fs::exists(dir() / "h"));

  std::ofstream(dir() / "g") << "theirs";
  // Renaming another file over f makes the name refer to a different file, so unlink_if_same
  // leaves it in place.
  fs::rename(dir() / "g", dir() / "f");
  unlink_if_same(dir_fd_.get(), "f", staged->fd());
  EXPECT_EQ(slurp(dir() / "f"), "theirs");
}

INSTANTIATE_TEST_SUITE_P(Both, StageTest, ::testing::Values(Staging::Unnamed, Staging::Named),
                         [](const auto& info) {
                           return info.param == Staging::Unnamed ? "Unnamed" : "Named";
                         });

}  // namespace
}  // namespace tovrin::fsutil
