/*
 * Parses RFC 3339 timestamps into a DateTime, which holds the calendar date in its own offset plus
 * a UTC Instant. It also formats Instants back to text and converts between civil dates and day
 * counts from 1970-01-01. Parsing runs read_fields, whose Cursor walks the fixed layout and keeps
 * only the first fault, then applies range checks; parse then folds the fields into seconds with
 * days_from_civil. Formatting splits an Instant's seconds into days and seconds of day with
 * floor_div, then turns the days back into a date with civil_from_days. A leap second is stored as
 * :59 with nanos of one second or more.
 */
#include "tovrin/rfc3339.hpp"

#include <time.h>

#include <cstdio>
#include <optional>

namespace tovrin::rfc3339 {
namespace {

constexpr std::int64_t kSecsPerDay = 86'400;
constexpr std::uint32_t kNanosPerSec = 1'000'000'000;

// Faults in the order a reader meets them; only the first is reported.
enum class Fault { Premature, Invalid, OutOfRange, Trailing };

// Gives each Fault the text that parse returns as its error. The return after the switch is
// reached only for a value outside the enum.
std::string describe(Fault f) {
  switch (f) {
    case Fault::Premature: return "premature end of input";
    case Fault::Invalid: return "input contains invalid characters";
    case Fault::OutOfRange: return "input is out of range";
    case Fault::Trailing: return "trailing input";
  }
  return "input contains invalid characters";
}

// Reads left to right; the first fault sticks and every later read is a
// no-op, so a caller can read a whole layout and check once at the end.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  const std::optional<Fault>& fault() const { return fault_; }
  bool at_end() const { return pos_ == text_.size(); }
  // Returns false once a fault is set, so an optional part is never tried after an earlier
  // failure.
  bool next_is(char c) const { return !fault_ && !at_end() && text_[pos_] == c; }

  // Reads exactly count decimal digits. A short or non-digit run sets the fault. For example,
  // digits(2) on "5-" fails at '-' with Invalid, and the partly read value is then ignored.
  unsigned digits(int count) {
    unsigned value = 0;
    for (int k = 0; k < count && !fault_; ++k) {
      if (!is_digit()) return fail();
      value = value * 10 + static_cast<unsigned>(text_[pos_++] - '0');
    }
    return value;
  }

  // Consumes one of `allowed` and returns it.
  char one_of(std::string_view allowed) {
    if (fault_) return 0;
    // The end of text counts as a missing character, which fail turns into Premature.
    if (at_end() || allowed.find(text_[pos_]) == std::string_view::npos) return fail();
    return text_[pos_++];
  }

  // One or more digits as nanoseconds; those past the ninth are dropped.
  std::uint32_t fraction() {
    if (fault_) return 0;
    if (!is_digit()) return fail();
    std::uint32_t nanos = 0;
    int used = 0;
    // Digits past the ninth are still consumed, so they do not show up as trailing input.
    for (; is_digit(); ++pos_) {
      if (used < 9) {
        nanos = nanos * 10 + static_cast<std::uint32_t>(text_[pos_] - '0');
        ++used;
      }
    }
    // Scales a short fraction up to nanoseconds. For example, ".5" reads 5, and eight
    // multiplications by 10 give 500000000.
    for (; used < 9; ++used) nanos *= 10;
    return nanos;
  }

