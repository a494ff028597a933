#include "tovrin/fs_append.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "fs_own.hpp"

namespace tovrin::fsutil {

namespace {

// Sets the lock of the whole open file `fd` to `type`; 0, or the error
// number.
int lock_whole(int fd, short type, bool wait) {
  struct flock whole{};
  whole.l_type = type;
  whole.l_whence = SEEK_SET;
  return ::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &whole) == 0 ? 0 : errno;
}

bool lock_busy(int err) { return err == EAGAIN || err == EACCES; }

// Kernels and file systems that have no locks of open files say so thus.
bool lock_unsupported(int err) { return err == EINVAL || err == ENOLCK || err == EOPNOTSUPP; }

}  // namespace

AppendFile::LockedFd& AppendFile::LockedFd::operator=(LockedFd&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::move(other.fd_);
  }
  return *this;
}

int AppendFile::LockedFd::lock(bool wait) { return lock_whole(fd_.get(), F_WRLCK, wait); }

int AppendFile::LockedFd::close_now() {
  release();
  return fd_.close_now();
}

void AppendFile::LockedFd::release() const {
  // It fails only where no lock could be taken: nothing is left to release.
  if (fd_.get() >= 0) lock_whole(fd_.get(), F_UNLCK, false);
}

Result<AppendFile> AppendFile::locked(const std::filesystem::path& path, Fd opened) {
  // Released on every way out from here on, a refusal included.
  LockedFd fd(std::move(opened));
  // A free lock is taken at once; the type is checked before any waiting, so
  // that nothing planted there (a FIFO someone holds a lock on) makes the
  // append wait rather than refuse it.
  const int taken = fd.lock(false);
  auto state = detail::regular_state(fd.get());
  if (!state) return std::unexpected(std::move(state.error()));
  if (lock_busy(taken)) {
    if (const int err = fd.lock(true); err != 0 && !lock_unsupported(err)) {
      return std::unexpected(TovrinError::io(err));
    }
    // Another append went first: what it wrote counts.
    state = state_of(fd.get());
    if (!state) return std::unexpected(std::move(state.error()));
  } else if (taken != 0 && !lock_unsupported(taken)) {
    return std::unexpected(TovrinError::io(taken));
  }
  return AppendFile(path, std::move(fd), *state);
}

Result<AppendFile> AppendFile::open(const std::filesystem::path& path) {
  auto fd = detail::open_entry(path, O_RDWR | O_APPEND, 0);
  if (!fd) return std::unexpected(std::move(fd.error()));
  return locked(path, std::move(*fd));
}

Result<AppendFile> AppendFile::create(const std::filesystem::path& path, mode_t mode) {
  auto fd = detail::open_entry(path, O_RDWR | O_APPEND | O_CREAT | O_EXCL, mode);
  if (!fd) return std::unexpected(std::move(fd.error()));
  return locked(path, std::move(*fd));
}

Result<void> AppendFile::cut_to(std::uint64_t length, std::uint64_t seen) {
  auto now = current_size(fd_.get());
  if (!now) return std::unexpected(std::move(now.error()));
  if (*now != seen) return std::unexpected(TovrinError::io_message(std::string(kChangedText)));
  if (::ftruncate(fd_.get(), static_cast<off_t>(length)) != 0) return io_errno();
  size_ = before_ = length;
  return {};
}

Result<void> AppendFile::append(std::string_view text) {
  before_ = size_;
  // A copy, not a syscall: a close() that fails needs these bytes to tell
  // them from another's.
  last_.assign(text);
  auto done = write_all(fd_.get(), text, &written_);
  if (!done) {
    // Earlier write() calls may have put part of the text there, and a line
    // short of nothing but its line feed reads as a record.
    return std::unexpected(take_back(fd_.get(), std::move(done.error())));
  }
  size_ += text.size();
  return {};
}

Result<void> AppendFile::close() {
  if (fd_.close_now() == 0) return {};
  TovrinError failure = TovrinError::io(errno);
  // The lock was released before the close; another append may have come in
  // since, which the checks in take_back() see.
  auto again = open(path_);
  if (!again) return std::unexpected(cut_failed(failure, again.error()));
  if (again->state_.id != state_.id) {
    return std::unexpected(
        cut_failed(failure, TovrinError::io_message(std::string(kReplacedText))));
  }
  return std::unexpected(take_back(again->fd(), std::move(failure)));
}

TovrinError AppendFile::take_back(int fd, TovrinError failure) const {
  if (written_ == 0) return failure;
  auto now = current_size(fd);
  if (!now) return cut_failed(failure, now.error());
  // Anything else past before_ came from a writer that does not take this
  // file's lock: a cut would take its bytes too. Even as many bytes as this
  // append wrote can be another's: where the file system has no locks of
  // open files, an append through another name (a hard link) cuts this one's
  // front part as a killed writer's and may write a line just as long.
  if (*now != before_ + written_ || !holds_own_bytes(fd)) {
    return TovrinError::io_message(failure.detail() + "; the file changed meanwhile, so the " +
                                   std::to_string(written_) +
                                   " bytes this append wrote were left in it");
  }
  if (::ftruncate(fd, static_cast<off_t>(before_)) == 0) return failure;
  return cut_failed(failure, TovrinError::io(errno));
}

bool AppendFile::holds_own_bytes(int fd) const {
  std::string there(written_, '\0');
  auto got = read_at(fd, there.data(), there.size(), before_);
  return got && *got == written_ && std::string_view(last_).substr(0, written_) == there;
}

TovrinError AppendFile::cut_failed(const TovrinError& failure, const TovrinError& cut) const {
  return TovrinError::io_message(failure.detail() + "; cutting the file back to " +
                                 std::to_string(before_) + " bytes also failed: " + cut.detail());
}

}  // namespace tovrin::fsutil
