// Appending to the log: the day files, the newest record hash, and the
// locked append itself.
#include <algorithm>
#include <utility>

#include "audit_internal.hpp"
#include "tovrin/fs_append.hpp"
#include "tovrin/fs_dir.hpp"
#include "tovrin/fs_lock.hpp"
#include "tovrin/fs_util.hpp"

namespace tovrin::audit {

namespace {

namespace fs = std::filesystem;

// Extension "jsonl" exactly, as the part after the last dot; a name whose
// only dot leads it has no extension.
bool has_jsonl_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name == "..") return false;
  return name.substr(dot + 1) == "jsonl";
}

// What the locked append learns about the end of its day file.
struct DayEnd {
  bool ends_in_line_feed = true;
  std::optional<std::uint64_t> unfinished_at;  // see detail::is_unfinished_append
  std::uint64_t size = 0;                      // the length read to
};

// The record hash of the last non-blank line that `lines` reach, if there is
// one; a line there that is no record is damage.
Result<std::optional<std::string>> last_hash_of(detail::BackwardLines& lines, const fs::path& file,
                                                DayEnd* end) {
  auto last = detail::read_last_line(lines);
  if (!last) return std::unexpected(std::move(last.error()));
  if (end) *end = DayEnd{last->ends_in_line_feed, last->unfinished_at, last->size};
  if (!last->line) return std::optional<std::string>();
  AuditRecord record;
  if (auto r = detail::parse_line(*last->line, file, record); !r) {
    lines.note_damage();
    return std::unexpected(std::move(r.error()));
  }
  return std::optional<std::string>(std::move(record.record_hash));
}

