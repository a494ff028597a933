// Parsing any text fails cleanly or yields an instant with valid nanoseconds.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tovrin/rfc3339.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto dt = tovrin::rfc3339::parse(text);
  if (dt && dt->instant.nanos >= 1'000'000'000u) std::abort();
  if (dt) (void)tovrin::rfc3339::format_date(*dt);
  return 0;
}
