// How every entry point from the interpreter runs: C++ exceptions never cross
// into the interpreter, and the interpreter lock is released around core work
// in exactly one place.
#pragma once

#include <exception>
#include <new>
#include <utility>

#include "python.hpp"
#include "ref.hpp"

namespace tovrin::py {

// Thrown after the Python error indicator has been set; the entry guard
// turns it into a null return.
struct PyErrSet {};

// Raises PanicException with `message` (an internal failure).
void raise_panic(const char* message) noexcept;

// Returns `obj`, or throws PyErrSet when it is null (the indicator is set).
inline PyObject* check(PyObject* obj) {
  if (obj == nullptr) throw PyErrSet{};
  return obj;
}
inline Ref check_ref(PyObject* owned) { return Ref(check(owned)); }

// Runs the body of an entry point. Errors already raised pass as null, an
// allocation failure becomes MemoryError, and any other C++ exception becomes
// PanicException.
template <class F>
PyObject* guard(F&& body) noexcept {
  try {
    return std::forward<F>(body)();
  } catch (const PyErrSet&) {
    return nullptr;
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    return nullptr;
  } catch (const std::exception& e) {
    raise_panic(e.what());
    return nullptr;
  } catch (...) {
    raise_panic("internal failure");
    return nullptr;
  }
}

// Runs `core` (one core operation on values owned by the call) with the
// interpreter lock released, and takes the lock back before returning or
// rethrowing. `core` must not touch any Python object.
template <class F>
decltype(auto) call_released(F&& core) {
  struct Relock {
    PyThreadState* state;
    ~Relock() { PyEval_RestoreThread(state); }
  } relock{PyEval_SaveThread()};
  return std::forward<F>(core)();
}

}  // namespace tovrin::py
