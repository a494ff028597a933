#include <array>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "class_def.hpp"
#include "module.hpp"
#include "tovrin/crypto.hpp"

namespace tovrin::py::types {
namespace {

// "builtins." is how the interpreter spells "no module": __module__ reads
// "builtins" and the repr shows the bare name. A dotless name would do the
// same but warns (DeprecationWarning, an import error under -W error).
constexpr std::string_view kNoModule = "builtins.";
constexpr std::array<const char*, kClassCount> kSpecNames = {
    "builtins.Action",        "builtins.Signer",       "builtins.Receipt",
    "builtins.Response",      "builtins.CompoundReceipt", "builtins.KeyPair",
    "builtins.KeyInfo",       "builtins.AuditRecord",  "builtins.ChainBreak",
    "builtins.ChainStatus",   "builtins.VerifyFailure", "builtins.VerifyResult",
    "builtins.ServerInfo",    "builtins.BilateralReceipt"};

// Created once per process under the interpreter lock; never released, so
// instances made before a re-import keep their class.
std::array<PyTypeObject*, kClassCount> g_types{};

}  // namespace

KeyPair::~KeyPair() {
  crypto::wipe(std::span(reinterpret_cast<std::uint8_t*>(secret_key.data()), secret_key.size()));
}

const char* class_name(ClassId id) {
  return kSpecNames.at(static_cast<std::size_t>(id)) + kNoModule.size();
}

PyTypeObject* type_object(ClassId id) {
  PyTypeObject*& slot = g_types.at(static_cast<std::size_t>(id));
  if (slot == nullptr) {
    PyTypeObject* made = make_receipt_class(id);
    if (made == nullptr) made = make_result_class(id);
    if (made == nullptr) throw std::logic_error("class without definition");
    slot = made;
  }
  return slot;
}

int register_types(PyObject* module) {
  for (int i = 0; i < kClassCount; ++i) {
    PyTypeObject* type;
    try {
      type = type_object(static_cast<ClassId>(i));
    } catch (const PyErrSet&) {
      return -1;
    }
    if (add_object(module, class_name(static_cast<ClassId>(i)), Ref::borrow(reinterpret_cast<PyObject*>(type))) < 0) {
      return -1;
    }
  }
  return 0;
}

Ref adopt(PyTypeObject* type, void* value, void (*drop)(void*)) {
  PyObject* obj = PyType_GenericAlloc(type, 0);
  if (obj == nullptr) {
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

#ifdef PYPY_VERSION
namespace {
// PyPy ignores a missing Py_TPFLAGS_BASETYPE and gives heap-type instances
// an attribute dict. Refusing subclasses and attribute assignment here keeps
// the classes final and their instances unchangeable there too.
PyObject* refuse_subclass(PyObject* /*unused*/, PyObject* args) {
  return guard([&]() -> PyObject* {
    PyObject* cls = PyTuple_GetItem(args, 0);
    if (cls == nullptr) return nullptr;
    Ref base = check_ref(PyObject_GetAttrString(cls, "__base__"));
    Ref name = check_ref(PyObject_GetAttrString(base.get(), "__name__"));
    PyErr_Format(PyExc_TypeError, "type '%U' is not an acceptable base type", name.get());
    return nullptr;
  });
}
PyMethodDef g_refuse_subclass = {"__init_subclass__", refuse_subclass, METH_VARARGS, nullptr};

int refuse_setattr(PyObject* self, PyObject* name, PyObject* /*value*/) {
  const char* type_name = class_name(static_cast<ClassId>(0));
  for (int i = 0; i < kClassCount; ++i) {
    if (g_types[i] == Py_TYPE(self)) type_name = class_name(static_cast<ClassId>(i));
  }
  if (PyObject_HasAttr(reinterpret_cast<PyObject*>(Py_TYPE(self)), name)) {
    PyErr_Format(PyExc_AttributeError, "attribute '%U' of '%s' objects is not writable", name,
                 type_name);
  } else {
    PyErr_Format(PyExc_AttributeError, "'%s' object has no attribute '%U'", type_name, name);
  }
  return -1;
}

void make_final(PyTypeObject* type) {
  Ref fn = check_ref(PyCFunction_New(&g_refuse_subclass, nullptr));
  Ref method = check_ref(PyClassMethod_New(fn.get()));
  if (PyObject_SetAttrString(reinterpret_cast<PyObject*>(type), "__init_subclass__",
                             method.get()) < 0) {
    throw PyErrSet{};
  }
}
}  // namespace
#endif

PyTypeObject* make_class(ClassId id, std::initializer_list<PyType_Slot> slots) {
  std::vector<PyType_Slot> used;
  for (const PyType_Slot& s : slots) {
    if (s.slot != 0) used.push_back(s);
  }
#ifdef PYPY_VERSION
  used.push_back({Py_tp_setattro, reinterpret_cast<void*>(refuse_setattr)});
#endif
  used.push_back({0, nullptr});
  unsigned int flags = Py_TPFLAGS_DEFAULT;
#ifdef Py_TPFLAGS_IMMUTABLETYPE
  flags |= Py_TPFLAGS_IMMUTABLETYPE;
#endif
  PyType_Spec spec{kSpecNames.at(static_cast<std::size_t>(id)), static_cast<int>(sizeof(Holder)), 0, flags, used.data()};
  auto* type = reinterpret_cast<PyTypeObject*>(check(PyType_FromSpec(&spec)));
#ifdef PYPY_VERSION
  make_final(type);
#endif
  return type;
}

}  // namespace tovrin::py::types
