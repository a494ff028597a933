#include "lists.hpp"

#include "call.hpp"

namespace tovrin::py {

Ref new_list(std::vector<Ref> items) {
  Ref list = check_ref(PyList_New(static_cast<Py_ssize_t>(items.size())));
  // Nothing below allocates, so nothing runs before the list is full.
  // PyList_SetItem steals the item and cannot fail on a fresh list.
  for (std::size_t i = 0; i < items.size(); ++i) {
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), items[i].release());
  }
  return list;
}

}  // namespace tovrin::py
