// Appending to a file so that an append that fails leaves nothing of itself
// behind, and no cut ever takes what someone else put there.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "tovrin/fs_util.hpp"

namespace tovrin::fsutil {

// A regular file open for reading and appending, under an exclusive lock of
// its own: every AppendFile of one file waits for the others, whatever names
// they reached it by (hard links), from open() to close(). The lock is one
// of the open file (not flock's), so a flock lock file held around it never
// conflicts with it. Where the file system has no such locks it goes
// without; the cuts below still check the file first. The lock is released
// by close() and by the object's end, whichever comes first, so that it
// never outlasts the append in a child forked meanwhile.
//
// Cuts take only what this object's own append or read accounts for: each
// one first checks that the file's length is still the one that the append
// or read left it at, and a failed append's take-back that the bytes it
// would cut are the very bytes that append wrote.
class AppendFile {
 public:
  // Opens the existing regular file at `path` and waits for its lock. When
  // nothing is there: Io with ErrorReason::NoStatus, and nothing is created.
  // Refuses what FileLock::acquire refuses, with the same errors, before
  // waiting for anything: never through a link, never blocking on a FIFO.
  static Result<AppendFile> open(const std::filesystem::path& path);

  // Creates the file at `path`, with `mode` through the umask, and locks it.
  // Anything already there, a link included, is Io EEXIST.
  static Result<AppendFile> create(const std::filesystem::path& path, mode_t mode);

  AppendFile(AppendFile&&) = default;
  AppendFile& operator=(AppendFile&&) = default;

  // For reading the file at offsets (read_at): the very file that append()
  // writes to.
  int fd() const { return fd_.get(); }

  // The file as it was once the lock was taken.
  const FileState& state() const { return state_; }

  // Cuts the file to its first `length` bytes if its length is still `seen`
  // (what a read through fd() saw); otherwise cuts nothing and fails with Io
  // "file changed while in use".
  Result<void> cut_to(std::uint64_t length, std::uint64_t seen);

  // Writes all of `text` at the end. A write that fails, also one that wrote
  // part of the text first (a full disk), cuts what it wrote back off and
  // reports the write's error, but only when nothing but that text lies past
  // the file's length before the append, byte for byte: otherwise what it
  // wrote stays, and the error says so. When the cut fails, the error says
  // so after the write's.
  Result<void> append(std::string_view text);

  // Closes the file and reports what close() says, once the appends are done:
  // some file systems report a failed write only there. Then the last append
  // is cut off as append() would have done, through the file opened again by
  // its path (never through a link, only while it is still this file, and
  // under its lock again).
  Result<void> close();

 private:
  // The descriptor and the lock of its open file, which is released before
  // the descriptor closes, however it ends. Closing alone would not release
  // it: a child forked meanwhile shares the open file, and with it the lock,
  // until the child's copy closes too.
  class LockedFd {
   public:
    explicit LockedFd(Fd fd) : fd_(std::move(fd)) {}
    LockedFd(LockedFd&&) = default;
    LockedFd& operator=(LockedFd&& other) noexcept;
    ~LockedFd() { release(); }
    int get() const { return fd_.get(); }
    // Takes the lock of the whole open file, waiting for it if `wait`; 0, or
    // the error number.
    int lock(bool wait);
    // Releases the lock, then closes and reports what close() says.
    int close_now();

   private:
    // Nothing once moved from or closed: the descriptor is -1 then, never a
    // number that may be someone else's by now.
    void release() const;
    Fd fd_;
  };

  AppendFile(std::filesystem::path path, LockedFd fd, FileState state)
      : path_(std::move(path)),
        fd_(std::move(fd)),
        state_(state),
        size_(state.size),
        before_(state.size) {}
  static Result<AppendFile> locked(const std::filesystem::path& path, Fd fd);
  // `failure`, after cutting the `written_` bytes of the last append back off
  // the file open as `fd`, if they are all that lies past before_.
  TovrinError take_back(int fd, TovrinError failure) const;
  // Whether the bytes at before_ of the file open as `fd` are the `written_`
  // bytes of the last append, read back.
  bool holds_own_bytes(int fd) const;
  TovrinError cut_failed(const TovrinError& failure, const TovrinError& cut) const;

  std::filesystem::path path_;
  LockedFd fd_;
  FileState state_;
  std::uint64_t size_;       // its length as cut_to() and append() leave it
  std::uint64_t before_;     // its length before the last append
  std::size_t written_ = 0;  // what the last append wrote
  std::string last_;         // the text given to the last append
};

}  // namespace tovrin::fsutil
