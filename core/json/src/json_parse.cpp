#include "json_internal.hpp"

namespace tovrin::json {

JsonResult<JsonValue> parse(std::string_view text) {
  detail::TextReader reader(text);
  JsonValue value;
  if (auto r = reader.parse_value(value); !r) return std::unexpected(std::move(r.error()));
  if (auto r = reader.end(); !r) return std::unexpected(std::move(r.error()));
  return value;
}

}  // namespace tovrin::json
