// Any text: parse never crashes, and what parses writes back to text that
// parses to the same value.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tovrin/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = tovrin::json::parse(text);
  if (!value) return 0;
  auto compact = tovrin::json::to_compact_string(*value);
  if (!compact) std::abort();
  auto again = tovrin::json::parse(*compact);
  if (!again || !(*again == *value)) std::abort();
  return 0;
}
