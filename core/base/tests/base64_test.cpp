/*
 * Tests the base64 codec. It covers standard vectors with padding, round trips of every byte value
 * at each tail length, the exact error text for malformed input, and that a byte string has only
 * one accepted encoding. bytes_of turns text into the byte vector that encode takes and decode
 * returns.
 */
#include "tovrin/base64.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovrin::base64 {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Base64Test, EncodesWithPaddingAndDecodesBack) {
  // RFC 4648 section 10 vectors.
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(encode(bytes_of(plain)), encoded);
    auto decoded = decode(encoded);
    ASSERT_TRUE(decoded.has_value()) << encoded << ": " << decoded.error();
    EXPECT_EQ(*decoded, bytes_of(plain)) << encoded;
  }
}

TEST(Base64Test, RoundTripsEveryByteValueAtEveryTailLength) {
  std::vector<std::uint8_t> all;
  // Descending values make every byte 0..255 appear. The three lengths leave remainders 2, 0 and 1
  // modulo 3, which covers every padding case.
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(255 - i));
  for (std::size_t n : {254u, 255u, 256u}) {
    const std::span<const std::uint8_t> part(all.data(), n);
    const std::string text = encode(part);
    EXPECT_EQ(text.size() % 4, 0u);
    auto back = decode(text);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_TRUE(std::equal(back->begin(), back->end(), part.begin(), part.end()));
  }
  // These bits map to symbols 62 and 63, which must come out as '+' and '/' rather than the
  // URL-safe '-' and '_'.
  EXPECT_EQ(encode(std::vector<std::uint8_t>{0xfb, 0xff, 0xbf}), "+/+/");
}

TEST(Base64Test, RefusesMalformedTextWithItsExactDescription) {
  // 32 bytes are ten full groups plus two bytes, so the text is 40 symbols, then three more and
  // one '='.
  const std::string key32 = encode(std::vector<std::uint8_t>(32, 0x5a));  // 44 chars, one '='
  // Each message gives the byte as a decimal value and a zero-based offset. For example, a newline
  // after the 44-character key is "symbol 10, offset 44", and a first byte of UTF-8 'é' is 195.
  const std::pair<std::string, const char*> cases[] = {
      {key32.substr(0, 43), "Invalid padding"},
      {key32 + "\n", "Invalid symbol 10, offset 44."},
      {"QUJD\n", "Invalid symbol 10, offset 4."},
      {"A", "Invalid input length: 1"},
      {"QUJDA", "Invalid input length: 5"},
      {"QQ", "Invalid padding"},
      {"QUJDQQ=", "Invalid padding"},
      {"QR==", "Invalid last symbol 82, offset 1."},
      {"QUJDQR==", "Invalid last symbol 82, offset 5."},
      {"QUF=", "Invalid last symbol 70, offset 2."},
      {"QQ=A", "Invalid symbol 61, offset 2."},
      {"QQ=\n", "Invalid symbol 61, offset 2."},
      {"=AAA", "Invalid symbol 61, offset 0."},
      {"Q===", "Invalid symbol 61, offset 1."},
      {"QUJD=", "Invalid symbol 61, offset 4."},
      {"QUJD====", "Invalid symbol 61, offset 4."},
      {"QU=DQUJD", "Invalid symbol 61, offset 2."},
      {"QUJD QUJD", "Invalid symbol 32, offset 4."},
      {" QUJD", "Invalid symbol 32, offset 0."},
      {"QUJD ", "Invalid symbol 32, offset 4."},
      {"QUJ-", "Invalid symbol 45, offset 3."},
      {"QU_D", "Invalid symbol 95, offset 2."},
      {"QUJD\xc3\xa9Q=", "Invalid symbol 195, offset 4."},
      // A bad final byte of a one-symbol group is reported before earlier faults.
      {"Q!JD\n", "Invalid symbol 10, offset 4."},
      {"Q!JDA", "Invalid symbol 33, offset 1."},
  };
  for (const auto& [text, message] : cases) {
    auto decoded = decode(text);
    ASSERT_FALSE(decoded.has_value()) << '"' << text << '"';
    EXPECT_EQ(decoded.error(), message) << '"' << text << '"';
  }
}

TEST(Base64Test, AcceptsExactlyOneTextPerByteString) {
  // Of the 64 final symbols after "Q", only those with zero low bits decode.
  int accepted = 0;
  for (char c :
       std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")) {
    if (decode(std::string("Q") + c + "==").has_value()) ++accepted;
  }
  // After "Q", one byte needs only two bits of the last symbol, and its low four bits must be
  // zero. That leaves 'A', 'Q', 'g' and 'w'.
  EXPECT_EQ(accepted, 4);
}

}  // namespace
}  // namespace tovrin::base64
