#include "convert.hpp"

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "call.hpp"
#include "handed.hpp"
#include "lists.hpp"
#include "stored.hpp"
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
JsonValue from_int(PyObject* given) {
  const Ref stored = exact_int(given);
  PyObject* obj = stored.get();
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

constexpr const char* kTooDeep = " while converting a value to JSON";

// The stack that the conversions running on one thread, one started from
// inside another (by a set's __iter__, a sequence's __getitem__), may take
// together. One value takes at most a few hundred bytes a level, and a level
// counts as one call for the interpreter, which is not enough: 3.13 allows
// 10,000 calls, and as many dict levels would overrun an 8 MiB stack.
constexpr std::uintptr_t kStackBytes = 512 * 1024;

std::uintptr_t stack_here() { return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)); }

// Where the outermost conversion on this thread began; 0 when none runs.
thread_local std::uintptr_t t_stack_base = 0;

// One container level of a conversion. The depth bound refuses one value
// nested too deeply; the interpreter's recursion count and the stack bound
// also see conversions started from inside this one, which each count their
// depth from 0.
class Level {
 public:
  Level(int depth, std::uintptr_t stack_base) {
    if (depth >= kMaxDepth) {
      PyErr_Format(PyExc_ValueError, "nesting deeper than %d levels cannot be converted to JSON",
                   kMaxDepth);
      throw PyErrSet{};
    }
    // The stack grows down.
    if (const std::uintptr_t here = stack_here();
        here < stack_base && stack_base - here > kStackBytes) {
      PyErr_Format(PyExc_RecursionError, "maximum recursion depth exceeded%s", kTooDeep);
      throw PyErrSet{};
    }
    if (Py_EnterRecursiveCall(kTooDeep) != 0) throw PyErrSet{};
  }
  Level(const Level&) = delete;
  Level& operator=(const Level&) = delete;
  ~Level() {
    if (!interpreter_gone()) Py_LeaveRecursiveCall();
  }
};

// The items a list or tuple (or subclass) holds, read as the plain list or
// tuple with those items would be, whatever the subclass overrides.
class StoredItems {
 public:
  explicit StoredItems(PyObject* seq) : seq_(exact_sequence(seq)), list_(PyList_Check(seq_.get())) {
    size_ = list_ ? PyList_Size(seq_.get()) : PyTuple_Size(seq_.get());
    if (size_ < 0) throw PyErrSet{};
  }

  Py_ssize_t size() const { return size_; }

  // A new reference: converting one item may run code that shrinks a list,
  // and then a later index fails as it would for the plain list.
  Ref at(Py_ssize_t i) const {
    PyObject* seq = seq_.get();
    return Ref::borrow(check(list_ ? PyList_GetItem(seq, i) : PyTuple_GetItem(seq, i)));
  }

 private:
  Ref seq_;
  bool list_;
  Py_ssize_t size_ = 0;
};

// The members of a dict (or subclass) as they stood at one moment: a
// collection between two reads could run a finalizer that changes the dict.
std::vector<std::pair<Ref, Ref>> dict_members(PyObject* dict) {
  std::vector<std::pair<Ref, Ref>> members;
#ifdef PYPY_VERSION
  // PyPy runs finalizers only between bytecodes, never inside this call.
  // Not PyDict_Next, which ends the process when PyPy cannot hand over a
  // member.
  Ref plain = exact_dict(dict);
  Ref items = check_ref(PyDict_Items(plain.get()));
  const Py_ssize_t n = PyList_Size(items.get());
  if (n < 0) throw PyErrSet{};
  members.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* pair = check(PyList_GetItem(items.get(), i));
    members.emplace_back(Ref::borrow(check(PyTuple_GetItem(pair, 0))),
                         Ref::borrow(check(PyTuple_GetItem(pair, 1))));
  }
#else
  // Nothing between these calls allocates a Python object, so no
  // collection runs while they read the dict's own storage.
  members.reserve(static_cast<std::size_t>(PyDict_Size(dict)));
  Py_ssize_t pos = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  while (PyDict_Next(dict, &pos, &key, &value)) {
    members.emplace_back(Ref::borrow(key), Ref::borrow(value));
  }
#endif
  return members;
}

class Inbound {
 public:
  explicit Inbound(std::uintptr_t stack_base) : stack_base_(stack_base) {}
  JsonValue value(PyObject* obj, int depth);

 private:
  Level level(int depth) const { return Level(depth, stack_base_); }
  JsonValue stored_items(PyObject* obj, int depth);
  JsonValue indexed(PyObject* obj, Py_ssize_t n, int depth);
  JsonValue dict(PyObject* obj, int depth);
  JsonValue mapping(PyObject* obj, int depth);
  template <class Key, class Item>
  JsonValue members(Py_ssize_t n, bool known_count, Key key_at, Item item_at, int depth);
  JsonValue set(PyObject* obj, int depth);
  bool is_abc(PyObject* obj, const char* name);

  std::uintptr_t stack_base_;
};

