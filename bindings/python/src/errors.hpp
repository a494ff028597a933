// The module's exception classes and the mapping of core errors onto them.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "call.hpp"
#include "python.hpp"
#include "tovrin/error.hpp"

namespace tovrin::py::errors {

// Adds the exception classes to the module, base class first.
// Returns 0, or -1 with the Python error set.
int register_classes(PyObject* module);

// The class raised for a core error kind. Borrowed; lives for the process.
// Throws PyErrSet if the class cannot be created.
PyObject* class_for(ErrorKind kind);

// A core error made ready to raise: the class of its kind and its detail
// text (never the full message).
struct PyErr {
  PyObject* type;  // borrowed, process lifetime
  std::string text;

  // Sets the Python error indicator; returns null for `return e.raise();`.
  PyObject* raise() const noexcept;
};

PyErr to_py_err(TovrinError error);

// Sets the error indicator to the exception of `error`; returns null.
inline PyObject* raise(TovrinError error) { return to_py_err(std::move(error)).raise(); }

// The value of a core result; its error is raised and PyErrSet thrown.
template <class T>
T take(Result<T> result) {
  if (!result) {
    raise(std::move(result.error()));
    throw PyErrSet{};
  }
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// Raises one of the classes with a text of the binding's own (for example
// SerializeError from to_json, InvalidKeyError from key parsing) and throws
// PyErrSet.
[[noreturn]] void throw_kind(ErrorKind kind, std::string_view text);

}  // namespace tovrin::py::errors
