// Chain verification: one walk over every record, oldest first.
#include "audit_internal.hpp"

namespace tovrin::audit {

Result<ChainStatus> verify_chain(const std::filesystem::path& dir) {
  auto files = sorted_audit_files(dir, true);
  if (!files) return std::unexpected(std::move(files.error()));
  ChainStatus status;
  std::string expected(kGenesisHash);
  AuditRecord record;  // its buffers serve every line
  for (const auto& file : *files) {
    auto lines = detail::ForwardLines::open(file);
    if (!lines) return std::unexpected(std::move(lines.error()));
    // The first failure or break in this file; reported only once the rest
    // of the file has passed its checks, as when files were read whole first.
    std::optional<TovrinError> failed;
    auto broken = [&](std::string want, std::string got) {
      status.valid = false;
      status.break_point =
          ChainBreak{detail::display_name(file), lines->number(), std::move(want), std::move(got)};
    };
    std::string_view line;
    while (!failed && status.valid) {
      auto more = lines->next(line);
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) break;
      if (detail::is_blank(line)) continue;
      if (auto r = detail::read_line(line, record); !r) {
        failed = TovrinError(ErrorKind::CorruptedRecord, detail::display_name(file) + ":" +
                                                             std::to_string(lines->number()) +
                                                             ": " + r.error().message);
        break;
      }
      ++status.total_records;
      if (record.prev_hash != expected) {
        broken(std::move(expected), std::move(record.prev_hash));
        break;
      }
      auto hash = detail::record_hash_of(record);
      if (!hash) {
        failed = std::move(hash.error());
      } else if (*hash != record.record_hash) {
        broken(std::move(*hash), std::move(record.record_hash));
      } else {
        expected.swap(record.record_hash);
      }
    }
    if (auto rest = detail::check_rest(*lines); !rest) {
      return std::unexpected(std::move(rest.error()));
    }
    if (failed) return std::unexpected(std::move(*failed));
    if (!status.valid) return status;
  }
  return status;
}

}  // namespace tovrin::audit
