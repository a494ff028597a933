// The signing and verification functions; added after the record classes.
#include "module.hpp"

namespace tovrin::py::core_fns {

int register_functions(PyObject* /*module*/) { return 0; }

}  // namespace tovrin::py::core_fns
