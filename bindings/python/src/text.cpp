/*
 * Moves text between str objects and UTF-8. new_str decodes with replacement, utf8_of reads only
 * an exact str, and text_of first passes any subclass through exact_str. type_qualname reads a
 * type's name the same way.
 */
#include "text.hpp"

#include <stdexcept>

#include "call.hpp"
#include "stored.hpp"

namespace tovrin::py {

Ref new_str(std::string_view utf8) {
  return check_ref(
      PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()), "replace"));
}

std::string_view utf8_of(PyObject* exact) {
  if (!PyUnicode_CheckExact(exact)) throw std::logic_error("text read from a str subclass");
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(exact, &size);
  if (data == nullptr) throw PyErrSet{};
  return {data, static_cast<std::size_t>(size)};
}

std::string text_of(PyObject* str) {
  Ref exact = exact_str(str);
  return std::string(utf8_of(exact.get()));
}

Ref type_qualname(PyObject* obj) {
  Ref name(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(obj)), "__qualname__"));
  if (name && PyUnicode_Check(name.get())) {
    try {
      return exact_str(name.get());
    } catch (const PyErrSet&) {
      // A name that cannot be read counts as none.
    }
  }
  // Clears whichever error is pending, from the attribute read or the copy, before the fallback
  // name is made.
  PyErr_Clear();
  return Ref(PyUnicode_FromString("unknown"));
}

}  // namespace tovrin::py
