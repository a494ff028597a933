// Names of day files in messages, and the last line of a day file.
#include "audit_internal.hpp"

namespace tovrin::audit::detail {

std::string display_name(const std::filesystem::path& path) {
  return utf8_lossy(path.filename().native());
}

Result<LastLine> read_last_line(BackwardLines& lines) {
  LastLine out;
  std::string_view line;
  for (;;) {
    auto more = lines.next(line);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    if (!is_blank(line)) {
      out.line.emplace(line);
      break;
    }
  }
  out.ends_in_line_feed = lines.ends_in_line_feed();
  out.unfinished_at = lines.unfinished_at();
  out.size = lines.size();
  return out;
}

}  // namespace tovrin::audit::detail
