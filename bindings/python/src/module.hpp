// Adding names to the module: every name also enters the module's __all__,
// in the order of adding.
#pragma once

#include "python.hpp"
#include "ref.hpp"

namespace tovrin::py {

// Appends `name` to __all__ (created when missing; an __all__ that is not a
// list fails) and sets the attribute. Returns 0, or -1 with the error set.
int add_object(PyObject* module, const char* name, Ref object);

// Adds a built-in function bound to the module. `def` must outlive the
// module (a static table).
int add_function(PyObject* module, PyMethodDef* def);

// Adds every function of a table ended by a null name, in table order.
int add_functions(PyObject* module, PyMethodDef* defs);

inline constexpr int kFastCall = METH_FASTCALL | METH_KEYWORDS;
// A fast-call-with-keywords entry point as the table's function pointer.
template <PyObject* (*Fn)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*)>
constexpr PyCFunction fastcall() {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(Fn));
}

// The registration steps of the module body, in the order they run.
namespace types { int register_types(PyObject* module); }
namespace core_fns { int register_functions(PyObject* module); }
namespace identity_fns { int register_functions(PyObject* module); }
namespace audit_fns { int register_functions(PyObject* module); }

}  // namespace tovrin::py
