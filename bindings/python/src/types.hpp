// The classes that carry structured results to Python: immutable
// heap types (no subclassing, no attribute dict) whose getters build a new
// value on every read. Each instance owns one C++ value, moved or copied in
// when the object is made and never changed afterwards.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "call.hpp"
#include "lists.hpp"
#include "python.hpp"
#include "ref.hpp"
#include "tovrin/audit.hpp"
#include "tovrin/identity.hpp"
#include "tovrin/receipt.hpp"

namespace tovrin::py::types {

// The fields of a KeyPair object. The secret text is wiped when dropped.
struct KeyPair {
  std::string secret_key;
  std::string public_key;

  KeyPair(std::string secret, std::string pub)
      : secret_key(std::move(secret)), public_key(std::move(pub)) {}
  KeyPair(const KeyPair&) = default;
  KeyPair(KeyPair&&) noexcept = default;
  ~KeyPair();
};

// Every class, in registration order: the C++ value it holds and its name.
// The one list of them; the ids, the names, the count, the type lookups and
// the definitions below all follow it. (A macro list: C++ has no other way to
// give one list both types and names.)
#define TOVRIN_PY_CLASSES(X)                   \
  X(receipt::Action, Action)                   \
  X(receipt::Signer, Signer)                   \
  X(receipt::Receipt, Receipt)                 \
  X(receipt::Response, Response)               \
  X(receipt::CompoundReceipt, CompoundReceipt) \
  X(KeyPair, KeyPair)                          \
  X(identity::KeyInfo, KeyInfo)                \
  X(audit::AuditRecord, AuditRecord)           \
  X(audit::ChainBreak, ChainBreak)             \
  X(audit::ChainStatus, ChainStatus)           \
  X(audit::VerifyFailure, VerifyFailure)       \
  X(audit::VerifyResult, VerifyResult)         \
  X(receipt::ServerInfo, ServerInfo)           \
  X(receipt::BilateralReceipt, BilateralReceipt)

#define TOVRIN_PY_ID(Type, Name) Name,
enum class ClassId { TOVRIN_PY_CLASSES(TOVRIN_PY_ID) };
#undef TOVRIN_PY_ID

template <class T>
inline constexpr bool is_class = false;
template <class T>
inline constexpr ClassId class_id = ClassId::Action;
#define TOVRIN_PY_CLASS(Type, Name)            \
  template <>                                  \
  inline constexpr bool is_class<Type> = true; \
  template <>                                  \
  inline constexpr ClassId class_id<Type> = ClassId::Name;
TOVRIN_PY_CLASSES(TOVRIN_PY_CLASS)
#undef TOVRIN_PY_CLASS

// Makes T's class (receipt_types.cpp, result_types.cpp); called once, by
// type_object. Throws PyErrSet.
template <class T>
PyTypeObject* define_class();
#define TOVRIN_PY_DEFINE(Type, Name) \
  template <>                        \
  PyTypeObject* define_class<Type>();
TOVRIN_PY_CLASSES(TOVRIN_PY_DEFINE)
#undef TOVRIN_PY_DEFINE

// The class name, as in messages ("Receipt").
const char* class_name(ClassId id);
template <class T>
const char* class_name() {
  return class_name(class_id<T>);
}

// The class object, created on first use and kept for the process.
// Borrowed. Throws PyErrSet if the interpreter refuses to create it.
PyTypeObject* type_object(ClassId id);

// Adds the classes to the module in registration order. 0 or -1.
int register_types(PyObject* module);

// Internal: object layout shared by all classes.
struct Holder {
  PyObject_HEAD void* value;
};
// A new instance of `type` that owns `value` (taken over). Throws PyErrSet.
Ref adopt(PyTypeObject* type, void* value, void (*drop)(void*));
// The value that `obj`, an instance of the class `id`, holds. Raises
// TypeError and throws PyErrSet for an object of another class (PyPy's slot
// wrappers, such as KeyPair.__repr__, take any object) and for an instance
// made without a value (object.__new__ succeeds on PyPy).
const void* record_of(PyObject* obj, ClassId id);

// A class from its slots (ended by a zero slot, arrays static): a heap type
// on CPython; on PyPy a static type (pypy_types.cpp). Throws PyErrSet.
PyTypeObject* new_class(const char* name, const PyType_Slot* slots);
// Frees an instance's memory and what it holds of its class.
void free_instance(PyObject* self);

// A new object owning a copy of `value`, a record that `spec` describes, of
// that record's class. Throws PyErrSet.
Ref wrap_copy(json::SpecOf spec, const void* value);

// A new object of T's class owning `value`. Throws PyErrSet.
template <class T>
  requires is_class<T>
Ref wrap(T value) {
  auto* owned = new T(std::move(value));
  return adopt(type_object(class_id<T>), owned, [](void* p) { delete static_cast<T*>(p); });
}

// A new list of new objects of T's class, each owning one moved item.
// Throws PyErrSet.
template <class T>
  requires is_class<T>
Ref wrap_list(std::vector<T> items) {
  return list_of(items.size(), [&](std::size_t i) { return wrap(std::move(items[i])); });
}

// The value held by `obj` if it is an instance of T's class, else null.
// Raises TypeError for an instance that holds none (see record_of).
template <class T>
  requires is_class<T>
const T* held(PyObject* obj) {
  if (Py_TYPE(obj) != type_object(class_id<T>)) return nullptr;
  return static_cast<const T*>(record_of(obj, class_id<T>));
}

}  // namespace tovrin::py::types
