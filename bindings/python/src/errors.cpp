#include "errors.hpp"

#include <array>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>

#include "call.hpp"
#include "module.hpp"

namespace tovrin::py::errors {
namespace {

// The exception classes in registration order, each with the core error
// kind it serves; the first is the base of all the others and serves none.
struct ErrorClass {
  const char* name;
  std::optional<ErrorKind> kind;
};

constexpr ErrorClass kClasses[] = {
    {"TovrinError", std::nullopt},
    {"InvalidKeyError", ErrorKind::InvalidKey},
    {"SignatureMismatchError", ErrorKind::SignatureMismatch},
    {"InvalidReceiptError", ErrorKind::InvalidReceipt},
    {"CanonicalizeError", ErrorKind::Canonicalize},
    {"SerializeError", ErrorKind::Serialize},
    {"KeyNotFoundError", ErrorKind::KeyNotFound},
    {"KeyExistsError", ErrorKind::KeyExists},
    {"InvalidNameError", ErrorKind::InvalidName},
    {"DecryptionError", ErrorKind::Decryption},
    {"CorruptedFileError", ErrorKind::CorruptedFile},
    {"CorruptedRecordError", ErrorKind::CorruptedRecord},
    {"TovrinIOError", ErrorKind::Io},
    {"UnsupportedFormatError", ErrorKind::UnsupportedFormat},
};
constexpr std::size_t kClassCount = std::size(kClasses);

// The index of the class serving `kind`; kClassCount for none.
constexpr std::size_t index_of(ErrorKind kind) {
  for (std::size_t i = 0; i < kClassCount; ++i) {
    if (kClasses[i].kind == kind) return i;
  }
  return kClassCount;
}

constexpr bool every_kind_has_a_class() {
  for (int k = 0; k < kErrorKindCount; ++k) {
    if (index_of(static_cast<ErrorKind>(k)) == kClassCount) return false;
  }
  return kClassCount == kErrorKindCount + 1;
}
static_assert(every_kind_has_a_class());

// Created once per process (under the interpreter lock) and never released,
// so classes caught by user code stay valid across re-imports.
std::array<PyObject*, kClassCount> g_classes{};

PyObject* class_at(std::size_t index) {
  if (g_classes.at(index) != nullptr) return g_classes[index];
  PyObject* base = index == 0 ? PyExc_Exception : class_at(0);
  std::string qualified = std::string("tovrin_auth.") + kClasses[index].name;
  g_classes[index] = check(PyErr_NewException(qualified.c_str(), base, nullptr));
  return g_classes[index];
}

PyObject* text_object(std::string_view text) {
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

}  // namespace

PyObject* class_for(ErrorKind kind) { return class_at(index_of(kind)); }

int register_classes(PyObject* module) {
  for (std::size_t i = 0; i < kClassCount; ++i) {
    PyObject* cls;
    try {
      cls = class_at(i);
    } catch (const PyErrSet&) {
      // A class the interpreter refuses to create is a broken invariant.
      raise_panic("cannot create the exception classes");
      return -1;
    }
    if (add_object(module, kClasses[i].name, Ref::borrow(cls)) < 0) return -1;
  }
  return 0;
}

PyErr to_py_err(TovrinError error) {
  PyObject* type;
  try {
    type = class_for(error.kind());
  } catch (const PyErrSet&) {
    PyErr_Clear();
    type = PyExc_Exception;  // unreachable once the module imported
  }
  return PyErr{type, error.detail()};
}

PyObject* PyErr::raise() const noexcept {
  PyObject* arg = text_object(text);
  if (arg == nullptr) return nullptr;
  // A str value (not a tuple) becomes the single element of args.
  PyErr_SetObject(type, arg);
  Py_DECREF(arg);
  return nullptr;
}

void throw_kind(ErrorKind kind, std::string_view text) {
  PyErr{class_for(kind), std::string(text)}.raise();
  throw PyErrSet{};
}

}  // namespace tovrin::py::errors

namespace tovrin::py {
namespace {
// Like the error classes: created once, never released. Deliberately not a
// module attribute, so that nothing outside can raise or subclass it.
PyObject* g_panic = nullptr;
}  // namespace

void raise_panic(const char* message) noexcept {
  if (g_panic == nullptr) {
    g_panic = PyErr_NewException("tovrin_auth.PanicException", PyExc_BaseException, nullptr);
    if (g_panic == nullptr) {
      // Keep whatever the interpreter raised instead.
      return;
    }
  }
  PyObject* arg =
      PyUnicode_DecodeUTF8(message, static_cast<Py_ssize_t>(std::strlen(message)), "replace");
  if (arg == nullptr) return;
  PyErr_SetObject(g_panic, arg);
  Py_DECREF(arg);
}

}  // namespace tovrin::py
