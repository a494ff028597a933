#include <algorithm>
#include <numeric>

#include "tovrin/json.hpp"
#include "tovrin/secret.hpp"

namespace tovrin::json {

namespace {
// std::string compares bytes as unsigned char, which is the member order.
auto lower(std::vector<Object::Member>& members, std::string_view key) {
  return std::lower_bound(members.begin(), members.end(), key,
                          [](const Object::Member& m, std::string_view k) { return m.first < k; });
}
}  // namespace

void Object::insert_or_assign(std::string key, JsonValue value) {
  // Parsers and builders mostly append in order; check the end first.
  if (members_.empty() || members_.back().first < key) {
    members_.emplace_back(std::move(key), std::move(value));
    return;
  }
  auto it = lower(members_, key);
  if (it != members_.end() && it->first == key) {
    it->second = std::move(value);
  } else {
    members_.emplace(it, std::move(key), std::move(value));
  }
}

JsonValue* Object::find(std::string_view key) {
  auto it = lower(members_, key);
  return it != members_.end() && it->first == key ? &it->second : nullptr;
}

const JsonValue* Object::find(std::string_view key) const {
  return const_cast<Object*>(this)->find(key);
}

Object Object::from_members(std::vector<Member> members) {
  Object out;
  // Text written by this library is already in order: keep its vector.
  if (std::adjacent_find(members.begin(), members.end(), [](const Member& a, const Member& b) {
        return !(a.first < b.first);
      }) == members.end()) {
    out.members_ = std::move(members);
    return out;
  }
  out.members_.reserve(members.size());
  auto take = [&](Member& m) {
    // Of equal keys the one taken later (later in the input) wins. The one
    // it replaces is wiped: it may have been a secret, and after this no
    // one could reach it to wipe it.
    if (!out.members_.empty() && out.members_.back().first == m.first) {
      wipe(out.members_.back().second);
      out.members_.back().second = std::move(m.second);
    } else {
      out.members_.push_back(std::move(m));
    }
  };
  auto by_key = [](const Member& a, const Member& b) { return a.first < b.first; };
  if (std::is_sorted(members.begin(), members.end(), by_key)) {
    for (auto& m : members) take(m);
    return out;
  }
  // Sort positions by (key, position) so that equal keys keep input order.
  std::vector<std::size_t> order(members.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const int c = members[a].first.compare(members[b].first);
    return c != 0 ? c < 0 : a < b;
  });
  for (std::size_t i : order) take(members[i]);
  return out;
}

bool nests_within(const JsonValue& value, int levels) {
  if (value.is_array()) {
    if (levels == 0) return false;
    for (const auto& item : value.as_array()) {
      if (!nests_within(item, levels - 1)) return false;
    }
  } else if (value.is_object()) {
    if (levels == 0) return false;
    for (const auto& [key, item] : value.as_object()) {
      if (!nests_within(item, levels - 1)) return false;
    }
  }
  return true;
}

void wipe(JsonValue& value) {
  switch (value.type()) {
    case JsonValue::Type::String: secret::wipe(value.as_string()); break;
    case JsonValue::Type::Array:
      for (auto& item : value.as_array()) wipe(item);
      break;
    case JsonValue::Type::Object:
      for (auto& [key, member] : value.as_object()) {
        secret::wipe(key);
        wipe(member);
      }
      break;
    default: break;
  }
}

bool operator==(const Object& a, const Object& b) { return a.members_ == b.members_; }

const JsonValue* JsonValue::get(std::string_view key) const {
  return is_object() ? as_object().find(key) : nullptr;
}

}  // namespace tovrin::json
