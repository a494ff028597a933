// Parsing any text fails cleanly or yields an instant with valid nanoseconds:
// below one second, or below two within a leap second (seconds field 60).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tovrin/rfc3339.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto dt = tovrin::rfc3339::parse(text);
  if (!dt) return 0;
  const bool leap = text.substr(17, 2) == "60";  // YYYY-MM-DDTHH:MM:SS
  if (dt->instant.nanos >= (leap ? 2'000'000'000u : 1'000'000'000u)) std::abort();
  if (leap && dt->instant.nanos < 1'000'000'000u) std::abort();
  if (tovrin::rfc3339::whole_seconds_between(dt->instant, dt->instant) != 0) std::abort();
  (void)tovrin::rfc3339::format_date(*dt);
  return 0;
}
