#include "tovrin/fs_stage.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>

#include "tovrin/hex.hpp"

namespace tovrin::fsutil {

namespace {

std::string proc_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

bool same_inode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `name` in `dir` is the file open as `fd` (a link there is not).
bool same_file(int dir, const std::string& name, int fd) {
  struct stat at, open;
  return ::fstatat(dir, name.c_str(), &at, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &open) == 0 &&
         same_inode(at, open);
}

// An O_TMPFILE file in `dir`, or nothing when the file system has none or
// /proc is missing (without it the file could never be given a name).
Result<std::optional<Fd>> create_unnamed(int dir, mode_t mode) {
  Fd fd(::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
  if (fd.get() < 0) {
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return std::optional<Fd>();
    return io_errno();
  }
  struct stat open, linked;
  if (::fstat(fd.get(), &open) != 0 || ::stat(proc_path(fd.get()).c_str(), &linked) != 0 ||
      !same_inode(open, linked)) {
    return std::optional<Fd>();
  }
  return std::optional<Fd>(std::move(fd));
}

// A fresh random name, created exclusively: whatever already stands there,
// link or FIFO or a stranger's file, is never opened.
Result<StagedFile> create_named(int dir, mode_t mode) {
  std::array<std::uint8_t, 8> suffix;
  // The name only has to be new, not secret; O_EXCL guards the rest. Short
  // reads cannot happen for 8 bytes from an initialised random source.
  if (::getrandom(suffix.data(), suffix.size(), 0) != static_cast<ssize_t>(suffix.size())) {
    return io_errno();
  }
  std::string name = ".tmp." + hex::encode(suffix);
  Fd fd(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (fd.get() < 0) return io_errno();
  return StagedFile(dir, std::move(fd), std::move(name));
}

}  // namespace

bool has_status_at(int dir, std::string_view name) {
  struct stat st;
  return ::fstatat(dir, std::string(name).c_str(), &st, 0) == 0;
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : dir_(other.dir_),
      fd_(std::move(other.fd_)),
      temp_name_(std::exchange(other.temp_name_, {})) {}

StagedFile::~StagedFile() {
  if (named()) unlink_if_same(dir_, temp_name_, fd_.get());
}

Result<bool> StagedFile::publish(std::string_view final_name) const {
  const std::string target(final_name);
  // Through the descriptor: the file linked is the one written, whatever
  // happened to its temporary name meanwhile.
  int rc =
      ::linkat(AT_FDCWD, proc_path(fd_.get()).c_str(), dir_, target.c_str(), AT_SYMLINK_FOLLOW);
  const bool by_name = rc != 0 && errno == ENOENT && named();
  // No /proc: link by name, then make sure it was this file that got linked.
  if (by_name) rc = ::linkat(dir_, temp_name_.c_str(), dir_, target.c_str(), 0);
  if (rc != 0) {
    if (errno == EEXIST) return false;
    return io_errno();
  }
  if (by_name && !same_file(dir_, target, fd_.get())) {
    ::unlinkat(dir_, target.c_str(), 0);
    return std::unexpected(TovrinError::io(ENOENT));
  }
  return true;
}

Result<StagedFile> stage(int dir, std::string_view text, mode_t mode, bool exact_mode,
                         Staging how) {
  std::optional<StagedFile> staged;
  if (how == Staging::Unnamed) {
    auto unnamed = create_unnamed(dir, mode);
    if (!unnamed) return std::unexpected(std::move(unnamed.error()));
    if (*unnamed) staged.emplace(dir, std::move(**unnamed), std::string());
  }
  if (!staged) {
    auto named = create_named(dir, mode);
    if (!named) return std::unexpected(std::move(named.error()));
    staged.emplace(std::move(*named));
  }
  // Created with `mode` through the umask, so never more open than `mode`
  // even before this.
  if (exact_mode && ::fchmod(staged->fd(), mode) != 0) return io_errno();
  if (auto w = write_all(staged->fd(), text); !w) return std::unexpected(std::move(w.error()));
  if (::fsync(staged->fd()) != 0) return io_errno();
  return std::move(*staged);
}

void unlink_if_same(int dir, std::string_view name, int fd) {
  const std::string entry(name);
  if (same_file(dir, entry, fd)) ::unlinkat(dir, entry.c_str(), 0);
}

}  // namespace tovrin::fsutil