JsonValue Inbound::value(PyObject* obj, int depth) {
  if (obj == Py_None) return JsonValue();
  if (PyBool_Check(obj)) return JsonValue(obj == Py_True);
  if (PyLong_Check(obj)) return from_int(obj);
  if (PyList_Check(obj) || PyTuple_Check(obj)) {
    const Level level = this->level(depth);
    return stored_items(obj, depth + 1);
  }
  if (PyDict_Check(obj)) {
    const Level level = this->level(depth);
    return dict(obj, depth + 1);
  }
  if (PyUnicode_Check(obj)) return JsonValue(text_of(obj));
  if (PyBytes_Check(obj))
    fail(PyExc_Exception, "invalid type: byte array, expected any valid JSON value");
  if (PyByteArray_Check(obj)) fail_cannot_convert(obj, "PyBytes");
  if (PyFloat_Check(obj)) {
    const double d = stored_double(obj);
    return std::isfinite(d) ? JsonValue(d) : JsonValue();
  }
  if (PyAnySet_Check(obj)) {
    const Level level = this->level(depth);
    return set(obj, depth + 1);
  }
  if (is_abc(obj, "Sequence")) {
    const Py_ssize_t n = PySequence_Size(obj);
    if (n < 0) throw PyErrSet{};
    const Level level = this->level(depth);
    return indexed(obj, n, depth + 1);
  }
  if (is_abc(obj, "Mapping")) {
    const Level level = this->level(depth);
    return mapping(obj, depth + 1);
  }
  Ref name = type_qualname(obj);
  if (!name) throw PyErrSet{};
  PyErr_Format(PyExc_TypeError, "unsupported type %U", name.get());
  throw PyErrSet{};
}

// A list or tuple converts as the plain one with the same items: its own
// length and indexing are not asked, so its two length reads always agree.
JsonValue Inbound::stored_items(PyObject* obj, int depth) {
  const StoredItems stored(obj);
  json::Array items;
  items.reserve(static_cast<std::size_t>(stored.size()));  // the list's own count
  for (Py_ssize_t i = 0; i < stored.size(); ++i) {
    Ref item = stored.at(i);
    items.push_back(value(item.get(), depth));
  }
  return JsonValue(std::move(items));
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
    Ref item = item_handed(obj, i);
    items.push_back(value(item.get(), depth));
  }
  return JsonValue(std::move(items));
}

JsonValue Inbound::dict(PyObject* obj, int depth) {
  auto stored = dict_members(obj);
  return members(
      static_cast<Py_ssize_t>(stored.size()), true,
      [&](Py_ssize_t i) { return std::move(stored[static_cast<std::size_t>(i)].first); },
      [&](Py_ssize_t i) { return std::move(stored[static_cast<std::size_t>(i)].second); }, depth);
}

// Any other Mapping, through its own keys(), values() and length, in that
// order.
JsonValue Inbound::mapping(PyObject* obj, int depth) {
  Ref keys = check_ref(PyMapping_Keys(obj));
  Ref values = check_ref(PyMapping_Values(obj));
  const Py_ssize_t n = PyMapping_Size(obj);
  if (n < 0) throw PyErrSet{};
  return members(
      n, false, [&](Py_ssize_t i) { return check_ref(PySequence_GetItem(keys.get(), i)); },
      [&](Py_ssize_t i) { return check_ref(PySequence_GetItem(values.get(), i)); }, depth);
}

// Keys and values alternate, so the first failure in that order is the one
// raised. `known_count`: n is a count of members held, not one a mapping
// claims, and room for them may be made at once.
template <class Key, class Item>
JsonValue Inbound::members(Py_ssize_t n, bool known_count, Key key_at, Item item_at, int depth) {
  // Collected in the mapping's order and sorted once: inserting each member
  // into its place would be quadratic for keys that come unsorted.
  std::vector<json::Object::Member> members;
  if (known_count) members.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    Ref key = key_at(i);
    if (!PyUnicode_Check(key.get())) fail_cannot_convert(key.get(), "PyString");
    std::string name = text_of(key.get());
    Ref item = item_at(i);
    members.emplace_back(std::move(name), value(item.get(), depth));
  }
  return JsonValue(json::Object::from_members(std::move(members)));
}

JsonValue Inbound::set(PyObject* obj, int depth) {
  Ref iter = check_ref(PyObject_GetIter(obj));
  json::Array items;
  while (Ref item = next_handed(iter.get())) items.push_back(value(item.get(), depth));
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
      return list_of(items.size(), [&](std::size_t i) { return outbound(items[i], depth + 1); });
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

JsonValue from_python(PyObject* obj) {
  struct Outermost {
    bool is = t_stack_base == 0;
    Outermost() {
      if (is) t_stack_base = stack_here();
    }
    ~Outermost() {
      if (is) t_stack_base = 0;
    }
  } outermost;
  return Inbound(t_stack_base).value(obj, 0);
}

Ref to_python(const JsonValue& value) { return outbound(value, 0); }

}  // namespace tovrin::py::convert
