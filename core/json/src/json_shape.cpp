// Reading a few members out of a value's text without building the rest.
#include "json_internal.hpp"

namespace tovrin::json::detail {

namespace {

const Shape* find(std::span<const Shape> members, std::string_view name) {
  for (const Shape& m : members) {
    if (m.name == name) return &m;
  }
  return nullptr;
}

JsonResult<void> pick(TextReader& r, std::span<const Shape> members, JsonValue& out);

// A member the shape names: a scalar when it has no members of its own.
JsonResult<void> pick_member(TextReader& r, const Shape& shape, JsonValue& out) {
  const int c = r.peek_ws();
  if (!shape.members.empty()) return pick(r, shape.members, out);
  if (c == '{' || c == '[') {
    out = nullptr;
    return r.skip_value();
  }
  return r.parse_value(out);
}

JsonResult<void> pick(TextReader& r, std::span<const Shape> members, JsonValue& out) {
  if (r.peek_ws() != '{') {
    out = nullptr;
    return r.skip_value();
  }
  r.eat();
  Object picked;
  for (bool first = true;; first = false) {
    std::string_view key;
    auto more = r.next_key(first, key, Mode::Skip);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    const Shape* shape = find(members, key);  // before the next string reuses the view
    if (auto c = r.colon(); !c) return c;
    if (!shape) {
      if (auto s = r.skip_value(); !s) return s;
      continue;
    }
    JsonValue value;
    if (auto p = pick_member(r, *shape, value); !p) return p;
    picked.insert_or_assign(std::string(shape->name), std::move(value));
  }
  out = JsonValue(std::move(picked));
  return {};
}

}  // namespace

}  // namespace tovrin::json::detail

namespace tovrin::json {

JsonResult<JsonValue> parse_shape(std::string_view text, std::span<const Shape> members) {
  detail::TextReader reader(text);
  JsonValue out;
  if (auto r = detail::pick(reader, members, out); !r) return std::unexpected(std::move(r.error()));
  if (auto r = reader.end(); !r) return std::unexpected(std::move(r.error()));
  return out;
}

}  // namespace tovrin::json
