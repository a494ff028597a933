// RFC 3339 date-times, the instants they denote, and the real-time clock.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tovrin::rfc3339 {

// A UTC instant: whole seconds since 1970-01-01T00:00:00Z plus nanoseconds,
// so earlier instants compare less. Nanoseconds are below 10^9 except in a
// leap second, which is held on the second before it with 10^9 added: it
// then sorts after :59 and before the next minute.
struct Instant {
  std::int64_t secs = 0;
  std::uint32_t nanos = 0;
  friend auto operator<=>(const Instant&, const Instant&) = default;
};

// A parsed date-time: its instant and the calendar date it shows in its own
// offset.
struct DateTime {
  Instant instant;
  std::int32_t year = 0;
  std::uint32_t month = 0;
  std::uint32_t day = 0;
  std::int32_t offset_secs = 0;
};

// Reads an RFC 3339 date-time with any offset ("Z" or +HH:MM / -HH:MM). The
// error describes the fault: "premature end of input", "input contains
// invalid characters", "input is out of range" or "trailing input".
std::expected<DateTime, std::string> parse(std::string_view text);

// Whole seconds from `earlier` to `later`, the fraction dropped; needs
// earlier <= later. A leap second that one of the two lies in counts as
// the second it is.
std::uint64_t whole_seconds_between(Instant earlier, Instant later);

// The real-time clock, read as UTC (never in a leap second).
Instant now();

// The formatters below take clock instants (no leap second).

// YYYY-MM-DDTHH:MM:SS.mmmZ; the milliseconds are cut, never rounded up.
std::string format_millis_z(Instant t);
// YYYY-MM-DDTHH:MM:SS[.fff|.ffffff|.fffffffff]+00:00, fraction only as long
// as the nanoseconds need.
std::string format_utc_offset(Instant t);
// "YYYY-MM-DD" of a parsed date-time's own calendar date.
std::string format_date(const DateTime& dt);

// Whether an instant's UTC date lies within -262144-01-01 ..= 262143-12-31,
// the range every instant of the system must keep to.
bool in_range(Instant t);

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d);
void civil_from_days(std::int64_t days, std::int64_t& y, unsigned& m, unsigned& d);

}  // namespace tovrin::rfc3339
