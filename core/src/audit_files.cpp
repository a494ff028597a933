// POSIX access to day files: whole reads and backward reads of the last line. std::filesystem is avoided where it would hide errno.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "audit_internal.hpp"
#include "fs_util.hpp"
#include "tovrin/json.hpp"

namespace tovrin::audit::detail {

namespace {

using fsutil::Fd;
using fsutil::io_errno;

// Reads exactly `len` bytes at `offset` unless the file ends first; returns
// the count read or -1 with errno set.
ssize_t pread_full(int fd, char* buf, std::size_t len, off_t offset) {
  std::size_t got = 0;
  while (got < len) {
    const ssize_t n = ::pread(fd, buf + got, len - got, offset + static_cast<off_t>(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

constexpr std::size_t kFirstBlock = 16 * 1024;

}  // namespace

namespace {

// Length of the text without an unfinished append at its end.
std::size_t finished_length(std::string_view text) {
  const std::size_t lf = text.rfind('\n');
  const std::size_t start = lf == std::string_view::npos ? 0 : lf + 1;
  return start < text.size() && is_unfinished_append(text.substr(start)) ? start : text.size();
}

// The slow path for a file that shrank while it was read backwards (a log
// never does): take the file as it now is.
Result<LastLine> last_line_of_whole(const std::filesystem::path& path) {
  auto text = fsutil::read_bytes(path);
  if (!text) return std::unexpected(std::move(text.error()));
  LastLine out;
  if (const std::size_t n = finished_length(*text); n < text->size()) {
    out.unfinished_at = n;
    text->resize(n);
  }
  if (!json::valid_utf8(*text)) return std::unexpected(TovrinError::io_message(std::string(kInvalidUtf8Text)));
  out.ends_in_line_feed = text->empty() || text->back() == '\n';
  ReverseLines lines(*text);
  std::string_view line;
  while (lines.next(line)) {
    if (!is_blank(line)) {
      out.line.emplace(line);
      break;
    }
  }
  return out;
}

}  // namespace

std::string display_name(const std::filesystem::path& path) {
  return utf8_lossy(path.filename().native());
}

Result<std::string> read_day_file(const std::filesystem::path& path) {
  auto text = fsutil::read_bytes(path);
  if (!text) return std::unexpected(std::move(text.error()));
  text->resize(finished_length(*text));
  if (!json::valid_utf8(*text)) return std::unexpected(TovrinError::io_message(std::string(kInvalidUtf8Text)));
  return text;
}

Result<LastLine> read_last_line(const std::filesystem::path& path) {
  auto file = fsutil::open_regular(path);
  if (!file) return std::unexpected(std::move(file.error()));
  const Fd& fd = file->fd;

  // buf holds the file's bytes [pos, pos + buf.size()); the lines after them
  // were blank and are dropped. `terminated`: the bytes in buf end just
  // before a line feed.
  off_t pos = static_cast<off_t>(file->size);
  std::string buf;
  bool terminated = false;
  LastLine out;
  for (;;) {
    const std::size_t lf = buf.empty() ? std::string::npos : buf.rfind('\n');
    if (lf == std::string::npos && pos > 0) {
      // The line may start earlier: prepend another block, doubling so long
      // lines or long blank runs cost linear time.
      const std::size_t want = std::min<std::size_t>(static_cast<std::size_t>(pos),
                                                     std::max(kFirstBlock, buf.size()));
      // (No resize_and_overwrite: libstdc++ 12 gets its size wrong.)
      std::string grown(want + buf.size(), '\0');
      std::memcpy(grown.data() + want, buf.data(), buf.size());
      const ssize_t n = pread_full(fd.get(), grown.data(), want, pos - static_cast<off_t>(want));
      if (n < 0) return io_errno();
      if (static_cast<std::size_t>(n) != want) return last_line_of_whole(path);
      if (pos == static_cast<off_t>(file->size)) out.ends_in_line_feed = grown.back() == '\n';
      pos -= static_cast<off_t>(want);
      buf = std::move(grown);
      continue;
    }
    const std::size_t start = lf == std::string::npos ? 0 : lf + 1;
    std::string_view line(buf.data() + start, buf.size() - start);
    if (terminated) line = strip_cr(line);
    if (!terminated && !line.empty() && is_unfinished_append(line)) {
      // The text before it ends in a line feed (or is empty), as after a cut.
      out.unfinished_at = static_cast<std::uint64_t>(pos) + start;
      out.ends_in_line_feed = true;
      line = {};
    }
    if (!is_blank(line)) {
      if (!json::valid_utf8(line)) {
        return std::unexpected(TovrinError::io_message(std::string(kInvalidUtf8Text)));
      }
      out.line.emplace(line);
      return out;
    }
    if (lf == std::string::npos) return out;
    buf.resize(lf);
    terminated = true;
  }
}

ReverseLines::ReverseLines(std::string_view text) : text_(text), end_(text.size()) {
  // A final line feed ends the last line; it does not start an empty one.
  if (!text_.empty() && text_.back() == '\n') --end_;
  done_ = text_.empty();
}

bool ReverseLines::next(std::string_view& line) {
  if (done_) return false;
  const void* lf = end_ == 0 ? nullptr : ::memrchr(text_.data(), '\n', end_);
  const std::size_t start = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - text_.data()) + 1 : 0;
  line = text_.substr(start, end_ - start);
  if (start + line.size() < text_.size()) line = strip_cr(line);
  if (lf) {
    end_ = start - 1;
  } else {
    done_ = true;
  }
  return true;
}

bool ForwardLines::next(std::string_view& line) {
  if (pos_ >= text_.size()) return false;
  const void* lf = std::memchr(text_.data() + pos_, '\n', text_.size() - pos_);
  const std::size_t end = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - text_.data()) : text_.size();
  line = text_.substr(pos_, end - pos_);
  if (lf) line = strip_cr(line);
  pos_ = end + 1;
  ++number_;
  return true;
}

}  // namespace tovrin::audit::detail
