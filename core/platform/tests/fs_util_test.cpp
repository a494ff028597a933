// The one function that opens files for reading: it never blocks on a FIFO
// or device, refuses anything but a regular file, and bounds the size.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "scratch_dir.hpp"
#include "tovrin/fs_util.hpp"

namespace tovrin::fsutil {
namespace {

namespace fs = std::filesystem;

using ReadTest = ScratchDirTest;

// The bound is inclusive: 5000 bytes read under a bound of 5000 and fail with EFBIG under 4999. An
// empty file fits a bound of 0.
TEST_F(ReadTest, RegularFilesReadWholeUpToTheBound) {
  const auto p = put("f", std::string(5000, 'x'));
  EXPECT_EQ(read_bytes(p)->size(), 5000u);
  EXPECT_EQ(read_bytes(p, 5000)->size(), 5000u);
  auto over = read_bytes(p, 4999);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().detail(), TovrinError::io(EFBIG).detail());
  EXPECT_EQ(read_bytes(put("empty", ""), 0)->size(), 0u);
}

// A FIFO and character devices get kNotRegularText, while a directory and a missing path get their
// errno details; all are Io errors. A plain blocking open of a FIFO with no writer would wait.
TEST_F(ReadTest, NonRegularFilesAreRefusedWithoutBlocking) {
  ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  fs::create_directory(dir_ / "d");
  struct Case {
    fs::path path;
    std::string detail;
  } cases[] = {
      {dir_ / "fifo", std::string(kNotRegularText)},
      {"/dev/zero", std::string(kNotRegularText)},
      {"/dev/null", std::string(kNotRegularText)},
      {dir_ / "d", TovrinError::io(EISDIR).detail()},
      {dir_ / "missing", TovrinError::io(ENOENT).detail()},
  };
  for (const auto& c : cases) {
    auto r = read_bytes(c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().kind(), ErrorKind::Io) << c.path;
    EXPECT_EQ(r.error().detail(), c.detail) << c.path;
  }
  // A link to a device is refused for what it leads to.
  fs::create_symlink("/dev/zero", dir_ / "zero");
  // The link is followed, and the check applies to the device it reaches.
  EXPECT_EQ(read_bytes(dir_ / "zero").error().detail(), kNotRegularText);
}

TEST_F(ReadTest, ReadAtIsShortOnlyAtTheEndAndSeesGrowth) {
  const auto p = put("f", "0123456789");
  auto file = open_regular(p);
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_EQ(file->state.size, 10u);
  char buf[8];
  const struct {
    std::size_t len;
    std::uint64_t offset;
    std::string got;
  } cases[] = {{4, 3, "3456"}, {8, 6, "6789"}, {8, 10, ""}, {8, 99, ""}};
  for (const auto& c : cases) {
    auto n = read_at(file->fd.get(), buf, c.len, c.offset);
    ASSERT_TRUE(n) << n.error().message();
    EXPECT_EQ(std::string(buf, *n), c.got) << c.offset;
  }
  // After two bytes are appended, current_size reports 12 while the size recorded at open stays
  // 10, and a read from offset 9 returns the new bytes.
  std::ofstream(p, std::ios::binary | std::ios::app) << "ab";
  EXPECT_EQ(*current_size(file->fd.get()), 12u);
  EXPECT_EQ(std::string(buf, *read_at(file->fd.get(), buf, 8, 9)), "9ab");
  // The descriptor's own offset is left where it was.
  EXPECT_EQ(::read(file->fd.get(), buf, 1), 1);
  EXPECT_EQ(buf[0], '0');
}

TEST_F(ReadTest, TextMustBeUtf8) {
  // An ASCII letter followed by a valid two-byte UTF-8 sequence comes back unchanged. The bytes
  // 0xFF and 0xFE never occur in UTF-8, so that text fails.
  EXPECT_EQ(*read_text(put("ok", "h\xC3\xA9")), "h\xC3\xA9");
  EXPECT_EQ(read_text(put("bad", "\xFF\xFE")).error().detail(), kInvalidUtf8Text);
}

}  // namespace
}  // namespace tovrin::fsutil
