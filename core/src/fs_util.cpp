/*
 * Wraps POSIX calls for checking, reading, creating and durably writing files, turning each
 * failure into an Io error built from errno by io_error right after the failing call. The local Fd
 * closes each opened descriptor on every return path, while write_synced closes explicitly so that
 * a failed close of written data is reported. Reads and writes interrupted by a signal (EINTR) are
 * retried.
 */
#include "fs_util.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "tovrin/json.hpp"

namespace tovrin::fsutil {

namespace {

// Closes on scope exit; close errors of read-only descriptors carry no news.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  // Closes now and reports the error, which for written files may be the
  // first sign of lost data.
  int close_now() {
    const int rc = ::close(fd);
    fd = -1;
    return rc;
  }
};

std::unexpected<TovrinError> io_error() { return std::unexpected(TovrinError::io(errno)); }

}  // namespace

bool has_status(const std::filesystem::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

Result<std::string> read_text(const std::filesystem::path& path) {
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return io_error();
  std::string text;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_error();
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  // Checked only after the whole file is in, since one multi-byte character can be split across
  // two 8192-byte reads.
  if (!json::valid_utf8(text)) {
    return std::unexpected(TovrinError::io_message(std::string(kInvalidUtf8Text)));
  }
  return text;
}

Result<void> create_dir_all(const std::filesystem::path& path, mode_t mode) {
  if (::mkdir(path.c_str(), mode) == 0) return {};
  if (errno == EEXIST) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    // stat may have changed errno, so EEXIST is set again: a non-directory at the path is reported
    // as EEXIST.
    errno = EEXIST;
    return io_error();
  }
  if (errno != ENOENT) return io_error();
  const auto parent = path.parent_path();
  // A path with no parent left to create, such as "a" (empty parent) or "/" (its own parent),
  // reports the ENOENT from mkdir.
  if (parent.empty() || parent == path) return io_error();
  if (auto r = create_dir_all(parent, mode); !r) return r;
  // EEXIST here means the directory appeared between the two mkdir calls and is accepted.
  if (::mkdir(path.c_str(), mode) == 0 || errno == EEXIST) return {};
  return io_error();
}

Result<void> write_synced(const std::filesystem::path& path, std::string_view text, mode_t mode,
                          bool exact_mode) {
  int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
  if (exact_mode) flags |= O_NOFOLLOW;
  Fd f{::open(path.c_str(), flags, mode)};
  if (f.fd < 0) return io_error();
  // fchmod sets the bits regardless of the umask and of an existing file's old mode, before any
  // byte is written.
  if (exact_mode && ::fchmod(f.fd, mode) != 0) return io_error();
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(f.fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_error();
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(f.fd) != 0) return io_error();
  if (f.close_now() != 0) return io_error();
  return {};
}

Result<void> sync_dir(const std::filesystem::path& path) {
  Fd f{::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (f.fd < 0) return io_error();
  // Some file systems cannot sync directories at all (EINVAL); there is
  // nothing more to be had from them.
  if (::fsync(f.fd) != 0 && errno != EINVAL) return io_error();
  return {};
}

}  // namespace tovrin::fsutil
