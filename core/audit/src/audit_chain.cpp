// Chain verification: one walk over every record, oldest first.
#include <vector>

#include "audit_internal.hpp"

namespace tovrin::audit {

namespace {

// Where the walk stands: the hash the next record must carry, and the count.
struct Walk {
  std::string expected;
  ChainStatus status;
};

// Walks one file's lines on from `walk`. False when the chain breaks in it;
// `first_link` then tells whether the break is the first record's link to
// the files before.
Result<bool> walk_file(detail::ForwardLines& lines, const std::filesystem::path& file, Walk& walk,
                       AuditRecord& record, bool& first_link) {
  ChainStatus& status = walk.status;
  const std::uint64_t before = status.total_records;
  // The first failure or break in this file; reported only once the rest of
  // the file has passed its checks, as when files were read whole first.
  std::optional<TovrinError> failed;
  auto broken = [&](std::string want, std::string got) {
    lines.note_damage();
    status.valid = false;
    status.break_point =
        ChainBreak{detail::display_name(file), lines.number(), std::move(want), std::move(got)};
  };
  std::string_view line;
  while (!failed && status.valid) {
    auto more = lines.next(line);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    if (detail::is_blank(line)) continue;
    if (auto r = detail::read_line(line, record); !r) {
      lines.note_damage();
      failed = TovrinError(ErrorKind::CorruptedRecord, detail::display_name(file) + ":" +
                                                           std::to_string(lines.number()) + ": " +
                                                           r.error().message);
      break;
    }
    ++status.total_records;
    if (record.prev_hash != walk.expected) {
      first_link = status.total_records == before + 1;
      broken(std::move(walk.expected), std::move(record.prev_hash));
      break;
    }
    auto hash = detail::record_hash_of(record);
    if (!hash) {
      lines.note_damage();
      failed = std::move(hash.error());
    } else if (*hash != record.record_hash) {
      broken(std::move(*hash), std::move(record.record_hash));
    } else {
      walk.expected.swap(record.record_hash);
    }
  }
  if (auto rest = detail::check_rest(lines); !rest) return std::unexpected(std::move(rest.error()));
  if (failed) return std::unexpected(std::move(*failed));
  return status.valid;
}

}  // namespace

Result<ChainStatus> verify_chain(const std::filesystem::path& dir) {
  auto files = sorted_audit_files(dir, true);
  if (!files) return std::unexpected(std::move(files.error()));
  Walk walk{std::string(kGenesisHash), ChainStatus{}};
  AuditRecord record;  // its buffers serve every line
  // Where the walk stood before each file walked so far, and the state that
  // file was read in: a break in a file's first link may come from a file
  // before it that gained records after it was read, and the walk then goes
  // back to that file.
  struct Start {
    Walk walk;
    fsutil::FileState state;
  };
  std::vector<Start> starts;
  int walks_back = 0;
  for (std::size_t i = 0; i < files->size();) {
    const auto& file = (*files)[i];
    Start start{walk, {}};
    bool first_link = false;
    auto clean = detail::read_steadily([&] { return detail::ForwardLines::open(file); },
                                       [&](detail::ForwardLines& lines) {
                                         walk = start.walk;
                                         start.state = lines.state();
                                         first_link = false;
                                         return walk_file(lines, file, walk, record, first_link);
                                       });
    if (!clean) return std::unexpected(std::move(clean.error()));
    if (!*clean) {
      if (!first_link || walks_back == detail::kMaxRereads) return walk.status;
      std::size_t back = 0;
      while (back < i && fsutil::state_at((*files)[back]) == starts[back].state) ++back;
      if (back == i) return walk.status;
      ++walks_back;
      walk = std::move(starts[back].walk);
      starts.resize(back);
      i = back;
      continue;
    }
    starts.push_back(std::move(start));
    ++i;
  }
  return walk.status;
}

}  // namespace tovrin::audit
