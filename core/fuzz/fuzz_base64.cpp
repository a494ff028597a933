// Strict decoding: whatever decodes re-encodes to exactly the input.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tovrin/base64.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto bytes = tovrin::base64::decode(text);
  if (bytes && tovrin::base64::encode(*bytes) != text) std::abort();
  return 0;
}
