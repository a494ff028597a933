// Building blocks of the class definitions: deallocation, attribute getters
// and the conversion of held fields into new Python values.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "call.hpp"
#include "convert.hpp"
#include "lists.hpp"
#include "text.hpp"
#include "types.hpp"

namespace tovrin::py::types {

// The value of `self` in a slot or method of T's class. Raises TypeError and
// throws PyErrSet when `self` is of another class or holds no value.
template <class T>
const T& value_of(PyObject* self) {
  return *static_cast<const T*>(record_of(self, class_id<T>));
}

template <class T>
void dealloc(PyObject* self) {
  delete static_cast<T*>(reinterpret_cast<Holder*>(self)->value);
  free_instance(self);
}

// tp_new of every class without a constructor.
PyObject* no_constructor(PyTypeObject* type, PyObject* args, PyObject* kwargs);

// Creates a class from its slots (entries with slot 0 are skipped): no
// module, immutable, not subclassable. Arrays the slots point to must be
// static; so must the documentation text.
PyTypeObject* make_class(ClassId id, std::initializer_list<PyType_Slot> slots);

// Held fields as new Python values.
inline Ref out(const std::string& s) { return new_str(s); }
inline Ref out(const std::optional<std::string>& s) {
  return s ? new_str(*s) : Ref::borrow(Py_None);
}
inline Ref out(std::uint8_t n) { return check_ref(PyLong_FromUnsignedLong(n)); }
inline Ref out(std::uint64_t n) { return check_ref(PyLong_FromUnsignedLongLong(n)); }
inline Ref out(bool b) { return Ref::borrow(b ? Py_True : Py_False); }
inline Ref out(const json::JsonValue& v) { return convert::to_python(v); }
inline Ref out(const std::optional<json::JsonValue>& v) {
  return v ? convert::to_python(*v) : Ref::borrow(Py_None);
}
// Nested records: a new object around a copy.
template <class R>
  requires is_class<R>
Ref out(const R& r) {
  return wrap(R(r));
}
template <class R>
  requires is_class<R>
Ref out(const std::optional<R>& r) {
  return r ? wrap(R(*r)) : Ref::borrow(Py_None);
}
template <class R>
Ref out(const std::vector<R>& items) {
  return list_of(items.size(), [&](std::size_t i) { return out(items[i]); });
}

// Getter of a plain member: a new value on every read.
template <class T, auto Member>
PyObject* get(PyObject* self, void* /*closure*/) {
  return guard([&] { return out(value_of<T>(self).*Member).release(); });
}

// Getter computed by `Fn(const T&) -> Ref`.
template <class T, Ref (*Fn)(const T&)>
PyObject* get_with(PyObject* self, void* /*closure*/) {
  return guard([&] { return Fn(value_of<T>(self)).release(); });
}

template <class T, auto Member>
constexpr PyGetSetDef attr(const char* name) {
  return PyGetSetDef{name, get<T, Member>, nullptr, nullptr, nullptr};
}
template <class T, Ref (*Fn)(const T&)>
constexpr PyGetSetDef attr_with(const char* name) {
  return PyGetSetDef{name, get_with<T, Fn>, nullptr, nullptr, nullptr};
}

// The getters of a described record (record_getters.cpp): one per member, in
// declaration order, each building a new value on every read; a nested record
// reads as a new object around a copy. Made once; the array lives for the
// process.
PyGetSetDef* member_getters(ClassId id, const json::RecordSpec& spec);
template <class T>
PyGetSetDef* member_getters() {
  return member_getters(class_id<T>, json::RecordTraits<T>::spec());
}

}  // namespace tovrin::py::types
