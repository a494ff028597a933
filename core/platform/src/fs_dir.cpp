/*
 * Directory helpers: listing a directory's entry names without "." and "..", opening a directory
 * as an O_PATH descriptor, and flushing a directory given as a descriptor. Each failure becomes an
 * Io error from errno.
 */
#include "tovrin/fs_dir.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace tovrin::fsutil {

Result<std::vector<std::string>> list_dir(const std::filesystem::path& path) {
  struct Closer {
    DIR* d;
    ~Closer() {
      if (d) ::closedir(d);
    }
  } dir{::opendir(path.c_str())};
  if (!dir.d) return io_errno();
  std::vector<std::string> names;
  for (;;) {
    // readdir says nothing but null at the end and on failure alike.
    errno = 0;
    const dirent* entry = ::readdir(dir.d);
    if (!entry) {
      if (errno != 0) return io_errno();
      return names;
    }
    const std::string_view name(entry->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
  }
}

Result<Fd> open_dir(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return io_errno();
  return fd;
}

Result<void> sync_dir(int dir) {
  Fd f(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A directory that cannot be opened for reading (EACCES), or whose fsync gives EINVAL, counts as
  // synced rather than failed.
  if (f.get() < 0) return errno == EACCES ? Result<void>{} : io_errno();
  if (::fsync(f.get()) != 0 && errno != EINVAL) return io_errno();
  return {};
}

}  // namespace tovrin::fsutil
