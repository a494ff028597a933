#include "call.hpp"

namespace tovrin::py {

void take_lock_back(PyThreadState* state) {
  try {
    PyEval_RestoreThread(state);
  } catch (const abi::__forced_unwind&) {
    // The interpreter is gone for this thread: nothing may release a
    // reference without the lock while the thread unwinds.
    g_interpreter_gone.store(true, std::memory_order_relaxed);
    throw;
  }
}

}  // namespace tovrin::py
