/*
 * Builds the Python classes from the TOVRIN_PY_CLASSES list. kClasses pairs each ClassId, by
 * position, with its qualified name, its definer, its record spec and a copier. type_object makes
 * each class on first use and caches it in g_types; register_types then adds every class to the
 * module. wrap and adopt put a C++ value into a Holder instance, and record_of takes it back out
 * after an exact type check.
 */
#include <array>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "class_def.hpp"
#include "module.hpp"
#include "text.hpp"
#include "tovrin/crypto.hpp"
#include "tovrin/secret.hpp"

namespace tovrin::py::types {
namespace {

// "builtins." is how the interpreter spells "no module": __module__ reads
// "builtins" and the repr shows the bare name. A dotless name would do the
// same but warns (DeprecationWarning, an import error under -W error).
constexpr std::string_view kNoModule = "builtins.";

// The address of RecordTraits<T>::spec when that trait exists, else null; wrap_copy matches on it.
template <class T>
constexpr json::SpecOf spec_of() {
  if constexpr (requires { json::RecordTraits<T>::spec(); })
    return &json::RecordTraits<T>::spec;
  else
    return nullptr;
}

struct ClassEntry {
  const char* spec_name;  // "builtins.Action"
  PyTypeObject* (*define)();
  json::SpecOf spec;                      // null for a class that holds no described record
  Ref (*copy_to_new)(const void* value);  // see wrap_copy
};

#define TOVRIN_PY_ENTRY(Type, Name)                        \
  {"builtins." #Name, define_class<Type>, spec_of<Type>(), \
   [](const void* v) { return wrap(Type(*static_cast<const Type*>(v))); }},
// The entries follow the macro order, so a ClassId's numeric value indexes this array directly.
const ClassEntry kClasses[] = {TOVRIN_PY_CLASSES(TOVRIN_PY_ENTRY)};
#undef TOVRIN_PY_ENTRY
constexpr std::size_t kClassCount = std::size(kClasses);

const ClassEntry& entry(ClassId id) { return kClasses[static_cast<std::size_t>(id)]; }

// Created once per process under the interpreter lock; never released, so
// instances made before a re-import keep their class.
std::array<PyTypeObject*, kClassCount> g_types{};

}  // namespace

KeyPair::~KeyPair() { secret::wipe(secret_key); }

// Skips the "builtins." prefix: "builtins.Receipt" yields "Receipt".
const char* class_name(ClassId id) { return entry(id).spec_name + kNoModule.size(); }

PyTypeObject* type_object(ClassId id) {
  PyTypeObject*& slot = g_types.at(static_cast<std::size_t>(id));
  // If define throws, the slot stays null and the next call tries again.
  if (slot == nullptr) slot = entry(id).define();
  return slot;
}

Ref wrap_copy(json::SpecOf spec, const void* value) {
  // A linear search in registration order; the first entry whose spec matches makes the copy.
  for (const ClassEntry& c : kClasses) {
    if (c.spec == spec) return c.copy_to_new(value);
  }
  throw std::logic_error("record without a class");
}

int register_types(PyObject* module) {
  for (std::size_t i = 0; i < kClassCount; ++i) {
    PyTypeObject* type;
    try {
      type = type_object(static_cast<ClassId>(i));
    } catch (const PyErrSet&) {
      return -1;
    }
    // Borrowed, so g_types keeps its own reference after the module takes one.
    if (add_object(module, class_name(static_cast<ClassId>(i)),
                   Ref::borrow(reinterpret_cast<PyObject*>(type))) < 0) {
      return -1;
    }
  }
  return 0;
}

Ref adopt(PyTypeObject* type, void* value, void (*drop)(void*)) {
  PyObject* obj = PyType_GenericAlloc(type, 0);
  if (obj == nullptr) {
    // The value was already taken over, so it is freed here rather than leaked.
    drop(value);
    throw PyErrSet{};
  }
  reinterpret_cast<Holder*>(obj)->value = value;
  return Ref(obj);
}

PyObject* no_constructor(PyTypeObject* type, PyObject* /*args*/, PyObject* /*kwargs*/) {
  return guard([&]() -> PyObject* {
    Ref name = check_ref(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__name__"));
    PyErr_Format(PyExc_TypeError, "No constructor defined for %U", name.get());
    return nullptr;
  });
}

const void* record_of(PyObject* obj, ClassId id) {
  // Exact type identity: even a subclass of the class is refused.
  if (Py_TYPE(obj) != type_object(id)) {
    Ref got = type_qualname(obj);
    if (!got) throw PyErrSet{};
    PyErr_Format(PyExc_TypeError, "'%s' object expected, got '%U'", class_name(id), got.get());
    throw PyErrSet{};
  }
  // Null for an instance created without a value, such as through object.__new__ on PyPy.
  const void* value = reinterpret_cast<Holder*>(obj)->value;
  if (value == nullptr) {
    PyErr_Format(PyExc_TypeError, "'%s' object holds no record", class_name(id));
    throw PyErrSet{};
  }
  return value;
}

PyTypeObject* make_class(ClassId id, std::initializer_list<PyType_Slot> slots) {
  std::vector<PyType_Slot> used;
  for (const PyType_Slot& s : slots) {
    // Zero entries are skipped, so a caller can pass a zero slot for one it leaves out.
    if (s.slot != 0) used.push_back(s);
  }
  // PyType_FromSpec reads slots until this zero terminator.
  used.push_back({0, nullptr});
  return new_class(entry(id).spec_name, used.data());
}

#ifndef PYPY_VERSION
PyTypeObject* new_class(const char* name, const PyType_Slot* slots) {
  // Each instance is one Holder with no variable part; the flags forbid subclassing and setting
  // attributes on the class.
  PyType_Spec spec{name, static_cast<int>(sizeof(Holder)), 0,
                   Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, const_cast<PyType_Slot*>(slots)};
  return reinterpret_cast<PyTypeObject*>(check(PyType_FromSpec(&spec)));
}

void free_instance(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  // The type is read before the free, because the instance's memory may not be read after it.
  auto free_slot = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_slot(self);
  Py_DECREF(type);  // instances of heap types hold their type
}
#endif

}  // namespace tovrin::py::types
