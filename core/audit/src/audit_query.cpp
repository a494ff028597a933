// Reading the log back, newest first, through an AuditFilter.
#include <algorithm>

#include "audit_internal.hpp"

namespace tovrin::audit {

namespace {

enum class Verdict { take, skip, stop };

Result<Verdict> judge(const AuditRecord& record, const AuditFilter& filter) {
  if (!filter.since && !filter.tool && !filter.signer) return Verdict::take;
  auto receipt = detail::filtered_members(record);
  if (!receipt) return std::unexpected(std::move(receipt.error()));
  if (filter.since) {
    const std::string* ts = detail::timestamp_of(*receipt);
    if (!ts) return Verdict::skip;
    auto when = rfc3339::parse(*ts);
    if (!when) return Verdict::skip;
    // The log is in time order: the first older record ends the scan.
    if (when->instant < *filter.since) return Verdict::stop;
  }
  if (filter.tool) {
    const std::string* tool = detail::tool_of(*receipt);
    if (!tool || tool->find(*filter.tool) == std::string::npos) return Verdict::skip;
  }
  if (filter.signer) {
    const std::string* name = detail::signer_name_of(*receipt);
    if (!name || *name != *filter.signer) return Verdict::skip;
  }
  return Verdict::take;
}

}  // namespace

Result<std::vector<AuditRecord>> query(const std::filesystem::path& dir,
                                       const AuditFilter& filter) {
  auto files = sorted_audit_files(dir, false);
  if (!files) return std::unexpected(std::move(files.error()));
  std::vector<AuditRecord> taken;
  // The limit is tested before a record is taken, so a limit of 0 takes none.
  auto full = [&] { return filter.limit && taken.size() >= *filter.limit; };
  bool stopped = false;
  for (const auto& file : *files) {
    if (full() || stopped) break;
    const std::size_t taken_before = taken.size();
    auto scan = [&](detail::BackwardLines& lines) -> Result<bool> {
      taken.resize(taken_before);
      stopped = false;
      // The first failure of this file's lines; reported only once the rest
      // of the file has passed its checks, as when files were read whole
      // first.
      std::optional<TovrinError> failed;
      AuditRecord record;
      std::string_view line;
      for (;;) {
        auto more = lines.next(line);
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) break;
        if (detail::is_blank(line)) continue;
        Result<Verdict> verdict = Verdict::skip;
        if (auto read = detail::parse_line(line, file, record); !read) {
          verdict = std::unexpected(std::move(read.error()));
        } else {
          verdict = judge(record, filter);
        }
        if (!verdict) {
          lines.note_damage();
          failed = std::move(verdict.error());
          break;
        }
        if (*verdict == Verdict::stop) {
          stopped = true;
          break;
        }
        if (*verdict == Verdict::skip) continue;
        taken.push_back(std::move(record));
        record = AuditRecord{};
        if (full()) break;
      }
      if (auto rest = detail::check_rest(lines); !rest) {
        return std::unexpected(std::move(rest.error()));
      }
      if (failed) return std::unexpected(std::move(*failed));
      return true;
    };
    auto scanned = detail::read_steadily([&] { return detail::BackwardLines::open(file); }, scan);
    if (!scanned) return std::unexpected(std::move(scanned.error()));
  }
  std::reverse(taken.begin(), taken.end());
  return taken;
}

}  // namespace tovrin::audit
