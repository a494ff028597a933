// The key-store functions; added after the signing and verification functions.
#include "module.hpp"

namespace tovrin::py::identity_fns {

int register_functions(PyObject* /*module*/) { return 0; }

}  // namespace tovrin::py::identity_fns
