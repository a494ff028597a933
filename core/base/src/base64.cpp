/*
 * Encodes bytes as padded standard base64 and decodes it strictly. Encoding packs each three bytes
 * into a 24-bit number and emits four six-bit symbols, padding a last group of one or two bytes
 * with '='. Decoding reads every whole quad before the final group, then checks that group's pads,
 * symbol count and unused low bits, and returns the first fault it meets as text.
 */
#include "tovrin/base64.hpp"

#include "tovrin/secret.hpp"

#include <array>
#include <cstddef>

namespace tovrin::base64 {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xff;

// Maps each byte to its six-bit value, and every byte outside the alphabet, '=' included, to
// kInvalid.
constexpr std::array<std::uint8_t, 256> kValues = [] {
  std::array<std::uint8_t, 256> t{};
  t.fill(kInvalid);
  for (std::uint8_t i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = i;
  return t;
}();

std::uint8_t value_of(char c) { return kValues[static_cast<unsigned char>(c)]; }

std::string invalid_symbol(char c, std::size_t offset) {
  return "Invalid symbol " + std::to_string(static_cast<unsigned char>(c)) + ", offset " +
         std::to_string(offset) + ".";
}

}  // namespace

std::string encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Four symbols for each started group of three bytes: 5 bytes reserve (5+2)/3*4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t n = bytes[i] << 16;
    if (rest == 2) n |= bytes[i + 1] << 8;
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    // One leftover byte gives two symbols and two pads, and two bytes give three symbols and one
    // pad: {0x4d} encodes as "TQ==".
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// The order of the checks decides which fault is reported for text with
// several; callers show these texts to users, so keep it stable.
std::expected<std::vector<std::uint8_t>, std::string> decode(std::string_view text) {
  const std::size_t len = text.size();
  const std::size_t rem = len % 4;
  // For a length of 4k+1, an invalid last symbol is reported at its offset before any fault in the
  // earlier quads.
  if (rem == 1 && text[len - 1] != '=' && value_of(text[len - 1]) == kInvalid) {
    return std::unexpected(invalid_symbol(text[len - 1], len - 1));
  }

  // Whole quads before the final group, which may hold padding.
  const std::size_t tail = rem == 0 ? 4 : rem;
  // The final group is the last four symbols, or the last one to three when the length is not a
  // multiple of four: 10 symbols give start 8 and a two-symbol group.
  const std::size_t start = len > tail ? len - tail : 0;
  std::vector<std::uint8_t> out;
  out.reserve(start / 4 * 3 + 3);
  // Decoded text may be a secret key: a failed decode leaves nothing of it in
  // freed memory.
  struct WipeUnlessKept {
    std::vector<std::uint8_t>& bytes;
    bool keep = false;
    ~WipeUnlessKept() {
      if (!keep) secret::wipe(bytes);
    }
  } guard{out};
  for (std::size_t i = 0; i < start; i += 4) {
    std::uint32_t n = 0;
    for (std::size_t j = i; j < i + 4; ++j) {
      const std::uint8_t v = value_of(text[j]);
      if (v == kInvalid) return std::unexpected(invalid_symbol(text[j], j));
      n = (n << 6) | v;
    }
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    out.push_back(static_cast<std::uint8_t>(n >> 8));
    out.push_back(static_cast<std::uint8_t>(n));
  }

  std::size_t pads = 0;
  std::size_t morsels = 0;
  std::size_t first_pad = 0;
  char last_symbol = 0;
  std::uint32_t n = 0;
  for (std::size_t k = 0; start + k < len; ++k) {
    const char c = text[start + k];
    if (c == '=') {
      // A pad among the first two symbols of the final group is refused at its offset.
      if (k < 2) return std::unexpected(invalid_symbol('=', start + (pads > 0 ? first_pad : k)));
      if (pads == 0) first_pad = k;
      ++pads;
      continue;
    }
    // A symbol after a pad is refused, and the error names the first pad's offset.
    if (pads > 0) return std::unexpected(invalid_symbol('=', start + first_pad));
    const std::uint8_t v = value_of(c);
    if (v == kInvalid) return std::unexpected(invalid_symbol(c, start + k));
    n = (n << 6) | v;
    ++morsels;
    last_symbol = c;
  }
  // Fewer than two symbols carry no whole byte; the length reported counts only the symbols that
  // are not pads.
  if (len > 0 && morsels < 2) {
    return std::unexpected("Invalid input length: " + std::to_string(start + morsels));
  }
  // Symbols and pads must fill a whole group: "TQ=" and "TQ" both fail here.
  if ((pads + morsels) % 4 != 0) return std::unexpected(std::string("Invalid padding"));

  // 2, 3 or 4 symbols carry 1, 2 or 3 bytes; the bits left over must be zero
  // so that every byte string has exactly one accepted text.
  const std::size_t extra_bits = morsels * 6 % 8;
  // With two symbols, 12 bits hold one byte and 4 are left over; "TR==" fails here because 'R'
  // sets one of them.
  if (morsels > 0 && (n & ((1u << extra_bits) - 1)) != 0) {
    return std::unexpected("Invalid last symbol " +
                           std::to_string(static_cast<unsigned char>(last_symbol)) + ", offset " +
                           std::to_string(start + morsels - 1) + ".");
  }
  n >>= extra_bits;
  const std::size_t count = morsels * 6 / 8;
  // Bytes come out high first: three symbols give 18 bits, shifted down by 2 to 16, which yield
  // two bytes.
  for (std::size_t b = count; b-- > 0;) out.push_back(static_cast<std::uint8_t>(n >> (8 * b)));
  // Only a successful decode keeps its bytes; every early return above wipes them.
  guard.keep = true;
  return out;
}

}  // namespace tovrin::base64
