#include "tovrin/fs_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include "fs_own.hpp"

namespace tovrin::fsutil {

Result<FileLock> FileLock::acquire(const std::filesystem::path& path) {
  // Never truncated: a lock needs no emptiness and nothing writes to it, while
  // emptying whatever regular file stands here (a hard link to someone's
  // file, say) would destroy it.
  auto file = detail::open_own(path, O_WRONLY | O_CREAT, 0666);
  if (!file) return std::unexpected(std::move(file.error()));
  if (::flock(file->fd.get(), LOCK_EX) != 0) return io_errno();
  return FileLock(std::move(file->fd));
}

FileLock::~FileLock() {
  if (fd_.get() >= 0) ::flock(fd_.get(), LOCK_UN);
}

}  // namespace tovrin::fsutil