// last_hash_of() over the lines that `open` gives, read again while they
// show damage in a file that changed meanwhile.
template <class Open>
Result<std::optional<std::string>> last_hash_steadily(Open&& open, const fs::path& file,
                                                      DayEnd* end) {
  std::optional<std::string> hash;
  auto read = detail::read_steadily(open, [&](detail::BackwardLines& lines) -> Result<bool> {
    auto found = last_hash_of(lines, file, end);
    if (!found) return std::unexpected(std::move(found.error()));
    hash = std::move(*found);
    return true;
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return hash;
}

// The record hash of a file's last non-blank line, if it has one.
Result<std::optional<std::string>> last_hash_in(const fs::path& file) {
  return last_hash_steadily([&] { return detail::BackwardLines::open(file); }, file, nullptr);
}

// The same for the day file that the append holds, read through the
// descriptor it writes to: the previous hash and any cut come from the very
// file that gets the line, whatever is renamed over its path meanwhile.
Result<std::optional<std::string>> last_hash_in(const fsutil::AppendFile& day, const fs::path& file,
                                                DayEnd& end) {
  bool first = true;
  auto open = [&]() -> Result<detail::BackwardLines> {
    if (std::exchange(first, false)) {
      return detail::BackwardLines(detail::DayFile(day.fd(), day.state()));
    }
    auto state = fsutil::state_of(day.fd());
    if (!state) return std::unexpected(std::move(state.error()));
    return detail::BackwardLines(detail::DayFile(day.fd(), *state));
  };
  return last_hash_steadily(open, file, &end);
}

// `receipt_text`: the receipt's compact text, as the line holds it.
Result<AuditRecord> append_locked(const fs::path& dir, const fs::path& day_file,
                                  const json::JsonValue& receipt, std::string receipt_text) {
  // A day file without a status (absent, mostly) counts as one without
  // records, and is made only once the line is ready, so that a failure
  // before the write leaves no day file behind.
  auto day = fsutil::AppendFile::open(day_file);
  if (!day && day.error().reason() != ErrorReason::NoStatus) {
    return std::unexpected(std::move(day.error()));
  }
  DayEnd end;
  std::optional<std::string> prev;
  if (day) {
    auto hash = last_hash_in(*day, day_file, end);
    if (!hash) return std::unexpected(std::move(hash.error()));
    prev = std::move(*hash);
  }
  if (!prev) {
    auto hash = last_record_hash(dir);
    if (!hash) return std::unexpected(std::move(hash.error()));
    prev = std::move(*hash);
  }
  auto hash = compute_record_hash(receipt, *prev);
  if (!hash) return std::unexpected(std::move(hash.error()));
  AuditRecord record{json::JsonText{std::move(receipt_text), false}, std::move(*prev),
                     std::move(*hash)};
  const std::string line = detail::line_of(record, !end.ends_in_line_feed);

  if (!day) {
    // Whatever appeared there since (nothing of this log, under the day's
    // lock) is refused, not read or written.
    day = fsutil::AppendFile::create(day_file, 0666);
    if (!day) return std::unexpected(std::move(day.error()));
  } else if (end.unfinished_at) {
    // The front part of a line whose writer died mid-write: it never became a
    // record, and under the day's locks no live writer owns it. Left in place
    // it would sit unreadable in the middle of the day. Cut only while the
    // file ends where the read saw it end.
    if (auto cut = day->cut_to(*end.unfinished_at, end.size); !cut) {
      return std::unexpected(std::move(cut.error()));
    }
  }
  // One write of the whole line. O_APPEND keeps it in one piece against other
  // writers, but not against SIGKILL: a killed writer can leave its front part.
  // A write or close that fails takes the line back out: an append that
  // failed must not be found in the log, chained to, or logged twice on retry.
  if (auto written = day->append(line); !written) {
    return std::unexpected(std::move(written.error()));
  }
  if (auto closed = day->close(); !closed) return std::unexpected(std::move(closed.error()));
  return record;
}

}  // namespace

Result<std::vector<fs::path>> sorted_audit_files(const fs::path& dir, bool ascending) {
  const fs::path audit_dir = dir / "audit";
  if (!fsutil::has_status(audit_dir)) return std::vector<fs::path>{};
  auto entries = fsutil::list_dir(audit_dir);
  if (!entries) return std::unexpected(std::move(entries.error()));
  std::vector<std::string> names;
  for (auto& name : *entries) {
    if (has_jsonl_extension(name)) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  if (!ascending) std::reverse(names.begin(), names.end());
  std::vector<fs::path> files;
  files.reserve(names.size());
  for (const auto& name : names) files.push_back(audit_dir / name);
  return files;
}

Result<std::string> last_record_hash(const fs::path& dir) {
  auto files = sorted_audit_files(dir, false);
  if (!files) return std::unexpected(std::move(files.error()));
  for (const auto& file : *files) {
    auto hash = last_hash_in(file);
    if (!hash) return std::unexpected(std::move(hash.error()));
    if (*hash) return std::move(**hash);
  }
  return std::string(kGenesisHash);
}

Result<AuditRecord> append(const fs::path& dir, const json::JsonValue& receipt) {
  const fs::path audit_dir = dir / "audit";
  if (auto made = fsutil::create_dir_all(audit_dir, 0777); !made) {
    return std::unexpected(std::move(made.error()));
  }
  const std::string* ts = detail::timestamp_of(receipt);
  if (!ts)
    return std::unexpected(TovrinError(ErrorKind::CorruptedRecord, "missing timestamp field"));
  auto when = rfc3339::parse(*ts);
  if (!when) {
    return std::unexpected(
        TovrinError(ErrorKind::CorruptedRecord, "invalid timestamp: " + when.error()));
  }
  // A receipt that its readers could not read back is refused before
  // anything of its day is touched.
  std::string receipt_text;
  if (auto w = json::write_compact(receipt, receipt_text, detail::kReceiptDepthLimit); !w) {
    return std::unexpected(TovrinError(ErrorKind::Serialize, std::move(w.error().message)));
  }
  const fs::path day_file = audit_dir / (rfc3339::format_date(*when) + ".jsonl");
  fs::path lock_file = day_file;
  lock_file += ".lock";

  auto held = fsutil::FileLock::acquire(lock_file);
  if (!held) return std::unexpected(std::move(held.error()));
  return append_locked(dir, day_file, receipt, std::move(receipt_text));
}

}  // namespace tovrin::audit
