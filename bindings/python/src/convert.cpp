#include "convert.hpp"

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "call.hpp"
#include "text.hpp"

namespace tovrin::py::convert {
namespace {

using json::JsonValue;

[[noreturn]] void fail(PyObject* type, const char* message) {
  PyErr_SetString(type, message);
  throw PyErrSet{};
}

[[noreturn]] void fail_cannot_convert(PyObject* obj, const char* target) {
  Ref name = type_qualname(obj);
  if (!name) throw PyErrSet{};
  PyErr_Format(PyExc_TypeError, "unexpected type: '%U' object cannot be converted to '%s'",
               name.get(), target);
  throw PyErrSet{};
}

// The integer read as a 128-bit value: unsigned first, then signed; the
// interpreter's OverflowError from the high half when both fail.
JsonValue from_int(PyObject* obj) {
#ifdef PYPY_VERSION
  // PyPy's PyLong_* calls compare a subclass through its own operators, and
  // its int.__int__ and int.__index__ call the subclass's __int__: only int's
  // own arithmetic, as int.__or__(obj, 0), reads the stored value untouched.
  if (!PyLong_CheckExact(obj)) {
    Ref stored = check_ref(
        PyObject_CallMethod(reinterpret_cast<PyObject*>(&PyLong_Type), "__or__", "Oi", obj, 0));
    return from_int(stored.get());
  }
#endif
  int overflow = 0;
  const long long small = PyLong_AsLongLongAndOverflow(obj, &overflow);
  if (overflow == 0) {
    if (small == -1 && PyErr_Occurred()) throw PyErrSet{};
    return JsonValue(static_cast<std::int64_t>(small));
  }
  if (overflow > 0) {
    const unsigned long long value = PyLong_AsUnsignedLongLong(obj);
    if (!(value == static_cast<unsigned long long>(-1) && PyErr_Occurred())) {
      return JsonValue(static_cast<std::uint64_t>(value));
    }
    PyErr_Clear();
  }
  // int's own >>, not the operator: a subclass's __rshift__ would run user
  // code and let it decide the number.
  Ref high = check_ref(
      PyObject_CallMethod(reinterpret_cast<PyObject*>(&PyLong_Type), "__rshift__", "Oi", obj, 64));
  if (overflow > 0) {
    const unsigned long long h = PyLong_AsUnsignedLongLong(high.get());
    if (!(h == static_cast<unsigned long long>(-1) && PyErr_Occurred())) {
      fail(PyExc_Exception, "JSON number out of range");  // 2^64 <= obj < 2^128
    }
    PyErr_Clear();
  }
  const long long h = PyLong_AsLongLong(high.get());
  if (h == -1 && PyErr_Occurred()) throw PyErrSet{};  // beyond 128 bits
  fail(PyExc_Exception, "JSON number out of range");
}

// The double a float holds. CPython reads a subclass's stored value, but
// PyPy's PyFloat_AsDouble calls the subclass's __float__; float.__float__
// reads the stored value there, whatever the subclass overrides.
double float_value(PyObject* obj) {
#ifdef PYPY_VERSION
  if (!PyFloat_CheckExact(obj)) {
    Ref stored = check_ref(
        PyObject_CallMethod(reinterpret_cast<PyObject*>(&PyFloat_Type), "__float__", "O", obj));
    return float_value(stored.get());
  }
#endif
  const double d = PyFloat_AsDouble(obj);
  if (d == -1.0 && PyErr_Occurred()) throw PyErrSet{};
  return d;
}

class Inbound {
 public:
  JsonValue value(PyObject* obj, int depth);

