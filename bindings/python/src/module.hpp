// Adding names to the module: every name also enters the module's __all__,
// in the order of adding.
#pragma once

#include <span>

#include "args.hpp"
#include "python.hpp"
#include "ref.hpp"

namespace tovrin::py {

// Appends `name` to __all__ (created when missing; an __all__ that is not a
// list fails) and sets the attribute. Returns 0, or -1 with the error set.
int add_object(PyObject* module, const char* name, Ref object);

inline constexpr int kFastCall = METH_FASTCALL | METH_KEYWORDS;

// One module function. Its name, its docstring (the text signature alone,
// from which the interpreter reads __text_signature__) and the binding of its
// arguments all follow from `sig`, so each parameter is named once.
struct Function {
  const args::Signature& sig;
  PyCFunction fn;
  int flags;  // METH_NOARGS (no parameters) or kFastCall
};

// Adds built-in functions bound to the module, in table order.
int add_functions(PyObject* module, std::span<const Function> functions);

// A fast-call-with-keywords entry point as the table's function pointer.
template <PyObject* (*Fn)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*)>
constexpr PyCFunction fastcall() {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(Fn));
}

// The registration steps of the module body, in the order they run.
namespace types {
int register_types(PyObject* module);
}
namespace core_fns {
int register_functions(PyObject* module);
}
namespace identity_fns {
int register_functions(PyObject* module);
}
namespace audit_fns {
int register_functions(PyObject* module);
}

}  // namespace tovrin::py
