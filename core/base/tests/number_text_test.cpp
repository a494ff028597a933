/*
 * Tests the number_text layouts. A table gives each double's expected text under kJson,
 * kEcmaScript and kPlain, with values chosen where each layout switches between plain digits and
 * exponent form. A round-trip test then shows that every layout's text parses back to the same
 * double.
 */
#include "tovrin/number_text.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <string>

namespace tovrin::number_text {
namespace {

struct Case {
  double d;
  std::string json;
  std::string ecmascript;
  std::string plain;
};

class NumberTextTest : public ::testing::TestWithParam<Case> {};

// Each layout at the edges where it turns from plain digits to an exponent.
TEST_P(NumberTextTest, EachLayoutPlacesTheShortestDigits) {
  const Case& c = GetParam();
  EXPECT_EQ(to_text(c.d, kJson), c.json);
  EXPECT_EQ(to_text(c.d, kEcmaScript), c.ecmascript);
  EXPECT_EQ(to_text(c.d, kPlain), c.plain);
}

// JSON switches to an exponent between 1e15 and 1e16 and between 1e-5 and 1e-6, and writes ".0" on
// whole numbers. ECMAScript switches between 1e20 and 1e21 and between 1e-6 and 1e-7, and writes
// '+' on positive exponents. kPlain never uses an exponent, even at the smallest subnormal and the
// largest double.
INSTANTIATE_TEST_SUITE_P(
    Values, NumberTextTest,
    ::testing::Values(
        Case{0.0, "0.0", "0", "0"}, Case{-0.0, "-0.0", "-0", "-0"}, Case{1.0, "1.0", "1", "1"},
        Case{-1.5, "-1.5", "-1.5", "-1.5"}, Case{0.1, "0.1", "0.1", "0.1"},
        Case{123.456, "123.456", "123.456", "123.456"},
        Case{1e15, "1000000000000000.0", "1000000000000000", "1000000000000000"},
        Case{1e16, "1e16", "10000000000000000", "10000000000000000"},
        Case{1.5e16, "1.5e16", "15000000000000000", "15000000000000000"},
        Case{1e20, "1e20", "100000000000000000000", "100000000000000000000"},
        Case{1e21, "1e21", "1e+21", "1000000000000000000000"},
        Case{1.25e22, "1.25e22", "1.25e+22", "12500000000000000000000"},
        Case{1e-5, "0.00001", "0.00001", "0.00001"}, Case{1e-6, "1e-6", "0.000001", "0.000001"},
        Case{1.5e-7, "1.5e-7", "1.5e-7", "0.00000015"},
        Case{5e-324, "5e-324", "5e-324", "0." + std::string(323, '0') + "5"},
        Case{1.7976931348623157e308, "1.7976931348623157e308", "1.7976931348623157e+308",
             "17976931348623157" + std::string(292, '0')}));

// Every layout reads back as the same double.
TEST(NumberTextRoundTripTest, TextReadsBackAsTheSameDouble) {
  // -9007199254740993.0 is 2^53+1, which cannot be held exactly, so it becomes a neighbouring
  // double. The comparison is against whatever value the literal became.
  for (double d : {0.1, 2.0 / 3.0, 1e-300, 123456789.125, -9007199254740993.0, 4.35e-9}) {
    for (const Layout& layout : {kJson, kEcmaScript, kPlain}) {
      const std::string text = to_text(d, layout);
      double back = 0;
      std::from_chars(text.data(), text.data() + text.size(), back);
      EXPECT_EQ(back, d) << text;
    }
  }
}

}  // namespace
}  // namespace tovrin::number_text
