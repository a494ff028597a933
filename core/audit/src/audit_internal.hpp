// Helpers shared by the audit log's files: text rules of day files, reading
// day files in pieces, and the line format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tovrin/audit.hpp"
#include "tovrin/error.hpp"
#include "tovrin/fs_util.hpp"

namespace tovrin::audit::detail {

// ---- text ------------------------------------------------------------------

// Invalid sequences replaced by U+FFFD, one per maximal invalid subpart.
std::string utf8_lossy(std::string_view bytes);
// Only Unicode White_Space characters (also true for the empty text). Invalid
// UTF-8 is never blank.
bool is_blank(std::string_view line);
// Unicode White_Space trimmed from both ends.
std::string_view trim_whitespace(std::string_view text);
// Byte length of the last UTF-8 character of a non-empty valid text.
std::size_t last_char_len(std::string_view text);
// Byte length of a character cut short at the end of `text`: bytes that begin
// a well-formed UTF-8 sequence but stop before its end. 0 when there is none.
std::size_t cut_char_len(std::string_view text);

// A line ending before a line feed gives up one carriage return to the break.
inline std::string_view strip_cr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// ---- the line format (audit_line.cpp) --------------------------------------

// The line that append writes for a record, line feed included; with
// `new_line_first` (the day file's last line lacks its line feed, and writing
// straight after it would glue two records into one unreadable line) a line
// feed comes first.
std::string line_of(const AuditRecord& record, bool new_line_first);

// The line reader lets containers nest 127 deep and the line's own object is
// the first of them: a receipt may nest 126 deep, its own object included.
inline constexpr int kReceiptDepthLimit = json::kReadableDepth - 1;

// Text after a day file's last line feed that is the front part of a line as
// append writes it, cut short: the front part of an append still being
// written, or of one whose writer was killed mid-write (write() to a file
// stops between pages once SIGKILL is pending). It begins as every appended
// line begins, reads as a record's text that merely ends too soon, and is cut
// only inside its last character. Readers leave it out; the next append cuts
// it off. Anything else there is damage and is never left out or cut off.
bool is_unfinished_append(std::string_view tail);

// ---- day files -------------------------------------------------------------

// Final path component, invalid UTF-8 replaced: the name used in messages.
std::string display_name(const std::filesystem::path& path);

// A read buffer that is never zero-filled: bytes are read into it before use.
class ReadBuffer {
 public:
  char* data() { return bytes_.get(); }
  std::size_t capacity() const { return capacity_; }
  // Makes room for at least `need` bytes, moving the `len` bytes at `from`
  // to `to`.
  void arrange(std::size_t need, std::size_t from, std::size_t len, std::size_t to);

 private:
  std::unique_ptr<char[]> bytes_;
  std::size_t capacity_ = 0;
};

// How often a day file that changed while it was read is read again after
// its read found damage (a break, an unreadable line, a line cut short), so
// that a reader never reports what only its pieces from different moments
// made: say the front part of a failed append, cut back meanwhile, joined to
// the line appended after it. Past that, what the last read found stands.
inline constexpr int kMaxRereads = 3;

// A day file open for reading: by its path, or through the descriptor of an
// append that holds it. Knows the file's state when it was opened, so that a
// reader that found damage can tell whether the file changed since.
class DayFile {
 public:
  static Result<DayFile> open(const std::filesystem::path& path);
  // The file open as `fd`, which the caller keeps open, in `state`.
  DayFile(int fd, const fsutil::FileState& state) : fd_(fd), state_(state) {}

  int fd() const { return fd_; }
  const fsutil::FileState& state() const { return state_; }
  std::uint64_t size() const { return state_.size; }

  // The line a reader hands out next: `bytes` (a CR included), read from
  // `offset` and followed by a line feed when `terminated` (else by the end
  // of the file). The view must live until note_damage() or the next saw().
  void saw(std::uint64_t offset, std::string_view bytes, bool terminated) {
    seen_at_ = offset;
    seen_ = bytes;
    seen_terminated_ = terminated;
  }
  // Keeps the line last saw() as the damage that the read found; the first
  // call wins.
  void note_damage();
  // `line` (the line last saw(), less its line break) when it is UTF-8; Io
  // "stream did not contain valid UTF-8" otherwise, noted as damage.
  Result<bool> checked(std::string_view line);
  // Whether the file is not as it was when opened: its state differs (for a
  // file opened by path, the state of what the path names now), or the
  // noted damage is no longer a line there. A failure to tell counts as a
  // change.
  bool changed() const;

 private:
  DayFile(fsutil::RegularFile file, std::filesystem::path path)
      : owned_(std::move(file.fd)), fd_(owned_.get()), state_(file.state), path_(std::move(path)) {}

