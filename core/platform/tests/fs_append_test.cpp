// Files opened for appending: never through a link, never anything but a
// regular file, never emptied, one append at a time whatever name the file
// is reached by, and never cut where another writer's bytes lie.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "scratch_dir.hpp"
#include "tovrin/fs_append.hpp"
#include "tovrin/fs_lock.hpp"

namespace tovrin::fsutil {
namespace {

namespace fs = std::filesystem;

using AppendFileTest = ScratchDirTest;
using tovrin::testing::read_file;

TEST_F(AppendFileTest, AppendsAfterWhatIsThereAndKnowsTheLength) {
  const fs::path path = put("day", "one\ntwo-unfinis");
  auto file = AppendFile::open(path);
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_EQ(file->state().size, 15u);
  char head[4];
  EXPECT_EQ(*read_at(file->fd(), head, 4, 0), 4u);  // readable through the same descriptor
  EXPECT_EQ(std::string(head, 4), "one\n");
  ASSERT_TRUE(file->cut_to(4, 15));
  ASSERT_TRUE(file->append("two\n"));
  ASSERT_TRUE(file->append("three\n"));
  ASSERT_TRUE(file->close());
  EXPECT_EQ(read_file(path), "one\ntwo\nthree\n");
}

TEST_F(AppendFileTest, OnlyCreateMakesAFileAndOnlyWhereNothingStands) {
  auto absent = AppendFile::open(dir_ / "day");
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().reason(), ErrorReason::NoStatus);
  EXPECT_FALSE(fs::exists(dir_ / "day"));

  const mode_t old = ::umask(027);
  auto made = AppendFile::create(dir_ / "day", 0666);
  ::umask(old);
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_EQ(made->state().size, 0u);
  EXPECT_EQ(fs::status(dir_ / "day").permissions(), fs::perms(0640));

  // Whatever stands there is left alone, a dangling link included.
  fs::create_symlink(dir_ / "nowhere", dir_ / "link");
  for (const char* name : {"day", "link"}) {
    auto again = AppendFile::create(dir_ / name, 0666);
    ASSERT_FALSE(again) << name;
    EXPECT_EQ(again.error().detail(), TovrinError::io(EEXIST).detail());
  }
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
}

// A link is refused by the open itself; a FIFO opens at once and is refused
// only for what it is, also while someone holds a lock on it. None gets a
// byte, and nothing is created.
TEST_F(AppendFileTest, LinksAndSpecialFilesAreRefusedUnwritten) {
  const fs::path target = put("target", "someone's");
  fs::create_symlink(target, dir_ / "link");
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  const int holder = ::open((dir_ / "fifo").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  struct flock whole{};
  whole.l_type = F_WRLCK;
  ASSERT_EQ(::fcntl(holder, F_OFD_SETLK, &whole), 0);
  fs::create_directory(dir_ / "dir");
  const std::pair<fs::path, std::string> cases[] = {
      {dir_ / "link", TovrinError::io(ELOOP).detail()},
      {dir_ / "fifo", std::string(kNotRegularText)},
      {dir_ / "dir", TovrinError::io(EISDIR).detail()},
  };
  for (const auto& [path, detail] : cases) {
    SCOPED_TRACE(path);
    auto file = AppendFile::open(path);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().kind(), ErrorKind::Io);
    EXPECT_EQ(file.error().detail(), detail);
  }
  char byte;
  EXPECT_EQ(::read(holder, &byte, 1), -1);  // empty: nothing written
  EXPECT_EQ(errno, EAGAIN);
  ::close(holder);
  EXPECT_EQ(read_file(target), "someone's");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), {}), 4);
}

