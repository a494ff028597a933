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
constexpr std::string_view kShrankText = "file shrank while it was read";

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

// ---- the file --------------------------------------------------------------

Result<DayFile> DayFile::open(const std::filesystem::path& path) {
  auto file = fsutil::open_regular(path);
  if (!file) return std::unexpected(std::move(file.error()));
  return DayFile(std::move(*file), path);
}

void DayFile::note_damage() {
  if (damage_at_) return;
  damage_at_ = seen_at_;
  damage_.assign(seen_);
  if (seen_terminated_) damage_ += '\n';
  damage_ends_file_ = !seen_terminated_;
}

Result<bool> DayFile::checked(std::string_view line) {
  if (utf8::valid(line)) return true;
  note_damage();
  return std::unexpected(TovrinError::io_message(std::string(kInvalidUtf8Text)));
}

bool DayFile::changed() const {
  auto now = path_.empty() ? fsutil::state_of(fd_) : fsutil::state_at(path_);
  if (!now || *now != state_) return true;
  if (!damage_at_) return false;
  // Where timestamps are too coarse to tell a cut and an append in one tick
  // apart, the damaged line itself tells: read again in one piece, with the
  // line feed before it and, for a last line, the end after it.
  const std::uint64_t from = *damage_at_ > 0 ? *damage_at_ - 1 : 0;
  const std::size_t before = static_cast<std::size_t>(*damage_at_ - from);
  std::string there(before + damage_.size() + (damage_ends_file_ ? 1 : 0), '\0');
  auto n = fsutil::read_at(fd_, there.data(), there.size(), from);
  if (!n || *n != before + damage_.size()) return true;
  if (before > 0 && there[0] != '\n') return true;
  return std::string_view(there).substr(before, damage_.size()) != damage_;
}

// ---- forwards --------------------------------------------------------------

Result<ForwardLines> ForwardLines::open(const std::filesystem::path& path) {
  auto file = DayFile::open(path);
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
  const std::size_t want = static_cast<std::size_t>(
      std::min<std::uint64_t>(buf_.capacity() - end_, file_.size() - offset_));
  auto n = fsutil::read_at(file_.fd(), buf_.data() + end_, want, offset_);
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
    if (lf || eof_) {
      if (!lf && begin_ == end_) return false;
      const std::size_t stop =
          lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - data) : end_;
      const std::string_view raw(data + begin_, stop - begin_);
      file_.saw(offset_ - (end_ - begin_), raw, lf != nullptr);
      begin_ = scanned_ = lf ? stop + 1 : end_;
      if (!lf && is_unfinished_append(raw)) return false;
      line = lf ? strip_cr(raw) : raw;
      ++number_;
      return file_.checked(line);
    }
    scanned_ = end_;
    if (auto r = refill(); !r) return std::unexpected(std::move(r.error()));
  }
}

// ---- backwards -------------------------------------------------------------

Result<BackwardLines> BackwardLines::open(const std::filesystem::path& path) {
  auto file = DayFile::open(path);
  if (!file) return std::unexpected(std::move(file.error()));
  return BackwardLines(std::move(*file));
}

BackwardLines::BackwardLines(DayFile file)
    : file_(std::move(file)), size_(file_.size()), pos_(size_) {}

Result<void> BackwardLines::refill() {
  // The earlier bytes go in front of those held; a line longer than what is
  // held doubles the read, so long lines cost linear time.
  const std::size_t want =
      static_cast<std::size_t>(std::min<std::uint64_t>(pos_, std::max(kChunk, end_)));
  buf_.arrange(want + end_, 0, end_, want);
  auto n = fsutil::read_at(file_.fd(), buf_.data(), want, pos_ - want);
  if (!n) return std::unexpected(std::move(n.error()));
  if (*n != want) return std::unexpected(TovrinError::io_message(std::string(kShrankText)));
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
    const std::uint64_t at = pos_ + start;
    const std::string_view raw(data + start, end_ - start);
    const bool terminated = terminated_;
    file_.saw(at, raw, terminated);
    terminated_ = true;
    if (lf) {
      end_ = no_lf_from_ = start - 1;
    } else {
      done_ = true;
    }
    if (!terminated && is_unfinished_append(raw)) {
      // What is before it ends in a line feed (or is empty), as after a cut.
      unfinished_at_ = at;
      ends_in_line_feed_ = true;
      continue;
    }
    line = terminated ? strip_cr(raw) : raw;
    return file_.checked(line);
  }
}

}  // namespace tovrin::audit::detail
