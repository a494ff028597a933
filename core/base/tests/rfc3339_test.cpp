/*
 * Tests the RFC 3339 module. It covers parsing into an instant, a local date and an offset;
 * ordering, including around a leap second; whole-second differences; the error text for each
 * fault; both output formats; civil-day conversion over a wide span; the supported range; and the
 * system clock. The helper at parses text the test expects to be valid and records a failure if it
 * is not.
 */
#include "tovrin/rfc3339.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tovrin::rfc3339 {
namespace {

// secs and nanos hold the expected UTC instant. date holds the calendar date in the text's own
// offset, as format_date prints it.
struct GoodCase {
  const char* text;
  std::int64_t secs;
  std::uint32_t nanos;
  const char* date;
  std::int32_t offset_secs;
};

TEST(Rfc3339Test, ParsesInstantAndDateInItsOwnOffset) {
  // With an offset, the local date stays while the instant moves. For example, 23:30-05:00 on May
  // 1 is 04:30 UTC on May 2, which is secs 1714624200. The 13-digit fraction shows that digits
  // past the ninth are dropped, not rounded. The +23:59 case puts secs 86340 before the start of
  // year 0.
  const GoodCase cases[] = {
      {"1970-01-01T00:00:00Z", 0, 0, "1970-01-01", 0},
      {"2025-01-31T12:00:00.250+00:00", 1738324800, 250'000'000, "2025-01-31", 0},
      {"2024-05-01T23:30:00-05:00", 1714624200, 0, "2024-05-01", -18000},
      {"2024-05-02T00:30:00+05:30", 1714590000, 0, "2024-05-02", 19800},
      {"2024-05-01t23:30:00.5z", 1714606200, 500'000'000, "2024-05-01", 0},
      {"2024-05-01 23:30:00.123456789Z", 1714606200, 123'456'789, "2024-05-01", 0},
      {"2024-05-01T23:30:00.1234567899999Z", 1714606200, 123'456'789, "2024-05-01", 0},
      {"2024-02-29T00:00:00Z", 1709164800, 0, "2024-02-29", 0},
      {"2000-02-29T00:00:00Z", 951782400, 0, "2000-02-29", 0},
      // A leap second: held on :59 with a second's worth of nanoseconds on top.
      {"2016-12-31T23:59:60Z", 1483228799, 1'000'000'000, "2016-12-31", 0},
      {"2016-12-31T23:59:60.999999999Z", 1483228799, 1'999'999'999, "2016-12-31", 0},
      {"2017-01-01T00:59:60.5+01:00", 1483228799, 1'500'000'000, "2017-01-01", 3600},
      {"1969-12-31T23:59:59.5Z", -1, 500'000'000, "1969-12-31", 0},
      {"1969-12-31T23:59:59.999999999Z", -1, 999'999'999, "1969-12-31", 0},
      {"0000-01-01T00:00:00Z", -62167219200, 0, "0000-01-01", 0},
      {"9999-12-31T23:59:59.999Z", 253402300799, 999'000'000, "9999-12-31", 0},
      {"0000-01-01T00:00:00+23:59", -62167219200 - 86340, 0, "0000-01-01", 86340},
      {"2025-06-01T00:00:00-00:00", 1748736000, 0, "2025-06-01", 0},
  };
  for (const auto& c : cases) {
    auto dt = parse(c.text);
    ASSERT_TRUE(dt.has_value()) << c.text << ": " << dt.error();
    EXPECT_EQ(dt->instant.secs, c.secs) << c.text;
    EXPECT_EQ(dt->instant.nanos, c.nanos) << c.text;
    EXPECT_EQ(format_date(*dt), c.date) << c.text;
    EXPECT_EQ(dt->offset_secs, c.offset_secs) << c.text;
  }
}

TEST(Rfc3339Test, SameInstantInDifferentOffsetsComparesEqual) {
  // ".000Z" and a text with no fraction must give the same instant as the +02:00 form.
  auto a = parse("2025-01-01T10:00:00.000Z");
  auto b = parse("2025-01-01T12:00:00+02:00");
  auto later = parse("2025-01-01T10:00:00.001Z");
  ASSERT_TRUE(a && b && later);
  EXPECT_EQ(a->instant, b->instant);
  EXPECT_LT(b->instant, later->instant);
  auto before_epoch = parse("1969-12-31T23:59:59.1Z");
  auto epoch = parse("1970-01-01T00:00:00Z");
  ASSERT_TRUE(before_epoch && epoch);
  EXPECT_LT(before_epoch->instant, epoch->instant);
}

// The instant of a text the test knows to be valid.
Instant at(const char* text) {
  auto dt = parse(text);
  EXPECT_TRUE(dt.has_value()) << text;
  // Returns the zero Instant on failure so the calling test keeps running; the EXPECT above
  // already marks it failed.
  return dt ? dt->instant : Instant{};
}

TEST(Rfc3339Test, LeapSecondSortsBetweenItsMinuteAndTheNext) {
  // Every :60 fraction must fall after the last :59 nanosecond and before the next minute starts.
  const char* in_order[] = {"2016-12-31T23:59:59.999999999Z", "2016-12-31T23:59:60Z",
                            "2016-12-31T23:59:60.5Z",         "2016-12-31T23:59:60.999999999Z",
                            "2017-01-01T00:00:00Z",           "2017-01-01T00:00:00.2Z"};
  for (std::size_t i = 0; i + 1 < std::size(in_order); ++i) {
    EXPECT_LT(at(in_order[i]), at(in_order[i + 1])) << in_order[i] << " < " << in_order[i + 1];
  }
}

TEST(Rfc3339Test, WholeSecondsBetweenDropTheFraction) {
  struct Case {
    const char* earlier;
    const char* later;
    std::uint64_t secs;
  };
  // Expected counts are the elapsed time rounded down. For example, 00:00.900 to 05:01.100 is
  // 300.2 s, so 300. 23:55:00 to 23:59:60 gives 300, because :60 is held on :59 with one second of
  // nanos. The span from year 1 to 9999 exercises the 64-bit arithmetic far from 1970.
  const Case cases[] = {
      {"2025-01-01T00:00:00.900Z", "2025-01-01T00:05:01.100Z", 300},
      {"2025-01-01T00:00:00Z", "2025-01-01T00:05:01Z", 301},
      {"2025-01-01T00:00:00.5Z", "2025-01-01T00:00:00.5Z", 0},
      {"0001-01-01T00:00:00Z", "9999-12-31T23:59:59.999999999Z", 315537897599},
      // Around a leap second, each endpoint counts where it lies.
      {"2016-12-31T23:59:60.500Z", "2017-01-01T00:00:00.200Z", 0},
      {"2016-12-31T23:59:60.900Z", "2017-01-01T00:00:00Z", 0},
      {"2016-12-31T23:59:60Z", "2017-01-01T00:00:00Z", 1},
      {"2016-12-31T23:59:60.200Z", "2017-01-01T00:00:05.300Z", 6},
      {"2016-12-31T23:59:59.500Z", "2016-12-31T23:59:60.900Z", 1},
      {"2016-12-31T23:59:59.500Z", "2016-12-31T23:59:60.400Z", 0},
      {"2016-12-31T23:59:60.200Z", "2016-12-31T23:59:60.700Z", 0},
      {"2016-12-31T23:55:00Z", "2016-12-31T23:59:60Z", 300},
      {"2016-12-31T23:59:59.500Z", "2017-01-01T00:00:00.200Z", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(whole_seconds_between(at(c.earlier), at(c.later)), c.secs)
        << c.earlier << " .. " << c.later;
  }
}

TEST(Rfc3339Test, DescribesEachFault) {
  // Truncated text is Premature. A wrong character where another is expected is Invalid, including
  // a space before Z and a leading '+' on the year. Text after a complete zone is Trailing, even a
  // newline. Well-formed numbers outside calendar or clock bounds are OutOfRange, such as
  // 1900-02-29 and second 61.
  const std::pair<const char*, const char*> cases[] = {
      {"", "premature end of input"},
      {"2024-05-01", "premature end of input"},
      {"2024-05-01T23:30:00", "premature end of input"},
      {"2024-05-01T23:30:00.", "premature end of input"},
      {"2024-05-01T23:30:00+05", "premature end of input"},
      {"2024-05-01T23:30:00+05:3", "premature end of input"},
      {"yesterday", "input contains invalid characters"},
      {"2024/05/01T23:30:00Z", "input contains invalid characters"},
      {"2024-5-01T23:30:00Z", "input contains invalid characters"},
      {"2024-05-01X23:30:00Z", "input contains invalid characters"},
      {"2024-05-01T23:30:00.Z", "input contains invalid characters"},
      {"2024-05-01T23:30:00+0500", "input contains invalid characters"},
      {"2024-05-01T23:30:00 Z", "input contains invalid characters"},
      {"+2024-05-01T23:30:00Z", "input contains invalid characters"},
      {"2024-05-01T23:30:00ZZ", "trailing input"},
      {"2024-05-01T23:30:00Z\n", "trailing input"},
      {"2024-05-01T23:30:00+05:00:00", "trailing input"},
      {"2024-13-01T00:00:00Z", "input is out of range"},
      {"2024-00-01T00:00:00Z", "input is out of range"},
      {"2024-01-32T00:00:00Z", "input is out of range"},
      {"2024-01-00T00:00:00Z", "input is out of range"},
      {"2024-02-30T00:00:00Z", "input is out of range"},
      {"2023-02-29T00:00:00Z", "input is out of range"},
      {"1900-02-29T00:00:00Z", "input is out of range"},
      {"2024-04-31T00:00:00Z", "input is out of range"},
      {"2024-05-01T24:00:00Z", "input is out of range"},
      {"2024-05-01T23:60:00Z", "input is out of range"},
      {"2024-05-01T23:30:61Z", "input is out of range"},
      {"2024-05-01T23:30:00+24:00", "input is out of range"},
      {"2024-05-01T23:30:00-05:60", "input is out of range"},
  };
  for (const auto& [text, message] : cases) {
    auto dt = parse(text);
    ASSERT_FALSE(dt.has_value()) << '"' << text << '"';
    EXPECT_EQ(dt.error(), message) << '"' << text << '"';
    EXPECT_EQ(dt.error().find("does not match"), std::string::npos);
  }
}

TEST(Rfc3339Test, FormatsMillisecondsCutNeverRounded) {
  // Milliseconds are cut, so 999999999 ns prints ".999". -86400*365-1 is the last second of 1968,
  // since 1969 has 365 days.
  const std::pair<Instant, const char*> cases[] = {
      {{0, 0}, "1970-01-01T00:00:00.000Z"},
      {{1714606200, 5'900'000}, "2024-05-01T23:30:00.005Z"},
      {{1714606200, 999'999'999}, "2024-05-01T23:30:00.999Z"},
      {{-1, 500'000'000}, "1969-12-31T23:59:59.500Z"},
      {{-86400 * 365 - 1, 0}, "1968-12-31T23:59:59.000Z"},
      {{253402300799, 0}, "9999-12-31T23:59:59.000Z"},
  };
  for (const auto& [t, text] : cases) EXPECT_EQ(format_millis_z(t), text);
}

TEST(Rfc3339Test, FormatsUtcOffsetWithFractionOnlyAsLongAsNeeded) {
  // Each expected text uses the shortest exact fraction, and each must parse back to the same
  // instant.
  const std::pair<Instant, const char*> cases[] = {
      {{1738324800, 0}, "2025-01-31T12:00:00+00:00"},
      {{1738324800, 250'000'000}, "2025-01-31T12:00:00.250+00:00"},
      {{1738324800, 250'001'000}, "2025-01-31T12:00:00.250001+00:00"},
      {{1738324800, 1}, "2025-01-31T12:00:00.000000001+00:00"},
      {{-1, 999'999'999}, "1969-12-31T23:59:59.999999999+00:00"},
  };
  for (const auto& [t, text] : cases) {
    EXPECT_EQ(format_utc_offset(t), text);
    auto back = parse(text);
    ASSERT_TRUE(back.has_value()) << text;
    EXPECT_EQ(back->instant, t) << text;
  }
}

TEST(Rfc3339Test, CivilDaysRoundTripAcrossTheWholeRange) {
  // Anchors: day 0 is 1970-01-01, and 2000-03-01 starts an era at 11017.
  EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
  EXPECT_EQ(days_from_civil(2000, 3, 1), 11017);
  EXPECT_EQ(days_from_civil(1969, 12, 31), -1);
  // -719468 is 0000-03-01, the start of era 0. Each listed day must survive a round trip through
  // the civil date.
  for (std::int64_t day : {-96'465'658ll, -719'468ll, -1ll, 0ll, 59ll, 11'016ll, 95'026'601ll}) {
    std::int64_t y;
    unsigned m, d;
    civil_from_days(day, y, m, d);
    EXPECT_EQ(days_from_civil(y, m, d), day);
  }
  // Every day of four centuries around the epoch, including 1900 and 2000.
  std::int64_t expected = days_from_civil(1800, 1, 1);
  for (std::int64_t y = 1800; y < 2200; ++y) {
    for (unsigned m = 1; m <= 12; ++m) {
      // Month length is worked out here on its own, not with the module's days_in_month, so both
      // are checked against the same rule.
      const unsigned len = m == 2 ? ((y % 4 == 0 && (y % 100 != 0 || y % 400 == 0)) ? 29 : 28)
                           : (m == 4 || m == 6 || m == 9 || m == 11) ? 30
                                                                     : 31;
      for (unsigned d = 1; d <= len; ++d) {
        ASSERT_EQ(days_from_civil(y, m, d), expected) << y << '-' << m << '-' << d;
        std::int64_t yy;
        unsigned mm, dd;
        civil_from_days(expected, yy, mm, dd);
        ASSERT_TRUE(yy == y && mm == m && dd == d) << y << '-' << m << '-' << d;
        ++expected;
      }
    }
  }
}

TEST(Rfc3339Test, RangeCoversExactlyTheSupportedDays) {
  // first and last are the first and last second of the supported days, from -262144-01-01 to
  // 262143-12-31.
  const std::int64_t first = days_from_civil(-262144, 1, 1) * 86400;
  const std::int64_t last = days_from_civil(262143, 12, 31) * 86400 + 86399;
  EXPECT_TRUE(in_range({first, 0}));
  EXPECT_FALSE(in_range({first - 1, 999'999'999}));
  EXPECT_TRUE(in_range({last, 999'999'999}));
  EXPECT_FALSE(in_range({last + 1, 0}));
  // The int64 extremes must be refused without overflowing inside in_range.
  EXPECT_FALSE(in_range({INT64_MIN, 0}));
  EXPECT_FALSE(in_range({INT64_MAX, 0}));
  // Years past 9999 need a '+' sign, and negative years a '-' before the magnitude.
  EXPECT_EQ(format_millis_z({last, 0}), "+262143-12-31T23:59:59.000Z");
  EXPECT_EQ(format_millis_z({first, 0}), "-262144-01-01T00:00:00.000Z");
}

TEST(Rfc3339Test, ClockReadsTheCurrentTime) {
  const Instant t = now();
  EXPECT_GT(t.secs, 1'700'000'000);  // after November 2023
  EXPECT_LT(t.nanos, 1'000'000'000u);
  EXPECT_TRUE(in_range(t));
  // Assumes the realtime clock is not set backward between the two reads.
  EXPECT_LE(t, now());
}

}  // namespace
}  // namespace tovrin::rfc3339
