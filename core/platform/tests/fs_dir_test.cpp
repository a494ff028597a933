// Listing a directory, and the lock files that writers take.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "temp_dir.hpp"
#include "tovrin/fs_dir.hpp"
#include "tovrin/fs_lock.hpp"

namespace tovrin::fsutil {
namespace {

namespace fs = std::filesystem;

class DirTest : public ::testing::Test {
 protected:
  tovrin::testing::TempDir tmp_{"fsdir"};
  fs::path dir_ = tmp_.path();
};

TEST_F(DirTest, ListsEveryNameButDotAndDotDot) {
  EXPECT_EQ(list_dir(dir_)->size(), 0u);
  std::ofstream(dir_ / "a.pub") << "x";
  std::ofstream(dir_ / ".hidden") << "x";
  fs::create_directory(dir_ / "sub");
  fs::create_symlink("nowhere", dir_ / "dangling");
  auto names = *list_dir(dir_);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".hidden", "a.pub", "dangling", "sub"}));
}

TEST_F(DirTest, UnreadableDirectoriesAreIoErrors) {
  std::ofstream(dir_ / "file") << "x";
  const std::pair<fs::path, int> cases[] = {{dir_ / "missing", ENOENT}, {dir_ / "file", ENOTDIR}};
  for (const auto& [path, errnum] : cases) {
    SCOPED_TRACE(path);
    auto names = list_dir(path);
    ASSERT_FALSE(names);
    EXPECT_EQ(names.error().detail(), TovrinError::io(errnum).detail());
  }
}

// flock locks belong to an open file, so a second open in this process
// stands for another process.
bool can_lock(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const bool locked = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (fd >= 0) ::close(fd);
  return locked;
}

TEST_F(DirTest, LockIsExclusiveUntilDropped) {
  const fs::path path = dir_ / "day.lock";
  std::ofstream(path) << "left over";
  {
    auto lock = FileLock::acquire(path);
    ASSERT_TRUE(lock) << lock.error().message();
    EXPECT_FALSE(can_lock(path));
    EXPECT_EQ(fs::file_size(path), 0u);
    FileLock moved(std::move(*lock));
    EXPECT_FALSE(can_lock(path));
  }
  EXPECT_TRUE(can_lock(path));

  auto refused = FileLock::acquire(dir_ / "missing" / "day.lock");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().detail(), TovrinError::io(ENOENT).detail());
}

}  // namespace
}  // namespace tovrin::fsutil
