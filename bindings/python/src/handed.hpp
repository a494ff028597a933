// Calls into Python whose result may be any object of the caller's. PyPy
// ends the process ("Fatal error in cpyext") when the object that such a
// call hands back cannot be made ready for C, as with a str subclass whose
// __len__ raises, while an item taken from a list comes with that exception
// instead. So on PyPy each of these makes its call inside list(...) and takes
// the one item out; on CPython each is the plain call.
#pragma once

#include "python.hpp"
#include "ref.hpp"

namespace tovrin::py {

// `callable(*args)`, `args` a tuple. Throws PyErrSet.
Ref call_handed(PyObject* callable, PyObject* args);

// `seq[i]`. Throws PyErrSet.
Ref item_handed(PyObject* seq, Py_ssize_t i);

// The iterator's next item, or null at its end (no error set). Throws
// PyErrSet.
Ref next_handed(PyObject* iter);

// str(obj) as an exact str (see exact_str). Throws PyErrSet.
Ref str_handed(PyObject* obj);

}  // namespace tovrin::py