 private:
  bool is_digit() const { return !at_end() && text_[pos_] >= '0' && text_[pos_] <= '9'; }
  char fail() {
    // Whether the text has ended decides the kind of fault: at the end it is Premature, anywhere
    // else Invalid.
    fault_ = at_end() ? Fault::Premature : Fault::Invalid;
    return 0;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::optional<Fault> fault_;
};

// This is the Gregorian rule: 2000 is a leap year, 1900 is not.
bool is_leap(std::int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

unsigned days_in_month(std::int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must be 1..12 because it indexes the table. read_fields tests the month before it calls
  // this.
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Rounds toward negative infinity rather than zero. floor_div(-1, 86400) is -1 where -1 / 86400 is
// 0, so instants before 1970 land on the previous day.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

struct Fields {
  unsigned year, month, day, hour, minute, second;
  std::uint32_t nanos = 0;
  int offset_sign = 1;
  unsigned offset_hour = 0, offset_minute = 0;
};

std::expected<Fields, Fault> read_fields(std::string_view text) {
  Cursor in(text);
  Fields f{};
  f.year = in.digits(4);
  in.one_of("-");
  f.month = in.digits(2);
  in.one_of("-");
  f.day = in.digits(2);
  in.one_of("Tt ");
  f.hour = in.digits(2);
  in.one_of(":");
  f.minute = in.digits(2);
  in.one_of(":");
  f.second = in.digits(2);
  // The fraction is optional, but a '.' must be followed by at least one digit, so "00.Z" is
  // Invalid.
  if (in.next_is('.')) {
    in.one_of(".");
    f.nanos = in.fraction();
  }
  // 'Z' or 'z' keeps the zero offset, while a sign must be followed by HH:MM. Anything else, or
  // the end of text, sets the fault.
  const char zone = in.one_of("Zz+-");
  if (zone == '+' || zone == '-') {
    f.offset_sign = zone == '-' ? -1 : 1;
    f.offset_hour = in.digits(2);
    in.one_of(":");
    f.offset_minute = in.digits(2);
  }
  // Checks run in order: a read fault first, then leftover text, then field ranges. So
  // "2024-13-01T00:00:00ZZ" reports trailing input.
  if (in.fault()) return std::unexpected(*in.fault());
  if (!in.at_end()) return std::unexpected(Fault::Trailing);
  // Second 60 is allowed for a leap second. The month is checked before days_in_month indexes its
  // table, because || stops at the first true test.
  if (f.month < 1 || f.month > 12 || f.day < 1 || f.day > days_in_month(f.year, f.month) ||
      f.hour > 23 || f.minute > 59 || f.second > 60 || f.offset_hour > 23 || f.offset_minute > 59) {
    return std::unexpected(Fault::OutOfRange);
  }
  return f;
}

// Four-digit years as RFC 3339 writes them; years outside 0..9999 get an
// explicit sign so the text still sorts and reads unambiguously.
void append_date(std::string& out, std::int64_t y, unsigned m, unsigned d) {
  char buf[40];
  // Years 0..9999 are zero-padded to four digits. Negative years print their magnitude after '-',
  // and years above 9999 get '+' without padding, so -262144 prints as "-262144".
  const char* fmt = y < 0 ? "-%04lld-%02u-%02u" : y > 9999 ? "+%lld-%02u-%02u" : "%04lld-%02u-%02u";
  std::snprintf(buf, sizeof buf, fmt, static_cast<long long>(y < 0 ? -y : y), m, d);
  out += buf;
}

// Date and clock time of an instant in UTC, without fraction or zone.
std::string utc_date_time(Instant t) {
  // For t.secs of -1, days is -1 and sod is 86399, which gives 1969-12-31T23:59:59.
  const std::int64_t days = floor_div(t.secs, kSecsPerDay);
  const std::int64_t sod = t.secs - days * kSecsPerDay;
  std::int64_t y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  std::string out;
  append_date(out, y, m, d);
  char buf[16];
  std::snprintf(buf, sizeof buf, "T%02u:%02u:%02u", static_cast<unsigned>(sod / 3600),
                static_cast<unsigned>(sod / 60 % 60), static_cast<unsigned>(sod % 60));
  out += buf;
  return out;
}

}  // namespace

// Counts days from 1970-01-01, negative before it, using 400-year eras of 146097 days whose years
// start on 1 March, so each leap day falls last in its year. For example, 2000-03-01 gives era 5,
// yoe 0, doy 0 and doe 0, so the result is 5*146097 - 719468 = 11017.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // January and February are counted as months 11 and 12 of the year before.
  y -= m <= 2;
  // Floor-divides by 400 for negative years, so era and yoe stay consistent with 0 <= yoe < 400.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  // Day of the year counted from 1 March. The 153/5 term gives the 31/30 month pattern starting in
  // March.
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the day number of 1970-01-01 counted from 0000-03-01, which makes 1970-01-01 day 0.
  return era * 146097 + doe - 719468;
}

// Inverse of days_from_civil. It finds the era, the day within the era, the year within the era
// and the March-based day of year, then maps that back to a month and day.
void civil_from_days(std::int64_t days, std::int64_t& y, unsigned& m, unsigned& d) {
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the year after the March-started year of the era.
  y = yoe + era * 400 + (m <= 2);
}

std::expected<DateTime, std::string> parse(std::string_view text) {
  auto fields = read_fields(text);
  if (!fields) return std::unexpected(describe(fields.error()));
  const Fields& f = *fields;
  DateTime dt;
  dt.year = static_cast<std::int32_t>(f.year);
  dt.month = f.month;
  dt.day = f.day;
  // The offset is applied with its sign, so -05:00 gives -18000 and -00:00 gives 0.
  dt.offset_secs =
      f.offset_sign * static_cast<std::int32_t>(f.offset_hour * 3600 + f.offset_minute * 60);
  // A leap second (:60) stays within its minute, after :59 (see Instant).
  const bool leap = f.second == 60;
  // Subtracting the offset gives UTC. For example, 2024-05-01T23:30:00-05:00 becomes 04:30 UTC on
  // May 2.
  dt.instant.secs = days_from_civil(f.year, f.month, f.day) * kSecsPerDay + f.hour * 3600 +
                    f.minute * 60 + (leap ? 59 : f.second) - dt.offset_secs;
  // Nanos of one second or more mark an instant inside the leap second, so it sorts after every
  // :59 fraction and before the next minute.
  dt.instant.nanos = f.nanos + (leap ? kNanosPerSec : 0);
  return dt;
}

std::uint64_t whole_seconds_between(Instant earlier, Instant later) {
  // Unsigned wrap-around gives the exact difference of two int64 values.
  std::uint64_t secs =
      static_cast<std::uint64_t>(later.secs) - static_cast<std::uint64_t>(earlier.secs);
  // A leap second left behind is one more second than the count of POSIX
  // seconds shows.
  if (later.secs != earlier.secs && earlier.nanos >= kNanosPerSec) ++secs;
  // The difference of the fractions lies in (-2s, 2s): floor it.
  const std::int64_t frac = static_cast<std::int64_t>(later.nanos) - earlier.nanos;
  // For example, from 23:59:60.500 to 00:00:00.200: secs is 1, the leap bump makes it 2, and frac
  // is -1.3e9, which takes off 2, leaving 0.
  if (frac < 0) secs -= frac < -static_cast<std::int64_t>(kNanosPerSec) ? 2 : 1;
  // Reached when only the later endpoint is in a leap second. From 23:59:59.500 to 23:59:60.900,
  // secs is 0 and frac is 1.4e9, so the result is 1.
  if (frac >= kNanosPerSec) ++secs;
  return secs;
}

Instant now() {
  timespec ts{};
  // Reads the wall clock, which can move backward if the system time is set.
  clock_gettime(CLOCK_REALTIME, &ts);
  return Instant{static_cast<std::int64_t>(ts.tv_sec), static_cast<std::uint32_t>(ts.tv_nsec)};
}

std::string format_millis_z(Instant t) {
  std::string out = utc_date_time(t);
  char buf[8];
  // Milliseconds are cut, not rounded: 5900000 ns prints ".005".
  std::snprintf(buf, sizeof buf, ".%03uZ", static_cast<unsigned>(t.nanos / 1'000'000));
  return out + buf;
}

std::string format_utc_offset(Instant t) {
  std::string out = utc_date_time(t);
  char buf[16] = "";
  // Picks the fewest of 0, 3, 6 or 9 fraction digits that hold the nanoseconds exactly.
  if (t.nanos % 1'000'000 == 0) {
    if (t.nanos != 0)
      std::snprintf(buf, sizeof buf, ".%03u", static_cast<unsigned>(t.nanos / 1'000'000));
  } else if (t.nanos % 1'000 == 0) {
    std::snprintf(buf, sizeof buf, ".%06u", static_cast<unsigned>(t.nanos / 1'000));
  } else {
    std::snprintf(buf, sizeof buf, ".%09u", static_cast<unsigned>(t.nanos));
  }
  return out + buf + "+00:00";
}

std::string format_date(const DateTime& dt) {
  std::string out;
  append_date(out, dt.year, dt.month, dt.day);
  return out;
}

bool in_range(Instant t) {
  // The bounds are computed once, on the first call: the first day of year -262144 and the last
  // day of year 262143.
  static const std::int64_t kFirstDay = days_from_civil(-262144, 1, 1);
  static const std::int64_t kLastDay = days_from_civil(262143, 12, 31);
  // Dividing instead of multiplying the bounds keeps extreme secs such as INT64_MIN from
  // overflowing.
  const std::int64_t day = floor_div(t.secs, kSecsPerDay);
  return day >= kFirstDay && day <= kLastDay;
}

}  // namespace tovrin::rfc3339
