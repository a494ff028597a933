// Any text: parse never crashes, parse_secret reads and fails exactly as it
// does, and what parses writes back to text that parses to the same value.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tovrin/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = tovrin::json::parse(text);
  tovrin::json::JsonValue secret;
  auto secret_read = tovrin::json::parse_secret(text, secret);
  if (secret_read.has_value() != value.has_value()) std::abort();
  if (!value) {
    if (secret_read.error().message != value.error().message) std::abort();
    return 0;
  }
  if (!(secret == *value)) std::abort();
  auto compact = tovrin::json::to_compact_string(*value);
  if (!compact) std::abort();
  auto again = tovrin::json::parse(*compact);
  if (!again || !(*again == *value)) std::abort();
  return 0;
}