  fsutil::Fd owned_{-1};
  int fd_;
  fsutil::FileState state_;
  std::filesystem::path path_;  // empty: borrowed
  std::uint64_t seen_at_ = 0;
  std::string_view seen_;
  bool seen_terminated_ = false;
  std::optional<std::uint64_t> damage_at_;
  std::string damage_;  // its line feed included, if it had one
  bool damage_ends_file_ = false;
};

// A day file's lines, first to last, read in pieces: the buffer grows only to
// hold the longest line, so memory does not grow with the file. The file is
// read as far as it reached when opened (lines appended meanwhile are not
// seen), or to its end if it shrank meanwhile. Every line handed out is
// checked to be UTF-8 (Io "stream did not contain valid UTF-8" otherwise,
// noted as damage) and has lost the carriage return of a CR LF break. The
// text after the last line feed is the last line unless it is an unfinished
// append, which is passed over. A line handed out lives until the next call.
class ForwardLines {
 public:
  static Result<ForwardLines> open(const std::filesystem::path& path);
  // The next line; false after the last one.
  Result<bool> next(std::string_view& line);
  // 1-based number of the line last handed out, blank lines counted.
  std::uint64_t number() const { return number_; }
  // The line last handed out is damage (see DayFile).
  void note_damage() { file_.note_damage(); }
  bool changed() const { return file_.changed(); }
  const fsutil::FileState& state() const { return file_.state(); }

 private:
  explicit ForwardLines(DayFile file) : file_(std::move(file)) {}
  Result<void> refill();

  DayFile file_;
  ReadBuffer buf_;
  std::size_t begin_ = 0;     // first unread byte
  std::size_t scanned_ = 0;   // no line feed in [begin_, scanned_)
  std::size_t end_ = 0;       // one past the last byte read
  std::uint64_t offset_ = 0;  // file offset of end_
  std::uint64_t number_ = 0;
  bool eof_ = false;
};

// The same lines handed out last to first, for scans that stop early. The
// file is read as far as it reached when opened; one that shrinks under it
// fails with Io "file shrank while it was read", noted as damage.
class BackwardLines {
 public:
  static Result<BackwardLines> open(const std::filesystem::path& path);
  explicit BackwardLines(DayFile file);
  Result<bool> next(std::string_view& line);
  // What the first call of next() found at the end of the file: whether it
  // ends in a line feed once an unfinished append is left out (an empty file
  // does), where that unfinished append starts, and the length it read to.
  bool ends_in_line_feed() const { return ends_in_line_feed_; }
  std::optional<std::uint64_t> unfinished_at() const { return unfinished_at_; }
  std::uint64_t size() const { return size_; }
  void note_damage() { file_.note_damage(); }
  bool changed() const { return file_.changed(); }

 private:
  Result<void> refill();

  DayFile file_;
  std::uint64_t size_;
  ReadBuffer buf_;
  // buf_ holds the file's bytes [pos_, pos_ + end_) not yet handed out; the
  // line ending at end_ is followed by a line feed when `terminated_`.
  std::uint64_t pos_;
  std::size_t end_ = 0;
  std::size_t no_lf_from_ = 0;  // no line feed in [no_lf_from_, end_)
  bool started_ = false;
  bool terminated_ = false;
  bool done_ = false;
  bool ends_in_line_feed_ = true;
  std::optional<std::uint64_t> unfinished_at_;
};

// Reads the lines a scan left unread for their checks alone, so that a scan
// that stops early fails as a read of the whole file would.
template <class Lines>
Result<void> check_rest(Lines& lines) {
  std::string_view line;
  for (;;) {
    auto more = lines.next(line);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return {};
  }
}

// Runs `read` (Result<bool>(Lines&), true when it found no damage) over the
// lines that `open` gives, again while it found damage or failed and the
// file changed meanwhile, up to kMaxRereads times. `read` starts from its
// caller's state as it was before the first read.
template <class Open, class Read>
Result<bool> read_steadily(Open&& open, Read&& read) {
  for (int rereads = 0;; ++rereads) {
    auto lines = open();
    if (!lines) return std::unexpected(std::move(lines.error()));
    auto clean = read(*lines);
    if ((clean && *clean) || rereads == kMaxRereads || !lines->changed()) return clean;
  }
}

// The last non-blank line of a day file (line break removed), read backwards
// from the end, so the cost does not grow with the file. Only the lines read
// are checked to be UTF-8.
struct LastLine {
  std::optional<std::string> line;  // nullopt: no non-blank line
  bool ends_in_line_feed = true;    // see BackwardLines
  std::optional<std::uint64_t> unfinished_at;
  std::uint64_t size = 0;  // the length read to
};
Result<LastLine> read_last_line(BackwardLines& lines);

// ---- records ---------------------------------------------------------------

// Pointer forms of extract_timestamp / extract_tool / extract_signer_name:
// no copy, valid while the receipt lives.
const std::string* timestamp_of(const json::JsonValue& receipt);
const std::string* tool_of(const json::JsonValue& receipt);
const std::string* signer_name_of(const json::JsonValue& receipt);

// Only the members of a logged receipt that the three rules above look at,
// built from its text: they answer on it as on the whole receipt.
Result<json::JsonValue> filtered_members(const AuditRecord& record);

// One line read as a record into `into`, whose buffers are reused.
json::JsonResult<void> read_line(std::string_view line, AuditRecord& into);
// The same, failing with CorruptedRecord "{file}: {json message}".
Result<void> parse_line(std::string_view line, const std::filesystem::path& file,
                        AuditRecord& into);

// The logged receipt built from its checked text.
Result<json::JsonValue> receipt_value(const AuditRecord& record);

// compute_record_hash for a record read from a line; receipts whose text is
// canonical (as append writes them, nearly always) are hashed as they stand.
Result<std::string> record_hash_of(const AuditRecord& record);

}  // namespace tovrin::audit::detail
