// Reading the log back, newest first, through an AuditFilter.
#include <algorithm>

#include "audit_internal.hpp"

namespace tovrin::audit {

namespace {

enum class Verdict { take, skip, stop };

Verdict judge(const AuditRecord& record, const AuditFilter& filter) {
  if (filter.since) {
    const std::string* ts = detail::timestamp_of(record.receipt);
    if (!ts) return Verdict::skip;
    auto when = rfc3339::parse(*ts);
    if (!when) return Verdict::skip;
    // The log is in time order: the first older record ends the scan.
    if (when->instant < *filter.since) return Verdict::stop;
  }
  if (filter.tool) {
    const std::string* tool = detail::tool_of(record.receipt);
    if (!tool || tool->find(*filter.tool) == std::string::npos) return Verdict::skip;
  }
  if (filter.signer) {
    const std::string* name = detail::signer_name_of(record.receipt);
    if (!name || *name != *filter.signer) return Verdict::skip;
  }
  return Verdict::take;
}

}  // namespace

Result<std::vector<AuditRecord>> query(const std::filesystem::path& dir, const AuditFilter& filter) {
  auto files = sorted_audit_files(dir, false);
  if (!files) return std::unexpected(std::move(files.error()));
  std::vector<AuditRecord> taken;
  // The limit is tested before a record is taken, so a limit of 0 takes none.
  auto full = [&] { return filter.limit && taken.size() >= *filter.limit; };
  for (const auto& file : *files) {
    if (full()) break;
    auto text = detail::read_day_file(file);
    if (!text) return std::unexpected(std::move(text.error()));
    detail::ReverseLines lines(*text);
    std::string_view line;
    while (lines.next(line)) {
      if (detail::is_blank(line)) continue;
      auto record = detail::parse_line(line, file);
      if (!record) return std::unexpected(std::move(record.error()));
      const Verdict verdict = judge(*record, filter);
      if (verdict == Verdict::stop) {
        std::reverse(taken.begin(), taken.end());
        return taken;
      }
      if (verdict == Verdict::skip) continue;
      taken.push_back(std::move(*record));
      if (full()) break;
    }
  }
  std::reverse(taken.begin(), taken.end());
  return taken;
}

}  // namespace tovrin::audit
