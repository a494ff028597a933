// The lock files that writers take.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "scratch_dir.hpp"
#include "tovrin/fs_lock.hpp"

namespace tovrin::fsutil {
namespace {

namespace fs = std::filesystem;

using LockTest = ScratchDirTest;

// flock locks belong to an open file, so a second open in this process
// stands for another process.
bool can_lock(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const bool locked = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (fd >= 0) ::close(fd);
  return locked;
}

using tovrin::testing::read_file;

TEST_F(LockTest, LockIsExclusiveUntilDropped) {
  const fs::path path = dir_ / "day.lock";
  tovrin::testing::write_file(path, "left over");
  {
    auto lock = FileLock::acquire(path);
    ASSERT_TRUE(lock) << lock.error().message();
    EXPECT_FALSE(can_lock(path));
    // Never emptied: the file there may be anyone's, through a hard link.
    EXPECT_EQ(read_file(path), "left over");
    FileLock moved(std::move(*lock));
    EXPECT_FALSE(can_lock(path));
  }
  EXPECT_TRUE(can_lock(path));
  EXPECT_EQ(read_file(path), "left over");

  auto refused = FileLock::acquire(dir_ / "missing" / "day.lock");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().detail(), TovrinError::io(ENOENT).detail());
}

TEST_F(LockTest, NewLockFilesAreEmptyWithOpenPermissionsUnderUmask) {
  const mode_t old = ::umask(027);
  auto lock = FileLock::acquire(dir_ / "day.lock");
  ::umask(old);
  ASSERT_TRUE(lock) << lock.error().message();
  EXPECT_EQ(fs::status(dir_ / "day.lock").permissions(), fs::perms(0640));
  EXPECT_EQ(fs::file_size(dir_ / "day.lock"), 0u);
}

}  // namespace
}  // namespace tovrin::fsutil
