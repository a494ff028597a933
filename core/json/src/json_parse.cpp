#include "json_internal.hpp"

namespace tovrin::json {

JsonResult<JsonValue> parse(std::string_view text) {
  detail::TextReader reader(text);
  JsonValue value;
  if (auto r = reader.parse_value(value); !r) return std::unexpected(std::move(r.error()));
  if (auto r = reader.end(); !r) return std::unexpected(std::move(r.error()));
  return value;
}

JsonResult<void> parse_secret(std::string_view text, JsonValue& out) {
  using detail::TextReader;
  // Checked through before anything is built: a build that failed part-way
  // would drop the strings it had built so far without wiping them.
  {
    TextReader check(text, TextReader::HoldsSecrets{});
    if (auto r = check.check_value(/*track_canonical=*/false); !r) return r;
    if (auto r = check.end(); !r) return r;
  }
  TextReader build(text, TextReader::HoldsSecrets{});
  if (auto r = build.parse_value(out); !r) return r;
  return build.end();
}

}  // namespace tovrin::json
