// Relative time bounds such as "24h" or "7d".
#include <charconv>
#include <limits>

#include "audit_internal.hpp"

namespace tovrin::audit {

namespace {

TovrinError corrupted(std::string detail) {
  return TovrinError(ErrorKind::CorruptedRecord, std::move(detail));
}

// A signed 64-bit decimal with an optional sign and nothing else.
std::optional<std::int64_t> parse_i64(std::string_view text) {
  // std::from_chars takes no leading '+', so it is stripped here; a '-' right after it would then
  // pass as a sign, hence the refusal.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;  // "+-1"
  }
  if (text.empty() || text == "-") return std::nullopt;
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // Trailing bytes fail rather than being dropped, so "12x" is not read as 12; a value beyond 64
  // bits fails with result_out_of_range.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

// The widest duration the date arithmetic holds: (2^63 - 1) / 1000 seconds.
constexpr std::int64_t kMaxDurationSecs = std::numeric_limits<std::int64_t>::max() / 1000;

}  // namespace

Result<rfc3339::Instant> parse_since(std::string_view text) {
  const std::string_view trimmed = detail::trim_whitespace(text);
  // At least one digit and one unit character are needed, so "h" alone fails here.
  if (trimmed.size() < 2) {
    return std::unexpected(
        corrupted("invalid duration: '" + std::string(trimmed) + "' (use e.g. 24h, 7d)"));
  }
  // The unit is the whole last UTF-8 character, so a multi-byte unit shows up intact in the error
  // text.
  const std::size_t unit_len = detail::last_char_len(trimmed);
  const std::string_view unit = trimmed.substr(trimmed.size() - unit_len);
  const auto number = parse_i64(trimmed.substr(0, trimmed.size() - unit_len));
  if (!number)
    return std::unexpected(corrupted("invalid duration: '" + std::string(trimmed) + "'"));
  std::int64_t unit_secs = 0;
  if (unit == "h") {
    unit_secs = 3600;
  } else if (unit == "d") {
    unit_secs = 86400;
  } else {
    return std::unexpected(
        corrupted("invalid duration unit: '" + std::string(unit) + "' (use h or d)"));
  }
  // Refused before multiplying, so no product can overflow.
  auto out_of_range = [&] {
    return std::unexpected(corrupted("duration out of range: '" + std::string(trimmed) + "'"));
  };
  // "24h" passes and later subtracts 24 * 3600 = 86400 seconds from now; a negative count such as
  // "-1d" is accepted too and yields a bound one day ahead.
  if (*number > kMaxDurationSecs / unit_secs || *number < -(kMaxDurationSecs / unit_secs)) {
    return out_of_range();
  }
  rfc3339::Instant bound = rfc3339::now();
  bound.secs -= *number * unit_secs;  // |product| <= 2^63 / 1000: no overflow
  // The shifted instant must still be one rfc3339 can represent, else it reads as out of range.
  if (!rfc3339::in_range(bound)) return out_of_range();
  return bound;
}

}  // namespace tovrin::audit
