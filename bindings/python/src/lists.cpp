#include "lists.hpp"

namespace tovrin::py::detail {

void release(PyObject* const* items, std::size_t n) {
  if (interpreter_gone()) return;
  for (std::size_t i = 0; i < n; ++i) Py_DECREF(items[i]);
}

PyObject* list_taking(PyObject* const* items, std::size_t n) {
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(n));
  if (list == nullptr) {
    release(items, n);
    return nullptr;
  }
  // Nothing below allocates, so nothing runs before the list is full.
  // PyList_SetItem steals the item and cannot fail on a fresh list.
  for (std::size_t i = 0; i < n; ++i) PyList_SetItem(list, static_cast<Py_ssize_t>(i), items[i]);
  return list;
}

}  // namespace tovrin::py::detail