// Two names of one file (a hard link) are two appends' files: the second
// waits until the first is closed, and sees what it wrote.
TEST_F(AppendFileTest, AppendsToOneFileTakeTurnsWhateverItsName) {
  const fs::path day = put("day", "one\n");
  fs::create_hard_link(day, dir_ / "other-day");
  auto first = AppendFile::open(day);
  ASSERT_TRUE(first) << first.error().message();
  std::atomic<bool> opened = false;
  std::uint64_t seen = 0;
  std::thread second([&] {
    auto file = AppendFile::open(dir_ / "other-day");
    opened = true;
    ASSERT_TRUE(file) << file.error().message();
    seen = file->state().size;
    ASSERT_TRUE(file->append("three\n"));
    ASSERT_TRUE(file->close());
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(opened);
  ASSERT_TRUE(first->append("two\n"));
  ASSERT_TRUE(first->close());
  second.join();
  EXPECT_EQ(seen, 8u);
  EXPECT_EQ(read_file(day), "one\ntwo\nthree\n");
}

// The lock of a lock file and that of the file appended to are apart: a day
// file that is a link to its own lock file cannot make the append wait on
// itself.
TEST_F(AppendFileTest, AFileLockedAsALockFileStillOpens) {
  const fs::path day = put("day", "");
  fs::create_hard_link(day, dir_ / "day.lock");
  auto lock = FileLock::acquire(dir_ / "day.lock");
  ASSERT_TRUE(lock) << lock.error().message();
  auto file = AppendFile::open(day);
  ASSERT_TRUE(file) << file.error().message();
  ASSERT_TRUE(file->append("x\n"));
  EXPECT_TRUE(file->close());
}

// Whether an open file of its own could take the lock of `path` now: locks
// of open files conflict even within one process.
bool can_lock(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  struct flock whole{};
  whole.l_type = F_WRLCK;
  const bool locked = fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &whole) == 0;
  if (fd >= 0) ::close(fd);
  return locked;
}

// The lock goes when the object ends, however it ends, even while another
// descriptor of its open file lives on (a forked child's copy, here a dup);
// an object moved from releases nothing of the one that took its file.
TEST_F(AppendFileTest, TheLockGoesWithTheObjectHoweverItEnds) {
  enum class End { closed, dropped, moved_away, assigned_over };
  const std::pair<const char*, End> cases[] = {
      {"closed", End::closed},
      {"dropped unclosed", End::dropped},
      {"moved into another that is dropped after it", End::moved_away},
      {"assigned over", End::assigned_over},
  };
  const fs::path day = put("day", "one\n");
  const fs::path other = put("other-day", "");
  for (const auto& [what, end] : cases) {
    SCOPED_TRACE(what);
    auto file = AppendFile::open(day);
    ASSERT_TRUE(file) << file.error().message();
    const int copy = ::dup(file->fd());
    ASSERT_GE(copy, 0);
    EXPECT_FALSE(can_lock(day));
    switch (end) {
      case End::closed: EXPECT_TRUE(file->close()); break;
      case End::dropped: file = std::unexpected(TovrinError::io(0)); break;
      case End::moved_away: {
        AppendFile taker(std::move(*file));
        file = std::unexpected(TovrinError::io(0));
        EXPECT_FALSE(can_lock(day)) << "the object moved from released the lock";
        break;
      }
      case End::assigned_over: {
        auto next = AppendFile::open(other);
        ASSERT_TRUE(next) << next.error().message();
        *file = std::move(*next);
        EXPECT_FALSE(can_lock(other));
        break;
      }
    }
    EXPECT_TRUE(can_lock(day));
    ::close(copy);
  }
}

// What another writer added (one that does not take the file's lock) is
// never cut: not by a planned cut, not by a failed append's take-back.
TEST_F(AppendFileTest, CutsStopWhereAnotherWriterWrote) {
  const fs::path day = put("day", "one\ntwo-unfinis");
  auto file = AppendFile::open(day);
  ASSERT_TRUE(file) << file.error().message();
  tovrin::testing::write_file(day, "one\ntwo-unfinished, now whole\n");
  auto cut = file->cut_to(4, 15);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().detail(), kChangedText);
  EXPECT_EQ(read_file(day), "one\ntwo-unfinished, now whole\n");
}

}  // namespace
}  // namespace tovrin::fsutil
