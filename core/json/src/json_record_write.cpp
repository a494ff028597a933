// The record writers: compact text, value and pretty text, each walking a
// record's description.
#include <charconv>

#include "tovrin/json.hpp"

namespace tovrin::json {

namespace {

void append_uint(std::uint64_t n, std::string& out) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

// Whether the member is there to be written: absent optionals are left out.
bool present(const FieldSpec& f, const void* m) {
  switch (f.kind) {
    case FieldKind::OptString:
      return static_cast<const std::optional<std::string>*>(m)->has_value();
    case FieldKind::OptAny: return static_cast<const std::optional<JsonValue>*>(m)->has_value();
    default: return true;
  }
}

JsonResult<void> write_member_compact(const FieldSpec& f, const void* m, std::string& out) {
  switch (f.kind) {
    case FieldKind::String: write_string(*static_cast<const std::string*>(m), out); return {};
    case FieldKind::OptString:
      write_string(**static_cast<const std::optional<std::string>*>(m), out);
      return {};
    case FieldKind::U8: append_uint(*static_cast<const std::uint8_t*>(m), out); return {};
    case FieldKind::U32: append_uint(*static_cast<const std::uint32_t*>(m), out); return {};
    case FieldKind::Any: return write_compact(*static_cast<const JsonValue*>(m), out);
    case FieldKind::OptAny:
      return write_compact(**static_cast<const std::optional<JsonValue>*>(m), out);
    case FieldKind::Text: out += static_cast<const JsonText*>(m)->text; return {};
    case FieldKind::Record: return write_record_compact(f.nested(), m, out);
  }
  return {};
}

JsonValue member_value(const FieldSpec& f, const void* m) {
  switch (f.kind) {
    case FieldKind::String: return *static_cast<const std::string*>(m);
    case FieldKind::OptString: return **static_cast<const std::optional<std::string>*>(m);
    case FieldKind::U8: return std::uint64_t{*static_cast<const std::uint8_t*>(m)};
    case FieldKind::U32: return std::uint64_t{*static_cast<const std::uint32_t*>(m)};
    case FieldKind::Any: return *static_cast<const JsonValue*>(m);
    case FieldKind::OptAny: return **static_cast<const std::optional<JsonValue>*>(m);
    // Text members hold checked text, which always parses.
    case FieldKind::Text: return parse(static_cast<const JsonText*>(m)->text).value_or(JsonValue());
    // Nested records are taken whole: a signature covers them entirely.
    case FieldKind::Record: return record_value(f.nested(), m, Members::All);
  }
  return {};
}

JsonResult<void> write_member_pretty(const FieldSpec& f, const void* m, PrettyWriter& w);

// The most bytes the pretty text of a record at `depth` (1 for the outermost)
// can take, free JSON values aside: a string is at most six bytes a byte
// escaped, and quoted; a member line adds its break, indent, name and ": ".
std::size_t pretty_bound(const RecordSpec& spec, const void* record, std::size_t depth) {
  std::size_t n = 2 + 1 + 2 * depth;  // braces, and the indent of the closing one
  for (const FieldSpec& f : spec.fields) {
    const void* m = f.in(record);
    if (!present(f, m)) continue;
    n += 2 + 2 * depth + f.name.size() + 2 + 2;
    switch (f.kind) {
      case FieldKind::String: n += 6 * static_cast<const std::string*>(m)->size() + 2; break;
      case FieldKind::OptString:
        n += 6 * (*static_cast<const std::optional<std::string>*>(m))->size() + 2;
        break;
      case FieldKind::U8:
      case FieldKind::U32: n += 20; break;
      case FieldKind::Record: n += pretty_bound(f.nested(), m, depth + 1); break;
      case FieldKind::Any:
      case FieldKind::OptAny:
      case FieldKind::Text: break;
    }
  }
  return n;
}

JsonResult<void> write_pretty(const RecordSpec& spec, const void* record, PrettyWriter& w) {
  w.begin_object();
  for (const FieldSpec& f : spec.fields) {
    const void* m = f.in(record);
    if (!present(f, m)) continue;
    w.key(f.name);
    if (auto r = write_member_pretty(f, m, w); !r) return r;
  }
  w.end_object();
  return {};
}

JsonResult<void> write_member_pretty(const FieldSpec& f, const void* m, PrettyWriter& w) {
  switch (f.kind) {
    case FieldKind::String: w.value(*static_cast<const std::string*>(m)); return {};
    case FieldKind::OptString:
      w.value(**static_cast<const std::optional<std::string>*>(m));
      return {};
    case FieldKind::U8: w.value(std::uint64_t{*static_cast<const std::uint8_t*>(m)}); return {};
    case FieldKind::U32: w.value(std::uint64_t{*static_cast<const std::uint32_t*>(m)}); return {};
    case FieldKind::Any: return w.compact(*static_cast<const JsonValue*>(m));
    case FieldKind::OptAny: return w.compact(**static_cast<const std::optional<JsonValue>*>(m));
    case FieldKind::Text: return w.compact(member_value(f, m));
    case FieldKind::Record: return write_pretty(f.nested(), m, w);
  }
  return {};
}

}  // namespace

// Member names are plain ASCII and need no escaping.
JsonResult<void> write_record_compact(const RecordSpec& spec, const void* record,
                                      std::string& out) {
  out.push_back('{');
  bool first = true;
  for (const FieldSpec& f : spec.fields) {
    const void* m = f.in(record);
    if (!present(f, m)) continue;
    if (!first) out.push_back(',');
    first = false;
    out.push_back('"');
    out += f.name;
    out += "\":";
    if (auto r = write_member_compact(f, m, out); !r) return r;
  }
  out.push_back('}');
  return {};
}

JsonValue record_value(const RecordSpec& spec, const void* record, Members members) {
  std::vector<Object::Member> out;
  out.reserve(spec.fields.size());
  for (const FieldSpec& f : spec.fields) {
    if (members == Members::Covered && f.uncovered) continue;
    const void* m = f.in(record);
    if (present(f, m)) out.emplace_back(std::string(f.name), member_value(f, m));
  }
  return Object::from_members(std::move(out));
}

JsonResult<std::string> record_pretty(const RecordSpec& spec, const void* record) {
  PrettyWriter w;
  // Room for all of it at once: a buffer that regrew would leave a copy of
  // what was written so far (a key file's seed) in freed memory.
  w.reserve(pretty_bound(spec, record, 1));
  if (auto r = write_pretty(spec, record, w); !r) return std::unexpected(std::move(r.error()));
  return std::move(w).finish();
}

}  // namespace tovrin::json
