// Getters that follow a record's description, so a member added to a record
// reads from Python without a getter of its own.
#include <vector>

#include "class_def.hpp"
#include "errors.hpp"
#include "handed.hpp"

namespace tovrin::py::types {
namespace {

struct Member {
  ClassId id;
  const json::FieldSpec* field;
};

// Logged text, built on every read; a conversion the interpreter refuses is
// reported as SerializeError with the interpreter's text.
Ref text_out(const json::JsonText& t) {
  auto value = json::parse(t.text);
  if (!value) errors::throw_kind(ErrorKind::Serialize, value.error().message);
  try {
    return convert::to_python(*value);
  } catch (const PyErrSet&) {
    PyObject *type, *exc, *traceback;
    PyErr_Fetch(&type, &exc, &traceback);
    PyErr_NormalizeException(&type, &exc, &traceback);
    Ref owned_type(type), owned_value(exc), owned_traceback(traceback);
    Ref text = str_handed(exc);
    errors::throw_kind(ErrorKind::Serialize, utf8_of(text.get()));
  }
}

Ref member_out(const json::FieldSpec& f, const void* m) {
  using json::FieldKind;
  switch (f.kind) {
    case FieldKind::String: return out(*static_cast<const std::string*>(m));
    case FieldKind::OptString: return out(*static_cast<const std::optional<std::string>*>(m));
    case FieldKind::U8: return out(*static_cast<const std::uint8_t*>(m));
    case FieldKind::U32: return out(std::uint64_t{*static_cast<const std::uint32_t*>(m)});
    case FieldKind::Any: return out(*static_cast<const json::JsonValue*>(m));
    case FieldKind::OptAny: return out(*static_cast<const std::optional<json::JsonValue>*>(m));
    case FieldKind::Text: return text_out(*static_cast<const json::JsonText*>(m));
    case FieldKind::Record: return wrap_copy(f.nested, m);
  }
  throw std::logic_error("member of an unknown kind");
}

PyObject* get_member(PyObject* self, void* closure) {
  const Member& member = *static_cast<const Member*>(closure);
  return guard([&] {
    const json::FieldSpec& f = *member.field;
    return member_out(f, f.in(record_of(self, member.id))).release();
  });
}

}  // namespace

PyGetSetDef* member_getters(ClassId id, const json::RecordSpec& spec) {
  auto* getters = new std::vector<PyGetSetDef>();  // lives for the process, as its class does
  for (const json::FieldSpec& f : spec.fields) {
    // Member names are literals: their text ends in a null byte.
    getters->push_back({f.name.data(), get_member, nullptr, nullptr, new Member{id, &f}});
  }
  getters->push_back({nullptr, nullptr, nullptr, nullptr, nullptr});
  return getters->data();
}

}  // namespace tovrin::py::types
