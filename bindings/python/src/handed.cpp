/*
 * Each of the four handed calls has two forms. On PyPy, the call is wrapped in an iterator
 * (itertools.starmap or itertools.islice) and drained through list(), so the result arrives as a
 * list item. On CPython, each is the direct C-API call. Failures surface as PyErrSet through check
 * and check_ref.
 */
#include "handed.hpp"

#include <stdexcept>

#include "call.hpp"
#include "stored.hpp"

namespace tovrin::py {
namespace {

#ifdef PYPY_VERSION
// `module.name`, looked up on every use (the import is a dict lookup).
Ref attr_of(const char* module, const char* name) {
  Ref m = check_ref(PyImport_ImportModule(module));
  return check_ref(PyObject_GetAttrString(m.get(), name));
}

// The one item of a list made by `list(iterable)`, or null when it is empty.
Ref only_item(PyObject* iterable) {
  Ref list = check_ref(PySequence_List(iterable));
  // An empty list means the iterator was exhausted; each caller decides whether that is an end or
  // a fault.
  if (PyList_Size(list.get()) == 0) return Ref();
  // PyList_GetItem gives a borrowed reference, which is taken with Ref::borrow before the list is
  // released.
  return Ref::borrow(check(PyList_GetItem(list.get(), 0)));
}
#endif

}  // namespace

Ref call_handed(PyObject* callable, PyObject* args) {
#ifdef PYPY_VERSION
  Ref starmap = attr_of("itertools", "starmap");
  // The "O(O)" format passes the one-tuple (args,), so starmap yields callable(*args) once, and
  // only when list() pulls it.
  Ref calls = check_ref(PyObject_CallFunction(starmap.get(), "O(O)", callable, args));
  Ref result = only_item(calls.get());
  // starmap over a one-element tuple yields one item unless the call raised, so an empty result is
  // a broken invariant and not a Python exception.
  if (!result) throw std::logic_error("a call gave no result");
  return result;
#else
  return check_ref(PyObject_Call(callable, args, nullptr));
#endif
}

Ref item_handed(PyObject* seq, Py_ssize_t i) {
#ifdef PYPY_VERSION
  Ref getitem = attr_of("operator", "getitem");
  Ref args = check_ref(Py_BuildValue("(On)", seq, i));
  return call_handed(getitem.get(), args.get());
#else
  return check_ref(PySequence_GetItem(seq, i));
#endif
}

Ref next_handed(PyObject* iter) {
#ifdef PYPY_VERSION
  Ref islice = attr_of("itertools", "islice");
  // islice(iter, 1) draws at most one item; an exhausted iterator gives an empty list, and
  // only_item returns null as the end marker.
  Ref one = check_ref(PyObject_CallFunction(islice.get(), "Oi", iter, 1));
  return only_item(one.get());
#else
  Ref item(PyIter_Next(iter));
  // PyIter_Next returns null both at the end and on error; only a set error tells them apart.
  if (!item && PyErr_Occurred()) throw PyErrSet{};
  return item;
#endif
}

Ref str_handed(PyObject* obj) {
#ifdef PYPY_VERSION
  Ref args = check_ref(PyTuple_Pack(1, obj));
  // Calls the str type itself, the same as str(obj) in Python.
  Ref text = call_handed(reinterpret_cast<PyObject*>(&PyUnicode_Type), args.get());
#else
  Ref text = check_ref(PyObject_Str(obj));
#endif
  return exact_str(text.get());
}

}  // namespace tovrin::py
