#include "text.hpp"

#include "call.hpp"

namespace tovrin::py {

Ref new_str(std::string_view utf8) {
  return check_ref(
      PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()), "replace"));
}

std::string_view utf8_of(PyObject* str) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(str, &size);
  if (data == nullptr) throw PyErrSet{};
  return {data, static_cast<std::size_t>(size)};
}

Ref type_qualname(PyObject* obj) {
  PyObject* name =
      PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(obj)), "__qualname__");
  if (name != nullptr && PyUnicode_Check(name)) return Ref(name);
  Py_XDECREF(name);
  PyErr_Clear();
  return Ref(PyUnicode_FromString("unknown"));
}

}  // namespace tovrin::py
