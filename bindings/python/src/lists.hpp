// New lists, made whole.
#pragma once

#include <cstddef>
#include <memory>

#include "call.hpp"
#include "python.hpp"
#include "ref.hpp"

namespace tovrin::py {

namespace detail {
// Releases the first `n` of `items` (unless the interpreter is gone).
void release(PyObject* const* items, std::size_t n);
// A new list that takes over `items`, or null with the error set (and the
// items released).
PyObject* list_taking(PyObject* const* items, std::size_t n);
}  // namespace detail

// A new list of `n` items, each made by `make(i)` (a Ref) before the list
// is. Making an item can run a collection, and a finalizer could reach a list
// filled as it goes through gc.get_objects() and read its empty places.
// Throws PyErrSet, or whatever `make` throws.
template <class Make>
Ref list_of(std::size_t n, Make&& make) {
  constexpr std::size_t kOnStack = 8;
  PyObject* on_stack[kOnStack];
  std::unique_ptr<PyObject*[]> on_heap;
  PyObject** items = on_stack;
  if (n > kOnStack) {
    on_heap = std::make_unique_for_overwrite<PyObject*[]>(n);
    items = on_heap.get();
  }
  std::size_t made = 0;
  try {
    for (; made < n; ++made) items[made] = make(made).release();
  } catch (...) {
    detail::release(items, made);
    throw;
  }
  return check_ref(detail::list_taking(items, n));
}

}  // namespace tovrin::py
