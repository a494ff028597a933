// How every entry point from the interpreter runs: C++ exceptions never cross
// into the interpreter, and the interpreter lock is released around core work
// in exactly one place.
#pragma once

#include <cxxabi.h>

#include <exception>
#include <new>
#include <type_traits>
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
// PanicException. Not noexcept, and the thread's forced unwind (pthread_exit,
// see take_lock_back) passes on: stopping it aborts the process.
template <class F>
PyObject* guard(F&& body) {
  try {
    return std::forward<F>(body)();
  } catch (const PyErrSet&) {
    return nullptr;
  } catch (const abi::__forced_unwind&) {
    throw;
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

// Takes the interpreter lock back. A finalizing CPython (3.10 to 3.13) ends
// the thread here instead, with pthread_exit, as it does for a daemon thread
// still running at exit: the forced unwind that follows must pass through
// every frame up to the thread's start, so no frame on the way may be
// noexcept or swallow it, and none may touch a Python object (Ref stops
// releasing once interpreter_gone()).
void take_lock_back(PyThreadState* state);

// Runs `core` (one core operation on values owned by the call) with the
// interpreter lock released, and takes the lock back before returning or
// rethrowing. `core` must not touch any Python object.
template <class F>
std::invoke_result_t<F> call_released(F&& core) {
  PyThreadState* state = PyEval_SaveThread();
  // No destructor takes the lock back: the forced unwind that may start
  // there could not leave one (destructors are noexcept, and may run while
  // another exception unwinds).
  std::invoke_result_t<F> result = [&]() -> std::invoke_result_t<F> {
    try {
      return std::forward<F>(core)();
    } catch (...) {
      take_lock_back(state);
      throw;
    }
  }();
  take_lock_back(state);
  return result;  // in place, as the one named result
}

}  // namespace tovrin::py
