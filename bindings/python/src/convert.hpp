// JSON-like content across the module boundary: Python values to JsonValue
// and back. Runs with the interpreter lock held.
#pragma once

#include "python.hpp"
#include "ref.hpp"
#include "tovrin/json.hpp"
#include "tovrin/receipt.hpp"

namespace tovrin::py::convert {

// Containers nested deeper than this (a list that contains itself, say) are
// refused with ValueError. The bound is the signer's: params that convert
// read back in every form a receipt is kept in, even nested in a bilateral
// receipt or an audit line.
inline constexpr int kMaxDepth = receipt::kMaxParamsDepth;

// Python value -> JsonValue. Raises the exception of the failing rule (the
// object's own exceptions unchanged) and throws PyErrSet.
json::JsonValue from_python(PyObject* obj);

// JsonValue -> new Python objects (None, bool, int, float, str, list, dict).
// Fails only when the interpreter cannot create an object; throws PyErrSet.
Ref to_python(const json::JsonValue& value);

}  // namespace tovrin::py::convert
