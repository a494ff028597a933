// The module initialiser: PyInit__tovrin is the one exported symbol.
#include "module.hpp"

#include <string>

#include "call.hpp"
#include "errors.hpp"

namespace tovrin::py {
namespace {

// pyproject.toml's, passed in by the build.
constexpr const char* kVersion = TOVRIN_VERSION;
// API version 3 of the module-creation call: the stable ABI's.
constexpr int kModuleApiVersion = 3;

PyModuleDef g_def = {
    PyModuleDef_HEAD_INIT,
    "_tovrin",
    "",       // no documentation
    0,        // no per-module state
    nullptr,  // no functions: the body adds everything
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// The module of the first successful import, handed out by later ones.
PyObject* g_module = nullptr;

int run_body(PyObject* module) {
  Ref version(PyUnicode_FromString(kVersion));
  if (!version) return -1;
  if (add_object(module, "__version__", std::move(version)) < 0) return -1;
  if (errors::register_classes(module) < 0) return -1;
  if (types::register_types(module) < 0) return -1;
  if (core_fns::register_functions(module) < 0) return -1;
  if (identity_fns::register_functions(module) < 0) return -1;
  if (audit_fns::register_functions(module) < 0) return -1;
  return 0;
}

PyObject* init() {
#ifndef PYPY_VERSION
  // The one module object (and its classes) belongs to the main interpreter:
  // a subinterpreter handed it would clear its namespace when it ends, under
  // the main interpreter's feet. PyPy has no subinterpreters.
  if (PyInterpreterState_GetID(PyInterpreterState_Get()) != 0) {
    PyErr_SetString(PyExc_ImportError,
                    "tovrin_auth cannot be imported in a subinterpreter; "
                    "it runs in the main interpreter only");
    throw PyErrSet{};
  }
#endif
  if (g_module != nullptr) {
    Py_INCREF(g_module);
    return g_module;
  }
  Ref module = check_ref(PyModule_Create2(&g_def, kModuleApiVersion));
  // PyPy leaves an empty m_doc unset, and __doc__ then shows the module
  // type's own text.
  Ref no_doc = check_ref(PyUnicode_FromString(""));
  if (PyObject_SetAttrString(module.get(), "__doc__", no_doc.get()) < 0) throw PyErrSet{};
  if (run_body(module.get()) < 0) throw PyErrSet{};
  g_module = module.get();
  Py_INCREF(g_module);  // kept for the life of the process
  return module.release();
}

PyObject* all_list(PyObject* module) {
  PyObject* all = PyObject_GetAttrString(module, "__all__");
  if (all != nullptr) {
    if (!PyList_Check(all)) {
      Py_DECREF(all);
      PyErr_SetString(PyExc_TypeError, "__all__ must be a list");
      return nullptr;
    }
    return all;
  }
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return nullptr;
  PyErr_Clear();
  all = PyList_New(0);
  if (all == nullptr) return nullptr;
  if (PyObject_SetAttrString(module, "__all__", all) < 0) {
    Py_DECREF(all);
    return nullptr;
  }
  return all;
}

}  // namespace

int add_object(PyObject* module, const char* name, Ref object) {
  if (!object) return -1;
  Ref all(all_list(module));
  if (!all) return -1;
  Ref text(PyUnicode_FromString(name));
  if (!text) return -1;
  if (PyList_Append(all.get(), text.get()) < 0) {
    PyErr_Clear();
    raise_panic("cannot append to __all__");
    return -1;
  }
  return PyObject_SetAttrString(module, name, object.get());
}

int add_functions(PyObject* module, std::span<const Function> functions) {
  Ref module_name(PyObject_GetAttrString(module, "__name__"));
  if (!module_name) return -1;
  for (const Function& f : functions) {
    // The interpreter keeps pointers into a function's definition for as
    // long as the function lives. The module is made once per process, so
    // these are too, and never freed (like the classes).
    struct Lasting {
      std::string name;
      std::string doc;
      PyMethodDef def;
    };
    auto* kept = new Lasting{std::string(args::name_of(f.sig)), {}, {}};
    kept->doc = args::text_signature(kept->name, f.sig.params);
    kept->def = {kept->name.c_str(), f.fn, f.flags, kept->doc.c_str()};
    Ref fn(PyCFunction_NewEx(&kept->def, module, module_name.get()));
    if (add_object(module, kept->name.c_str(), std::move(fn)) < 0) return -1;
  }
  return 0;
}

}  // namespace tovrin::py

PyMODINIT_FUNC PyInit__tovrin(void) {
  return tovrin::py::guard([] { return tovrin::py::init(); });
}