 private:
  JsonValue indexed(PyObject* obj, Py_ssize_t n, int depth);
  JsonValue mapping(PyObject* obj, bool is_dict, int depth);
  JsonValue set(PyObject* obj, int depth);
  bool is_abc(PyObject* obj, const char* name);
};

// A nested container one level deeper; refuses past kMaxDepth.
int enter(int depth) {
  if (depth >= kMaxDepth) {
    PyErr_Format(PyExc_ValueError, "nesting deeper than %d levels cannot be converted to JSON",
                 kMaxDepth);
    throw PyErrSet{};
  }
  return depth + 1;
}

JsonValue Inbound::value(PyObject* obj, int depth) {
  if (obj == Py_None) return JsonValue();
  if (PyBool_Check(obj)) return JsonValue(obj == Py_True);
  if (PyLong_Check(obj)) return from_int(obj);
  if (PyList_Check(obj) || PyTuple_Check(obj)) {
    const Py_ssize_t n = PySequence_Size(obj);
    if (n < 0) throw PyErrSet{};
    return indexed(obj, n, enter(depth));
  }
  if (PyDict_Check(obj)) return mapping(obj, true, enter(depth));
  if (PyUnicode_Check(obj)) return JsonValue(std::string(utf8_of(obj)));
  if (PyBytes_Check(obj))
    fail(PyExc_Exception, "invalid type: byte array, expected any valid JSON value");
  if (PyByteArray_Check(obj)) fail_cannot_convert(obj, "PyBytes");
  if (PyFloat_Check(obj)) {
    const double d = float_value(obj);
    return std::isfinite(d) ? JsonValue(d) : JsonValue();
  }
  if (PyAnySet_Check(obj)) return set(obj, enter(depth));
  if (is_abc(obj, "Sequence")) {
    const Py_ssize_t n = PySequence_Size(obj);
    if (n < 0) throw PyErrSet{};
    return indexed(obj, n, enter(depth));
  }
  if (is_abc(obj, "Mapping")) return mapping(obj, false, enter(depth));
  Ref name = type_qualname(obj);
  if (!name) throw PyErrSet{};
  PyErr_Format(PyExc_TypeError, "unsupported type %U", name.get());
  throw PyErrSet{};
}

JsonValue Inbound::indexed(PyObject* obj, Py_ssize_t n, int depth) {
  const Py_ssize_t again = PySequence_Size(obj);
  if (again < 0) throw PyErrSet{};
  if (again != n) {
    PyErr_Format(PyExc_ValueError, "expected sequence of length %zd, got %zd", n, again);
    throw PyErrSet{};
  }
  // No reserve from n: a sequence may report any length it likes.
  json::Array items;
  for (Py_ssize_t i = 0; i < n; ++i) {
    // A new reference: converting one item may run code that shrinks obj.
    Ref item = check_ref(PySequence_GetItem(obj, i));
    items.push_back(value(item.get(), depth));
  }
  return JsonValue(std::move(items));
}

JsonValue Inbound::mapping(PyObject* obj, bool is_dict, int depth) {
#ifdef PYPY_VERSION
  // PyPy's PyDict_Keys and PyDict_Values size their lists by a subclass's
  // __len__, and let it raise; dict.copy reads the stored members into a
  // plain dict and runs nothing of the subclass.
  if (is_dict && !PyDict_CheckExact(obj)) {
    Ref stored = check_ref(
        PyObject_CallMethod(reinterpret_cast<PyObject*>(&PyDict_Type), "copy", "(O)", obj));
    return mapping(stored.get(), true, depth);
  }
#endif
  Ref keys = check_ref(is_dict ? PyDict_Keys(obj) : PyMapping_Keys(obj));
  Ref values = check_ref(is_dict ? PyDict_Values(obj) : PyMapping_Values(obj));
  // A dict's count is that of its own key list: PyPy's PyDict_Size asks a
  // subclass's __len__, which could drop members or read past the list.
  const Py_ssize_t n = is_dict ? PyList_Size(keys.get()) : PyMapping_Size(obj);
  if (n < 0) throw PyErrSet{};
  // Collected in the mapping's order and sorted once: inserting each member
  // into its place would be quadratic for keys that come unsorted.
  std::vector<json::Object::Member> members;
  if (is_dict) members.reserve(static_cast<std::size_t>(n));  // the dict's own count
  for (Py_ssize_t i = 0; i < n; ++i) {
    Ref key = check_ref(PySequence_GetItem(keys.get(), i));
    if (!PyUnicode_Check(key.get())) fail_cannot_convert(key.get(), "PyString");
    std::string name(utf8_of(key.get()));
    Ref item = check_ref(PySequence_GetItem(values.get(), i));
    members.emplace_back(std::move(name), value(item.get(), depth));
  }
  return JsonValue(json::Object::from_members(std::move(members)));
}

JsonValue Inbound::set(PyObject* obj, int depth) {
  Ref iter = check_ref(PyObject_GetIter(obj));
  json::Array items;
  while (PyObject* raw = PyIter_Next(iter.get())) {
    Ref item(raw);
    items.push_back(value(item.get(), depth));
  }
  if (PyErr_Occurred()) throw PyErrSet{};
  return JsonValue(std::move(items));
}

// isinstance(obj, collections.abc.<name>). A failing test is reported as
// unraisable and counts as no match.
bool Inbound::is_abc(PyObject* obj, const char* name) {
  Ref abc(PyImport_ImportModule("collections.abc"));
  Ref cls(abc ? PyObject_GetAttrString(abc.get(), name) : nullptr);
  const int match = cls ? PyObject_IsInstance(obj, cls.get()) : -1;
  if (match < 0) {
    PyErr_WriteUnraisable(obj);
    return false;
  }
  return match == 1;
}

Ref outbound(const JsonValue& v, int depth) {
  using Type = JsonValue::Type;
  switch (v.type()) {
    case Type::Null: return Ref::borrow(Py_None);
    case Type::Bool: return Ref::borrow(v.as_bool() ? Py_True : Py_False);
    case Type::UInt: return check_ref(PyLong_FromUnsignedLongLong(v.as_uint()));
    case Type::Int: return check_ref(PyLong_FromLongLong(v.as_int()));
    case Type::Double: return check_ref(PyFloat_FromDouble(v.as_double()));
    case Type::String: return new_str(v.as_string());
    case Type::Array: {
      // Values from the parser or from from_python are far shallower; the
      // bound only keeps a value built otherwise from exhausting the stack.
      if (depth >= json::kWriteDepthLimit) fail(PyExc_ValueError, "JSON value nested too deeply");
      const auto& items = v.as_array();
      Ref list = check_ref(PyList_New(static_cast<Py_ssize_t>(items.size())));
      for (std::size_t i = 0; i < items.size(); ++i) {
        // PyList_SetItem steals the item and cannot fail on a fresh list.
        PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i),
                       outbound(items[i], depth + 1).release());
      }
      return list;
    }
    case Type::Object: {
      if (depth >= json::kWriteDepthLimit) fail(PyExc_ValueError, "JSON value nested too deeply");
      Ref dict = check_ref(PyDict_New());
      for (const auto& [name, member] : v.as_object()) {
        Ref key = new_str(name);
        Ref item = outbound(member, depth + 1);
        if (PyDict_SetItem(dict.get(), key.get(), item.get()) < 0) throw PyErrSet{};
      }
      return dict;
    }
  }
  throw std::logic_error("unknown JSON value type");
}

}  // namespace

JsonValue from_python(PyObject* obj) { return Inbound().value(obj, 0); }

Ref to_python(const JsonValue& value) { return outbound(value, 0); }

}  // namespace tovrin::py::convert
