#include "tovrin/fs_append.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "fs_own.hpp"

namespace tovrin::fsutil {

Result<AppendFile> AppendFile::open(const std::filesystem::path& path, mode_t mode) {
  auto file = detail::open_own(path, O_APPEND | O_CREAT, mode);
  if (!file) return std::unexpected(std::move(file.error()));
  return AppendFile(path, std::move(*file));
}

Result<void> AppendFile::cut_to(std::uint64_t length) {
  if (::ftruncate(fd_.get(), static_cast<off_t>(length)) != 0) return io_errno();
  size_ = before_ = length;
  return {};
}

Result<void> AppendFile::append(std::string_view text) {
  before_ = size_;
  if (auto written = write_all(fd_.get(), text); !written) {
    // Earlier write() calls may have put part of the text there, and a line
    // short of nothing but its line feed reads as a record.
    return std::unexpected(cut_back(fd_.get(), std::move(written.error())));
  }
  size_ += text.size();
  return {};
}

Result<void> AppendFile::close() {
  if (fd_.close_now() == 0) return {};
  TovrinError failure = TovrinError::io(errno);
  // O_APPEND is not wanted for a cut, and O_CREAT would make a file that is
  // gone come back.
  auto again = detail::open_own(path_, 0, 0);
  if (!again) return std::unexpected(cut_failed(failure, again.error()));
  if (again->id != id_) {
    return std::unexpected(
        cut_failed(failure, TovrinError::io_message(std::string(kReplacedText))));
  }
  return std::unexpected(cut_back(again->fd.get(), std::move(failure)));
}

TovrinError AppendFile::cut_back(int fd, TovrinError failure) const {
  if (::ftruncate(fd, static_cast<off_t>(before_)) == 0) return failure;
  return cut_failed(failure, TovrinError::io(errno));
}

TovrinError AppendFile::cut_failed(const TovrinError& failure, const TovrinError& cut) const {
  return TovrinError::io_message(failure.detail() + "; cutting the file back to " +
                                 std::to_string(before_) + " bytes also failed: " + cut.detail());
}

}  // namespace tovrin::fsutil
