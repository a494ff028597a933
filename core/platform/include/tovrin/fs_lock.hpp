// Exclusive locks between processes, on lock files (flock).
#pragma once

#include <filesystem>

#include "tovrin/fs_util.hpp"

namespace tovrin::fsutil {

// Holds the exclusive lock on a lock file until dropped.
class FileLock {
 public:
  // Opens the regular file at `path` (created with mode 0666 through the
  // umask, never emptied) and waits for its exclusive lock. Whatever else
  // stands there is refused without waiting or writing anywhere: a symbolic
  // link as Io ELOOP, a directory as Io EISDIR, a FIFO, device or socket as
  // Io "not a regular file".
  static Result<FileLock> acquire(const std::filesystem::path& path);

  FileLock(FileLock&&) = default;
  FileLock& operator=(FileLock&&) = delete;
  // Unlocks, ignoring failure (closing releases the lock as well), and
  // closes.
  ~FileLock();

 private:
  explicit FileLock(Fd fd) : fd_(std::move(fd)) {}
  Fd fd_;
};

}  // namespace tovrin::fsutil
