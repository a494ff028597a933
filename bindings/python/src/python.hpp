// The one include of the interpreter's headers. Py_LIMITED_API comes from the
// build (CPython only); nothing here may rely on non-stable-ABI layouts.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>
