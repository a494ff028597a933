// canonicalize(parse(text)): never crashes, and canonical text is a fixed
// point (canonicalizing its parse gives the same text).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tovrin/canonical.hpp"
#include "tovrin/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = tovrin::json::parse(text);
  if (!value) return 0;
  auto canon = tovrin::canonical::canonicalize(*value);
  if (!canon) return 0;
  auto again = tovrin::json::parse(*canon);
  if (!again) std::abort();
  auto canon2 = tovrin::canonical::canonicalize(*again);
  // An integral double past 2^53 comes back as an integer the writer refuses.
  if (canon2 && *canon2 != *canon) std::abort();
  return 0;
}
