// POSIX file helpers that keep errno: every failure is an Io error carrying
// the operating system's error number.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

#include <filesystem>
#include <string>
#include <string_view>

#include "tovrin/error.hpp"

namespace tovrin::fsutil {

// Owns a file descriptor and closes it on scope exit.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports the error, which for written files may be the
  // first sign of lost data.
  int close_now() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

// Io carrying the current errno.
inline std::unexpected<TovrinError> io_errno() { return std::unexpected(TovrinError::io(errno)); }

// Writes all of `text` to `fd`, retrying short and interrupted writes.
Result<void> write_all(int fd, std::string_view text);

// Whether the status of `path` can be read (symbolic links followed).
bool has_status(const std::filesystem::path& path);

// The whole file as it is, any bytes.
Result<std::string> read_bytes(const std::filesystem::path& path);

// The whole file as UTF-8 text; content that is not UTF-8 is an Io error
// without error number.
Result<std::string> read_text(const std::filesystem::path& path);

// Creates `path` and its missing parents with `mode` (before the umask); an
// existing directory is fine.
Result<void> create_dir_all(const std::filesystem::path& path, mode_t mode);

// Creates or truncates `path`, forces its permission bits to `mode` before
// any content is written when `exact_mode` is set (else `mode` goes through
// the umask), writes `text` and syncs it to disk. A symbolic link at `path`
// is refused when `exact_mode` is set, so a secret cannot be redirected.
Result<void> write_synced(const std::filesystem::path& path, std::string_view text, mode_t mode,
                          bool exact_mode);

// Syncs a directory, making renames and creations in it durable.
Result<void> sync_dir(const std::filesystem::path& path);

}  // namespace tovrin::fsutil
