/*
 * Checks utf8::decode and utf8::sequence_length at offset 0 against a table of byte strings, one
 * parameterised test per Case. For a valid character both report its byte length. For ill-formed
 * input, decode reports the length of the maximal ill-formed part, while sequence_length reports
 * 0.
 */
#include "tovrin/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tovrin::utf8 {
namespace {

// One input and its expected result. cp is compared only when valid is true, so the invalid cases
// carry 0.
struct Case {
  std::string bytes;
  bool valid;
  std::size_t length;  // of the character, or of the maximal ill-formed part
  char32_t cp;         // when valid
};

class DecodeTest : public ::testing::TestWithParam<Case> {};

// Every class of lead byte, with the second-byte limits that refuse
// overlong forms, surrogates and code points past U+10FFFF.
TEST_P(DecodeTest, GivesTheCharacterOrTheMaximalIllFormedPart) {
  const Case& c = GetParam();
  const Decoded d = decode(c.bytes, 0);
  EXPECT_EQ(d.valid, c.valid);
  EXPECT_EQ(d.length, c.length);
  if (c.valid) EXPECT_EQ(d.cp, c.cp);
  // sequence_length agrees with decode only for a valid character. It gives 0 otherwise, so it
  // cannot be used to step over an ill-formed part.
  EXPECT_EQ(sequence_length(c.bytes, 0), c.valid ? c.length : 0);
}

// Truncated sequences followed by "A" are split into two adjacent literals, because a hex escape
// swallows every hex digit after it and "\xC2A" would be one escape. In "\xE1\x80" then "A", the
// two prefix bytes are the ill-formed part (length 2) and the "A" is left unread.
INSTANTIATE_TEST_SUITE_P(
    Bytes, DecodeTest,
    ::testing::Values(Case{"A", true, 1, U'A'}, Case{"\xC3\xA9", true, 2, U'\u00E9'},
                      Case{"\xE2\x82\xAC", true, 3, U'\u20AC'},
                      Case{"\xF0\x9F\x98\x80", true, 4, U'\U0001F600'},
                      Case{"\xF4\x8F\xBF\xBF", true, 4, U'\U0010FFFF'}, Case{"\x80", false, 1, 0},
                      Case{"\xC0\x80", false, 1, 0}, Case{"\xC2", false, 1, 0},
                      Case{"\xC2"
                           "A",
                           false, 1, 0},
                      Case{"\xE0\x80\x80", false, 1, 0}, Case{"\xED\xA0\x80", false, 1, 0},
                      Case{"\xE1\x80", false, 2, 0},
                      Case{"\xE1\x80"
                           "A",
                           false, 2, 0},
                      Case{"\xF0\x8F\xBF\xBF", false, 1, 0}, Case{"\xF4\x90\x80\x80", false, 1, 0},
                      Case{"\xF0\x9F\x98", false, 3, 0},
                      Case{"\xF0\x9F"
                           "A",
                           false, 2, 0},
                      Case{"\xF5\x80\x80\x80", false, 1, 0}));

}  // namespace
}  // namespace tovrin::utf8
