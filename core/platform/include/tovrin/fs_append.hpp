// Appending to a file so that an append that fails leaves nothing of itself
// behind.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "tovrin/fs_util.hpp"

namespace tovrin::fsutil {

// A regular file open for appending. Its cut-backs assume that nobody else
// appends meanwhile: hold a lock that excludes the file's other writers from
// open() to close(), or a cut-back takes their text with it.
class AppendFile {
 public:
  // Opens the regular file at `path` for appending, created with `mode`
  // through the umask when missing. Refuses what FileLock::acquire refuses,
  // with the same errors: never through a link, never blocking.
  static Result<AppendFile> open(const std::filesystem::path& path, mode_t mode);

  AppendFile(AppendFile&&) = default;
  AppendFile& operator=(AppendFile&&) = delete;

  // Its length: when opened, then as cut_to() and append() leave it.
  std::uint64_t size() const { return size_; }

  // Cuts the file to its first `length` bytes.
  Result<void> cut_to(std::uint64_t length);

  // Writes all of `text` at the end. A write that fails, also one that wrote
  // part of the text first (a full disk), cuts the file back to its length
  // before and reports the write's error; when that cut fails as well, the
  // error says so after the write's.
  Result<void> append(std::string_view text);

  // Closes the file and reports what close() says, once the appends are done:
  // some file systems report a failed write only there. Then the last append
  // is cut off as append() would have done, through the file opened again by
  // its path (never through a link, and only while it is still this file).
  Result<void> close();

 private:
  AppendFile(std::filesystem::path path, RegularFile file)
      : path_(std::move(path)),
        fd_(std::move(file.fd)),
        id_(file.id),
        size_(file.size),
        before_(file.size) {}
  // `failure`, after cutting the file open as `fd` back to before_.
  TovrinError cut_back(int fd, TovrinError failure) const;
  TovrinError cut_failed(const TovrinError& failure, const TovrinError& cut) const;

  std::filesystem::path path_;
  Fd fd_;
  FileId id_;
  std::uint64_t size_;
  std::uint64_t before_;  // the length before the last append
};

}  // namespace tovrin::fsutil
