// Chain verification: one walk over every record, oldest first.
#include "audit_internal.hpp"

namespace tovrin::audit {

// Walks every record in every day file, in sorted order, as one chain: each record's prev_hash
// must equal the record_hash before it, starting from kGenesisHash for the first record. A record
// whose stored hash differs from its recomputed hash is a break too.
Result<ChainStatus> verify_chain(const std::filesystem::path& dir) {
  auto files = sorted_audit_files(dir, true);
  if (!files) return std::unexpected(std::move(files.error()));
  ChainStatus status;
  std::string expected(kGenesisHash);
  for (const auto& file : *files) {
    auto text = detail::read_day_file(file);
    if (!text) return std::unexpected(std::move(text.error()));
    detail::ForwardLines lines(*text);
    std::string_view line;
    while (lines.next(line)) {
      if (detail::is_blank(line)) continue;
      auto read = detail::read_line_receipt_text(line);
      // A record that cannot be read is an error naming its file and line, not a chain break.
      if (!read) {
        return std::unexpected(TovrinError(
            ErrorKind::CorruptedRecord, detail::display_name(file) + ":" +
                                            std::to_string(lines.number()) + ": " +
                                            read.error().message));
      }
      AuditRecord& record = read->record;
      ++status.total_records;
      // The first break ends the walk and returns a normal status with valid set to false, want
      // and got recorded, and total_records counting records up to and including the broken one.
      auto broken = [&](std::string want, std::string got) {
        status.valid = false;
        status.break_point =
            ChainBreak{detail::display_name(file), lines.number(), std::move(want), std::move(got)};
        return status;
      };
      if (record.prev_hash != expected) {
        return broken(std::move(expected), std::move(record.prev_hash));
      }
      auto hash = detail::record_hash_of_text(*read);
      if (!hash) return std::unexpected(std::move(hash.error()));
      // The hash is recomputed from the line's own text, so any edit to a record shows up here
      // even when its prev_hash still links.
      if (*hash != record.record_hash) return broken(std::move(*hash), std::move(record.record_hash));
      expected = std::move(record.record_hash);
    }
  }
  return status;
}

}  // namespace tovrin::audit
