#include "tovrin/fs_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

namespace tovrin::fsutil {

Result<FileLock> FileLock::acquire(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) return io_errno();
  if (::flock(fd.get(), LOCK_EX) != 0) return io_errno();
  return FileLock(std::move(fd));
}

FileLock::~FileLock() {
  if (fd_.get() >= 0) ::flock(fd_.get(), LOCK_UN);
}

}  // namespace tovrin::fsutil
