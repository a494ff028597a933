// Built-in values read by what they store. A subclass of str, int or float
// may override any method, and PyPy's C API consults some of them where
// CPython reads the object's storage (a str's length comes from __len__, an
// int's value from __int__, a float's from __float__). Each reading here
// takes the value through the base type's own methods, so what the object
// holds decides, on both interpreters, and none of its overrides runs.
#pragma once

#include "python.hpp"
#include "ref.hpp"

namespace tovrin::py {

// An exact str with the text `str` (a str or subclass) holds: `str` itself
// when exact, else a copy made by str's own concatenation. Read, compare and
// format only this copy. Throws PyErrSet.
Ref exact_str(PyObject* str);

// An exact int with the value `integer` (an int or subclass, bool included)
// holds. Throws PyErrSet.
Ref exact_int(PyObject* integer);

// The items a list or tuple (or subclass) holds, as a list or tuple whose
// PyList_*/PyTuple_* calls read them: `seq` itself, except for a tuple
// subclass on PyPy, which fills its C form from __iter__ (a list of what it
// stores then). Throws PyErrSet.
Ref exact_sequence(PyObject* seq);

// A dict with the members a dict (or subclass) holds: `dict` itself, except
// for a subclass on PyPy, whose key and item lists PyPy sizes by __len__ (a
// copy by dict.copy then). Throws PyErrSet.
Ref exact_dict(PyObject* dict);

// The double a float (or subclass) holds. Throws PyErrSet.
double stored_double(PyObject* number);

// A float or int by what it holds; any other object through its __float__,
// as float() would read it. Throws PyErrSet.
double as_double(PyObject* number);

}  // namespace tovrin::py
