// Listing a directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "scratch_dir.hpp"
#include "tovrin/fs_dir.hpp"

namespace tovrin::fsutil {
namespace {

namespace fs = std::filesystem;

using DirTest = ScratchDirTest;

// The listing is checked empty first, then against one entry of each kind: a file, a dot-prefixed
// name, a directory and a symlink to nothing. Names are sorted before comparing, so no listing
// order is relied on.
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
  // A missing path gives ENOENT and a regular file gives ENOTDIR; each error's detail must equal
  // the one TovrinError::io builds for that errno.
  const std::pair<fs::path, int> cases[] = {{dir_ / "missing", ENOENT}, {dir_ / "file", ENOTDIR}};
  for (const auto& [path, errnum] : cases) {
    SCOPED_TRACE(path);
    auto names = list_dir(path);
    ASSERT_FALSE(names);
    EXPECT_EQ(names.error().detail(), TovrinError::io(errnum).detail());
  }
}

}  // namespace
}  // namespace tovrin::fsutil
