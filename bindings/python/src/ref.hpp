// An owned reference: Py_XDECREF on destruction. Only ever destroyed with the
// interpreter lock held, or once the interpreter is gone (see below).
#pragma once

#include <atomic>
#include <utility>

#include "python.hpp"

namespace tovrin::py {

// Set for good when the interpreter, finalizing, ends a thread of ours that
// asks for the lock back (see call_released): that thread then unwinds
// without the lock, so from then on references are left as they are, as
// the interpreter leaves those of its own frames on that thread.
inline std::atomic<bool> g_interpreter_gone{false};
inline bool interpreter_gone() { return g_interpreter_gone.load(std::memory_order_relaxed); }

class Ref {
 public:
  Ref() = default;
  // Takes over a new reference (may be null).
  explicit Ref(PyObject* owned) : p_(owned) {}
  static Ref borrow(PyObject* borrowed) {
    Py_XINCREF(borrowed);
    return Ref(borrowed);
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Ref& operator=(Ref&& o) noexcept {
    if (this != &o) {
      Py_XDECREF(p_);
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  ~Ref() {
    if (p_ != nullptr && !interpreter_gone()) Py_DECREF(p_);
  }

  PyObject* get() const { return p_; }
  PyObject* release() { return std::exchange(p_, nullptr); }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  PyObject* p_ = nullptr;
};

}  // namespace tovrin::py
