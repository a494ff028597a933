// Decimal text of doubles: the shortest digits that read back as the same
// double, laid out in one of the forms the system writes.
#pragma once

#include <climits>
#include <string>

namespace tovrin::number_text {

// Where the digits go. With the decimal point `point` places after the
// first digit (1 for 1.5, 0 for 0.15, -1 for 0.015, 3 for 100), plain digits
// are written while min_point < point <= max_point, d.ddde<x> beyond.
struct Layout {
  int min_point;
  int max_point;
  bool whole_suffix;   // whole numbers written plain end in ".0"
  bool exponent_plus;  // positive exponents carry a '+'
};

// JSON as the compact writer and messages write it: 1.0, 0.00001, 1e16, 1e-6.
inline constexpr Layout kJson{-5, 16, true, false};
// ECMAScript's Number::toString: 1, 0.000001, 1e+21, 1e-7.
inline constexpr Layout kEcmaScript{-6, 21, false, true};
// Plain decimal, never an exponent: 100000000000000000000, 0.0000001.
inline constexpr Layout kPlain{INT_MIN, INT_MAX, false, false};

// Appends finite `d` laid out by `layout`; zero is "0" ("-0" for -0.0)
// before any suffix.
void append(double d, const Layout& layout, std::string& out);
std::string to_text(double d, const Layout& layout);

}  // namespace tovrin::number_text
