#include "tovrin/fs_util.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "fs_own.hpp"
#include "tovrin/secret.hpp"
#include "tovrin/utf8.hpp"

namespace tovrin::fsutil {

bool has_status(const std::filesystem::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

namespace {

FileId id_of(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::int64_t ns_of(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Io for a path whose status cannot be read (errno says why).
std::unexpected<TovrinError> no_status() {
  return std::unexpected(TovrinError(ErrorKind::Io, os_error_text(errno), ErrorReason::NoStatus));
}

// Io for a status that is no regular file.
std::unexpected<TovrinError> not_regular(mode_t mode) {
  if (S_ISDIR(mode)) return std::unexpected(TovrinError::io(EISDIR));
  return std::unexpected(TovrinError::io_message(std::string(kNotRegularText)));
}

FileState state_from(const struct stat& st) {
  return {id_of(st), static_cast<std::uint64_t>(st.st_size), ns_of(st.st_mtim), ns_of(st.st_ctim)};
}

}  // namespace

Result<FileState> state_of(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return io_errno();
  return state_from(st);
}

Result<FileState> state_at(const std::filesystem::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return io_errno();
  return state_from(st);
}

Result<RegularFile> open_regular(const std::filesystem::path& path) {
  // The type before the open: opening a device can act on it (a terminal
  // becomes the controlling one, some devices reset), so only a regular file
  // is ever opened, whatever a link leads to.
  struct stat seen;
  if (::stat(path.c_str(), &seen) != 0) return no_status();
  if (!S_ISREG(seen.st_mode)) return not_regular(seen.st_mode);
  // Should something be swapped in after the check: O_NONBLOCK so that a FIFO
  // or device does not make the open wait, O_NOCTTY so that a terminal is not
  // taken, and the checks below to refuse it.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return io_errno();
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return io_errno();
  if (!S_ISREG(st.st_mode)) return not_regular(st.st_mode);
  if (id_of(st) != id_of(seen)) {
    return std::unexpected(TovrinError::io_message(std::string(kReplacedText)));
  }
  // Reads of a regular file do not block anyway; clear the flag (the only one
  // F_SETFL could change here) so nothing later mistakes it for a
  // non-blocking descriptor.
  if (::fcntl(fd.get(), F_SETFL, 0) != 0) return io_errno();
  return RegularFile{std::move(fd), state_from(st)};
}

Result<std::size_t> read_at(int fd, char* buf, std::size_t len, std::uint64_t offset) {
  std::size_t got = 0;
  while (got < len) {
    const ssize_t n = ::pread(fd, buf + got, len - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_errno();
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

Result<std::uint64_t> current_size(int fd) {
  auto state = state_of(fd);
  if (!state) return std::unexpected(std::move(state.error()));
  return state->size;
}

namespace detail {

Result<Fd> open_entry(const std::filesystem::path& path, int flags, mode_t mode) {
  // O_NOFOLLOW refuses a link. A device can stand here only as a node that
  // a privileged user made (a hard link cannot reach the separate file system
  // of /dev), and O_NONBLOCK and O_NOCTTY make opening whatever else stands
  // here harmless before regular_state() refuses it. O_NONBLOCK may stay:
  // reads and writes of a regular file and locks ignore it. No O_TRUNC, ever.
  Fd fd(::open(path.c_str(), O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | flags, mode));
  if (fd.get() >= 0) return fd;
  // Said only of special files: a FIFO without a reader, a socket, a device
  // without its driver.
  if (errno == ENXIO) return not_regular(S_IFIFO);
  if (errno == ENOENT && (flags & O_CREAT) == 0) return no_status();
  return io_errno();
}

Result<FileState> regular_state(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return io_errno();
  if (!S_ISREG(st.st_mode)) return not_regular(st.st_mode);
  return state_from(st);
}

Result<RegularFile> open_own(const std::filesystem::path& path, int flags, mode_t mode) {
  auto fd = open_entry(path, flags, mode);
  if (!fd) return std::unexpected(std::move(fd.error()));
  auto state = regular_state(fd->get());
  if (!state) return std::unexpected(std::move(state.error()));
  return RegularFile{std::move(*fd), *state};
}

}  // namespace detail

namespace {

// What was read is wiped before its memory goes back, on every way out: the
// file may be a secret key's.
std::unexpected<TovrinError> drop(std::string& read, TovrinError error) {
  secret::wipe(read);
  return std::unexpected(std::move(error));
}

}  // namespace

Result<std::string> read_bytes(const std::filesystem::path& path, std::size_t max_size) {
  auto file = open_regular(path);
  if (!file) return std::unexpected(std::move(file.error()));
  const std::uint64_t size = file->state.size;
  if (size > max_size) return std::unexpected(TovrinError::io(EFBIG));
  // Read to the end even if the file grows meanwhile; the size is a hint.
  std::size_t cap = size > 0 ? static_cast<std::size_t>(size) + 1 : 4096;
  if (max_size != kNoSizeLimit) cap = std::min(cap, max_size + 1);
  std::string out(cap, '\0');
  std::size_t len = 0;
  for (;;) {
    if (len == cap) {
      if (len > max_size) return drop(out, TovrinError::io(EFBIG));
      cap = max_size == kNoSizeLimit ? cap * 2 : std::min(cap * 2, max_size + 1);
      // Grown by hand: a string that regrows itself frees the old bytes
      // unwiped.
      std::string grown(cap, '\0');
      std::memcpy(grown.data(), out.data(), len);
      secret::wipe(out);
      out.swap(grown);
    }
    const ssize_t n = ::read(file->fd.get(), out.data() + len, cap - len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return drop(out, TovrinError::io(errno));
    }
    if (n == 0) break;
    len += static_cast<std::size_t>(n);
  }
  if (len > max_size) return drop(out, TovrinError::io(EFBIG));
  out.resize(len);  // keeps the buffer
  return out;
}

Result<std::string> read_text(const std::filesystem::path& path, std::size_t max_size) {
  auto text = read_bytes(path, max_size);
  if (text && !utf8::valid(*text)) {
    return drop(*text, TovrinError::io_message(std::string(kInvalidUtf8Text)));
  }
  return text;
}

Result<void> create_dir_all(const std::filesystem::path& path, mode_t mode) {
  // Almost every call finds the directory there: one status call, rather
  // than a refused mkdir and then that call. Anything else goes the long
  // way, which gives the errors.
  if (struct stat st; ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  if (::mkdir(path.c_str(), mode) == 0) return {};
  if (errno == EEXIST) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    errno = EEXIST;
    return io_errno();
  }
  if (errno != ENOENT) return io_errno();
  const auto parent = path.parent_path();
  if (parent.empty() || parent == path) return io_errno();
  if (auto r = create_dir_all(parent, mode); !r) return r;
  if (::mkdir(path.c_str(), mode) == 0 || errno == EEXIST) return {};
  return io_errno();
}

Result<void> write_all(int fd, std::string_view text, std::size_t* written) {
  std::size_t done = 0;
  if (!written) written = &done;
  *written = 0;
  while (*written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + *written, text.size() - *written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_errno();
    }
    *written += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace tovrin::fsutil
