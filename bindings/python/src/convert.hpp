// JSON-like content across the module boundary: Python values to JsonValue
// and back. Runs with the interpreter lock held.
#pragma once

#include "python.hpp"
#include "ref.hpp"
#include "tovrin/json.hpp"

namespace tovrin::py::convert {

// Containers nested deeper than this (a list that contains itself, say) are
// refused with ValueError instead of exhausting the stack. Well below the
// writers' json::kWriteDepthLimit, so whatever converts can also be written.
inline constexpr int kMaxDepth = 512;

// Python value -> JsonValue. Raises the exception of the failing rule (the
// object's own exceptions unchanged) and throws PyErrSet.
json::JsonValue from_python(PyObject* obj);

// JsonValue -> new Python objects (None, bool, int, float, str, list, dict).
// Fails only when the interpreter cannot create an object; throws PyErrSet.
Ref to_python(const json::JsonValue& value);

}  // namespace tovrin::py::convert
