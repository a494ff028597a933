#include "stored.hpp"

#include <stdexcept>

#include "call.hpp"

namespace tovrin::py {
namespace {

// `base.<method>(obj, ...)`: the base type's own method, never a subclass's.
template <class... Args>
Ref call_base(PyTypeObject* base, const char* method, const char* format, Args... args) {
  return check_ref(PyObject_CallMethod(reinterpret_cast<PyObject*>(base), method, format, args...));
}

}  // namespace

Ref exact_str(PyObject* str) {
  if (PyUnicode_CheckExact(str)) return Ref::borrow(str);
  Ref copy = call_base(&PyUnicode_Type, "__add__", "Os", str, "");
  if (!PyUnicode_CheckExact(copy.get())) throw std::logic_error("str copy is no exact str");
  return copy;
}

Ref exact_int(PyObject* integer) {
#ifdef PYPY_VERSION
  // PyPy's int.__int__, int.__index__ and int.__pos__ call a subclass's
  // __int__; int's own arithmetic reads the stored value untouched.
  if (!PyLong_CheckExact(integer)) {
    Ref copy = call_base(&PyLong_Type, "__or__", "Oi", integer, 0);
    if (!PyLong_CheckExact(copy.get())) throw std::logic_error("int copy is no exact int");
    return copy;
  }
#endif
  // CPython's PyLong_* calls read a subclass's storage.
  return Ref::borrow(integer);
}

Ref exact_sequence(PyObject* seq) {
#ifdef PYPY_VERSION
  if (PyTuple_Check(seq) && !PyTuple_CheckExact(seq)) {
    Ref items = call_base(&PyTuple_Type, "__iter__", "(O)", seq);
    return check_ref(PySequence_List(items.get()));
  }
#endif
  // CPython's list and tuple calls read a subclass's storage, and so do
  // PyPy's list calls.
  return Ref::borrow(seq);
}

Ref exact_dict(PyObject* dict) {
#ifdef PYPY_VERSION
  if (!PyDict_CheckExact(dict)) return call_base(&PyDict_Type, "copy", "(O)", dict);
#endif
  // CPython's dict calls read a subclass's storage.
  return Ref::borrow(dict);
}

double stored_double(PyObject* number) {
#ifdef PYPY_VERSION
  // float.__float__ reads the stored value there, whatever the subclass
  // overrides.
  if (!PyFloat_CheckExact(number)) {
    Ref copy = call_base(&PyFloat_Type, "__float__", "(O)", number);
    if (!PyFloat_CheckExact(copy.get())) throw std::logic_error("float copy is no exact float");
    return stored_double(copy.get());
  }
#endif
  const double d = PyFloat_AsDouble(number);
  if (d == -1.0 && PyErr_Occurred()) throw PyErrSet{};
  return d;
}

double as_double(PyObject* number) {
  if (PyFloat_Check(number)) return stored_double(number);
  double d;
  if (PyLong_Check(number)) {
    d = PyLong_AsDouble(exact_int(number).get());
  } else {
    d = PyFloat_AsDouble(number);
  }
  if (d == -1.0 && PyErr_Occurred()) throw PyErrSet{};
  return d;
}

}  // namespace tovrin::py
