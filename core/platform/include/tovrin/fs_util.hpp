// POSIX file helpers that keep errno: every failure is an Io error carrying
// the operating system's error number.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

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
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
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

// Writes all of `text` to `fd`, retrying short and interrupted writes. When
// given, `written` is set to how much of it was written, also on failure.
Result<void> write_all(int fd, std::string_view text, std::size_t* written = nullptr);

// Whether the status of `path` can be read (symbolic links followed).
bool has_status(const std::filesystem::path& path);

// Which file a status is of: its device and inode.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileId&) const = default;
};

// What a file was like at one moment: which file, its length, and when its
// content and its status last changed. Two states of one file that compare
// equal saw no write or cut in between, on file systems whose timestamps tell
// every change apart (those of current kernels do, once the first state was
// read); on others a change within one clock tick that keeps the length can
// pass unseen.
struct FileState {
  FileId id;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const FileState&) const = default;
};

// The state of the file open as `fd`.
Result<FileState> state_of(int fd);
// The state of what `path` names now (symbolic links followed).
Result<FileState> state_at(const std::filesystem::path& path);

// An open regular file and its state when it was opened.
struct RegularFile {
  Fd fd;
  FileState state;
};

// Io text for a path that names something other than a regular file or a
// directory (a FIFO, a device, a socket).
inline constexpr std::string_view kNotRegularText = "not a regular file";

// Io text for a file that another took the place of while it was being
// opened or used.
inline constexpr std::string_view kReplacedText = "file was replaced while in use";

// Io text for a file whose length another writer changed while it was held,
// so that a cut planned from what was read would take that writer's bytes.
inline constexpr std::string_view kChangedText = "file changed while in use";

// The one way the system opens a file to read it. A path whose status cannot
// be read fails with ErrorReason::NoStatus. Symbolic links are
// followed, but only to a regular file: anything else is refused before it is
// opened, a directory as Io EISDIR (the error reading it would give), a FIFO,
// device or socket as Io "not a regular file". Never blocks and never takes a
// terminal as the controlling one, even when something else is swapped in
// between the check and the open; that is refused too.
Result<RegularFile> open_regular(const std::filesystem::path& path);

// Up to `len` bytes of `fd` at `offset`, fewer only at the end of the file.
// The file offset is left alone.
Result<std::size_t> read_at(int fd, char* buf, std::size_t len, std::uint64_t offset);

// The current length of the file open as `fd`.
Result<std::uint64_t> current_size(int fd);

// No bound: the whole file, however large.
inline constexpr std::size_t kNoSizeLimit = static_cast<std::size_t>(-1);

// The whole regular file, any bytes; more than `max_size` bytes (also when it
// grows past that while being read) is Io EFBIG. Bytes read into memory it
// gives up, on failure or while growing, are wiped first: the file may hold a
// secret key.
Result<std::string> read_bytes(const std::filesystem::path& path,
                               std::size_t max_size = kNoSizeLimit);

// read_bytes, then the content must be UTF-8 text; content that is not is an
// Io error without error number (and wiped, as above).
Result<std::string> read_text(const std::filesystem::path& path,
                              std::size_t max_size = kNoSizeLimit);

// Creates `path` and its missing parents with `mode` (before the umask); an
// existing directory is fine.
Result<void> create_dir_all(const std::filesystem::path& path, mode_t mode);

}  // namespace tovrin::fsutil
