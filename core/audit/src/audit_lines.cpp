// Day files read line by line in pieces, forwards and backwards. Reading with
// pread into a buffer, not mapping the file: a mapped file that someone
// truncates (an append cutting off an unfinished append, or anyone with write
// access to the log) raises SIGBUS on the next touch of a lost page, which
// would kill the host interpreter; pread just returns less.
#include <algorithm>
#include <cstring>

#include "audit_internal.hpp"
#include "tovrin/json.hpp"
#include "tovrin/utf8.hpp"

namespace tovrin::audit::detail {

namespace {

constexpr std::size_t kChunk = 64 * 1024;
// Rereads of a file that shrinks before a line was handed out.
constexpr int kMaxRestarts = 3;
constexpr std::string_view kShrankText = "file shrank while it was read";

Result<bool> checked(std::string_view line) {
  if (!utf8::valid(line)) {
    return std::unexpected(TovrinError::io_message(std::string(kInvalidUtf8Text)));
  }
  return true;
}

}  // namespace

void ReadBuffer::arrange(std::size_t need, std::size_t from, std::size_t len, std::size_t to) {
  if (need <= capacity_) {
    std::memmove(bytes_.get() + to, bytes_.get() + from, len);
    return;
  }
  const std::size_t capacity = std::max({need, 2 * capacity_, kChunk});
  std::unique_ptr<char[]> grown(new char[capacity]);
  if (len > 0) std::memcpy(grown.get() + to, bytes_.get() + from, len);
  bytes_ = std::move(grown);
  capacity_ = capacity;
}

// ---- forwards --------------------------------------------------------------

Result<ForwardLines> ForwardLines::open(const std::filesystem::path& path) {
  auto file = fsutil::open_regular(path);
  if (!file) return std::unexpected(std::move(file.error()));
  return ForwardLines(std::move(*file));
}

Result<void> ForwardLines::refill() {
  // The unfinished line moves to the front; a line that fills the buffer
  // doubles it.
  const std::size_t len = end_ - begin_;
  const std::size_t need = len < kChunk / 2 ? kChunk : 2 * len;
  buf_.arrange(need, begin_, len, 0);
  scanned_ -= begin_;
  begin_ = 0;
  end_ = len;
  const std::size_t want =
      static_cast<std::size_t>(std::min<std::uint64_t>(buf_.capacity() - end_, size_ - offset_));
  auto n = fsutil::read_at(fd_.get(), buf_.data() + end_, want, offset_);
  if (!n) return std::unexpected(std::move(n.error()));
  if (*n == 0) eof_ = true;
  end_ += *n;
  offset_ += *n;
  return {};
}

Result<bool> ForwardLines::next(std::string_view& line) {
  for (;;) {
    const char* data = buf_.data();
    const void* lf =
        end_ > scanned_ ? std::memchr(data + scanned_, '\n', end_ - scanned_) : nullptr;
    if (lf) {
      const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(lf) - data);
      line = strip_cr(std::string_view(data + begin_, at - begin_));
      begin_ = scanned_ = at + 1;
      ++number_;
      return checked(line);
    }
    scanned_ = end_;
    if (eof_) {
      if (begin_ == end_) return false;
      line = std::string_view(data + begin_, end_ - begin_);
      begin_ = end_;
      if (is_unfinished_append(line)) return false;
      ++number_;
      return checked(line);
    }
    if (auto r = refill(); !r) return std::unexpected(std::move(r.error()));
  }
}

// ---- backwards -------------------------------------------------------------

Result<BackwardLines> BackwardLines::open(const std::filesystem::path& path) {
  auto file = fsutil::open_regular(path);
  if (!file) return std::unexpected(std::move(file.error()));
  return BackwardLines(std::move(*file));
}

BackwardLines::BackwardLines(fsutil::RegularFile file)
    : fd_(std::move(file.fd)), size_(file.size), pos_(file.size) {}

Result<void> BackwardLines::start_over() {
  if (handed_out_ || restarts_ == kMaxRestarts) {
    return std::unexpected(TovrinError::io_message(std::string(kShrankText)));
  }
  ++restarts_;
  auto size = fsutil::current_size(fd_.get());
  if (!size) return std::unexpected(std::move(size.error()));
  size_ = pos_ = *size;
  end_ = no_lf_from_ = 0;
  started_ = terminated_ = done_ = false;
  ends_in_line_feed_ = true;
  unfinished_at_.reset();
  return {};
}

Result<void> BackwardLines::refill() {
  // The earlier bytes go in front of those held; a line longer than what is
  // held doubles the read, so long lines cost linear time.
  const std::size_t want =
      static_cast<std::size_t>(std::min<std::uint64_t>(pos_, std::max(kChunk, end_)));
  buf_.arrange(want + end_, 0, end_, want);
  auto n = fsutil::read_at(fd_.get(), buf_.data(), want, pos_ - want);
  if (!n) return std::unexpected(std::move(n.error()));
  if (*n != want) return start_over();
  pos_ -= want;
  end_ += want;
  no_lf_from_ = want;  // what was held had no line feed
  if (!started_) {
    started_ = true;
    // A final line feed ends the last line; it does not start an empty one.
    terminated_ = ends_in_line_feed_ = buf_.data()[end_ - 1] == '\n';
    if (terminated_) --end_;
    no_lf_from_ = end_;
  }
  return {};
}

Result<bool> BackwardLines::next(std::string_view& line) {
  for (;;) {
    if (done_ || (!started_ && size_ == 0)) return false;
    if (!started_) {
      if (auto r = refill(); !r) return std::unexpected(std::move(r.error()));
      continue;
    }
    const char* data = buf_.data();
    const void* lf = no_lf_from_ > 0 ? ::memrchr(data, '\n', no_lf_from_) : nullptr;
    if (!lf && pos_ > 0) {
      if (auto r = refill(); !r) return std::unexpected(std::move(r.error()));
      continue;
    }
    const std::size_t start =
        lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - data) + 1 : 0;
    std::string_view text(data + start, end_ - start);
    const bool terminated = terminated_;
    terminated_ = true;
    if (lf) {
      end_ = no_lf_from_ = start - 1;
    } else {
      done_ = true;
    }
    if (!terminated && is_unfinished_append(text)) {
      // What is before it ends in a line feed (or is empty), as after a cut.
      unfinished_at_ = pos_ + start;
      ends_in_line_feed_ = true;
      continue;
    }
    line = terminated ? strip_cr(text) : text;
    handed_out_ = true;
    return checked(line);
  }
}

}  // namespace tovrin::audit::detail
