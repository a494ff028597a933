// Files opened for appending: never through a link, never anything but a
// regular file, never emptied.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "scratch_dir.hpp"
#include "tovrin/fs_append.hpp"

namespace tovrin::fsutil {
namespace {

namespace fs = std::filesystem;

using AppendFileTest = ScratchDirTest;
using tovrin::testing::read_file;

TEST_F(AppendFileTest, AppendsAfterWhatIsThereAndKnowsTheLength) {
  const fs::path path = put("day", "one\ntwo-unfinis");
  auto file = AppendFile::open(path, 0666);
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_EQ(file->size(), 15u);
  ASSERT_TRUE(file->cut_to(4));
  EXPECT_EQ(file->size(), 4u);
  ASSERT_TRUE(file->append("two\n"));
  ASSERT_TRUE(file->append("three\n"));
  EXPECT_EQ(file->size(), 14u);
  ASSERT_TRUE(file->close());
  EXPECT_EQ(read_file(path), "one\ntwo\nthree\n");
}

TEST_F(AppendFileTest, NewFilesGetTheModeThroughTheUmask) {
  const mode_t old = ::umask(027);
  auto file = AppendFile::open(dir_ / "day", 0666);
  ::umask(old);
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_EQ(file->size(), 0u);
  EXPECT_EQ(fs::status(dir_ / "day").permissions(), fs::perms(0640));
}

// A link is refused by the open itself; a FIFO that someone holds open for
// reading opens at once and is refused only for what it is. Neither gets a
// byte, and nothing is created.
TEST_F(AppendFileTest, LinksAndSpecialFilesAreRefusedUnwritten) {
  const fs::path target = put("target", "someone's");
  fs::create_symlink(target, dir_ / "link");
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  const int reader = ::open((dir_ / "fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const std::pair<fs::path, std::string> cases[] = {
      {dir_ / "link", TovrinError::io(ELOOP).detail()},
      {dir_ / "fifo", std::string(kNotRegularText)},
  };
  for (const auto& [path, detail] : cases) {
    SCOPED_TRACE(path);
    auto file = AppendFile::open(path, 0666);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().kind(), ErrorKind::Io);
    EXPECT_EQ(file.error().detail(), detail);
  }
  char byte;
  EXPECT_EQ(::read(reader, &byte, 1), 0);  // no writer left, nothing written
  ::close(reader);
  EXPECT_EQ(read_file(target), "someone's");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), {}), 3);
}

}  // namespace
}  // namespace tovrin::fsutil
