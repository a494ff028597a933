/*
 * Writes a double as the shortest decimal digits that read back as the same value, placed
 * according to a Layout that sets when to switch to exponent form, whether a positive exponent
 * gets '+', and whether whole numbers end in ".0". append splits the std::to_chars scientific text
 * into a digit string and a decimal-point position, then picks one of four placements. to_text
 * wraps append to return a new string.
 */
#include "tovrin/number_text.hpp"

#include <charconv>
#include <string_view>

namespace tovrin::number_text {

void append(double d, const Layout& layout, std::string& out) {
  // The shortest round-trip digits come from std::to_chars; only their
  // placement is ours.
  char sci[32];
  const auto res = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific);
  std::string_view text(sci, static_cast<std::size_t>(res.ptr - sci));  // [-]d[.ddd]e(+|-)xx
  if (text.front() == '-') {
    out.push_back('-');
    text.remove_prefix(1);
  }
  const std::size_t e_pos = text.find('e');
  char digits[20];
  int count = 0;
  for (char c : text.substr(0, e_pos)) {
    if (c != '.') digits[count++] = c;
  }
  while (count > 1 && digits[count - 1] == '0') --count;  // to_chars never pads, but be safe
  int exp10 = 0;
  std::string_view exp_text = text.substr(e_pos + 1);
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp10);
  // point is the count of digits before the decimal point. For 123.456, to_chars gives
  // 1.23456e+02, so exp10 is 2 and point is 3.
  const int point = exp10 + 1;

  const std::string_view all(digits, static_cast<std::size_t>(count));
  // Exponent form is used whenever point falls outside (min_point, max_point]. Zero comes out of
  // to_chars as 0e+00, which gives point 1.
  if (point <= layout.min_point || point > layout.max_point) {
    out.push_back(digits[0]);
    if (count > 1) {
      out.push_back('.');
      out.append(all.substr(1));
    }
    out.push_back('e');
    if (exp10 > 0 && layout.exponent_plus) out.push_back('+');
    out += std::to_string(exp10);
  } else if (point >= count) {
    out.append(all);
    out.append(static_cast<std::size_t>(point - count), '0');
    if (layout.whole_suffix) out += ".0";
  } else if (point > 0) {
    out.append(all.substr(0, static_cast<std::size_t>(point)));
    out.push_back('.');
    out.append(all.substr(static_cast<std::size_t>(point)));
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out.append(all);
  }
}

std::string to_text(double d, const Layout& layout) {
  std::string out;
  append(d, layout, out);
  return out;
}

}  // namespace tovrin::number_text
