// Helpers shared by the audit log's files: text rules of day files, POSIX
// file access that keeps errno, and the line reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tovrin/audit.hpp"
#include "tovrin/error.hpp"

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

// ---- files -----------------------------------------------------------------

// Final path component, invalid UTF-8 replaced: the name used in messages.
std::string display_name(const std::filesystem::path& path);

// The whole day file without an unfinished append at its end (see
// is_unfinished_append); Io with errno, or the UTF-8 message for non-text
// content.
Result<std::string> read_day_file(const std::filesystem::path& path);

// The last non-blank line of a day file (line break removed), found by
// reading backwards from the end, so the cost does not grow with the file.
// An unfinished append at the end is passed over.
struct LastLine {
  std::optional<std::string> line;  // nullopt: no non-blank line
  bool ends_in_line_feed = true;    // also true for an empty file
  // Where the passed-over unfinished append starts; the text before it ends
  // in a line feed or is empty.
  std::optional<std::uint64_t> unfinished_at;
};
Result<LastLine> read_last_line(const std::filesystem::path& path);

// mkdir -p with mode 0777; an existing directory is fine.


// ---- lines -----------------------------------------------------------------

// A line ending before a line feed gives up one carriage return to the break.
inline std::string_view strip_cr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Walks a day file's text from its last line towards its first.
class ReverseLines {
 public:
  explicit ReverseLines(std::string_view text);
  // False when no line is left.
  bool next(std::string_view& line);

 private:
  std::string_view text_;
  std::size_t end_;  // one past the last unread byte
  bool done_ = false;
};

// Walks a day file's text from its first line, numbering from 1.
class ForwardLines {
 public:
  explicit ForwardLines(std::string_view text) : text_(text) {}
  bool next(std::string_view& line);
  std::uint64_t number() const { return number_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  std::uint64_t number_ = 0;
};

// ---- records ---------------------------------------------------------------

// Pointer forms of extract_timestamp / extract_tool / extract_signer_name:
// no copy, valid while the receipt lives.
const std::string* timestamp_of(const json::JsonValue& receipt);
const std::string* tool_of(const json::JsonValue& receipt);
const std::string* signer_name_of(const json::JsonValue& receipt);

// Text after a day file's last line feed that is neither blank nor a record:
// the front part of an append still being written, or of one whose writer
// was killed mid-write (write() to a file stops between pages once SIGKILL
// is pending). Readers leave it out; the next append cuts it off. A whole
// line is never mistaken for it: every line that append writes ends in a line
// feed, and no front part of a record's text reads as a record.
bool is_unfinished_append(std::string_view tail);

// One line read as a record; CorruptedRecord "{file}: {json message}".
Result<AuditRecord> parse_line(std::string_view line, const std::filesystem::path& file);

// A line read as json::from_text<AuditRecord> reads it, with the same
// messages, but with the receipt only checked: `record.receipt` stays null
// and `receipt_text` is its text within the line. For walks that only hash.
struct LineWithReceiptText {
  AuditRecord record;
  std::string_view receipt_text;
  bool receipt_text_canonical = false;  // the text is the receipt's canonical form
};
json::JsonResult<LineWithReceiptText> read_line_receipt_text(std::string_view line);

// compute_record_hash for the receipt of a successful read_line_receipt_text.
Result<std::string> record_hash_of_text(const LineWithReceiptText& line);

}  // namespace tovrin::audit::detail
