// The audit-log functions; the last names the module body adds.
#include "module.hpp"

namespace tovrin::py::audit_fns {

int register_functions(PyObject* /*module*/) { return 0; }

}  // namespace tovrin::py::audit_fns
