/*
 * Binds the arguments of one call to a Signature's parameters and extracts them by kind, raising
 * TypeError in the interpreter's wording. Each Bound constructor reduces its calling convention to
 * the same three steps: bind_positional, then bind_keyword for each named argument, then
 * check_missing. The order matters: bind_keyword treats a name whose index lies below nargs as
 * given twice, and check_missing only sees values after both passes. values_ holds one reference
 * per parameter, by parameter index. Every extraction goes through extract, which re-words a
 * conversion TypeError with the parameter's name.
 */
#include "args.hpp"

#include <stdexcept>
#include <string>
#include <vector>

#include "handed.hpp"
#include "stored.hpp"
#include "text.hpp"

namespace tovrin::py::args {
namespace {

// Takes ownership of message; a null message means formatting itself failed and already set an
// error, which is left as it is.
[[noreturn]] void throw_type_error(PyObject* message) {
  if (message != nullptr) {
    PyErr_SetObject(PyExc_TypeError, message);
    Py_DECREF(message);
  }
  throw PyErrSet{};
}

// 'a' / 'a' and 'b' / 'a', 'b', and 'c', as the interpreter lists names.
std::string quoted_list(const std::vector<const char*>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Example: two names give "'a' and 'b'", three give "'a', 'b', and 'c'". ", and " comes before
    // the last name only when there are more than two.
    if (i > 0) out += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
    out += '\'';
    out += names[i];
    out += '\'';
  }
  return out;
}

}  // namespace

std::string_view name_of(const Signature& sig) {
  std::string_view name(sig.callable);
  // "Action.hash_only()" gives "Action.hash_only"; a name without "()" is returned as it is. The
  // view points into sig.callable.
  if (name.ends_with("()")) name.remove_suffix(2);
  return name;
}

std::string parameter_list(std::span<const Param> params, const char* bound) {
  std::string out = "(";
  if (bound != nullptr) out += bound;
  bool keyword_only = false;
  for (const Param& p : params) {
    // A size above 1 means a bound name or an earlier parameter follows "(", so a separator is
    // due. Example: required dir, optional name and keyword-only limit give "(dir, name=None, *,
    // limit=None)".
    if (out.size() > 1) out += ", ";
    if (p.keyword_only && !keyword_only) {
      out += "*, ";
      keyword_only = true;
    }
    out += p.name;
    if (!p.required) {
      out += '=';
      out += p.default_text;
    }
  }
  out += ")";
  return out;
}

std::string text_signature(std::string_view name, std::span<const Param> params,
                           const char* bound) {
  return std::string(name) + parameter_list(params, bound) + "\n--\n\n";
}

Bound::Bound(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)
    : sig_(sig) {
  bind_positional(args, nargs);
  if (kwnames != nullptr) {
    const Py_ssize_t nkw = PyTuple_Size(kwnames);
    for (Py_ssize_t k = 0; k < nkw; ++k) {
      // In the fast convention, keyword values follow the nargs positional values in args, in
      // kwnames order.
      bind_keyword(PyTuple_GetItem(kwnames, k), args[nargs + k], nargs);
    }
  }
  check_missing();
}

Bound::Bound(const Signature& sig, PyObject* args, PyObject* kwargs) : sig_(sig) {
  const Py_ssize_t nargs = PyTuple_Size(args);
  if (nargs < 0) throw PyErrSet{};
  // Gathers the tuple's items into one array, so bind_positional takes the same pointer form as
  // the fast convention.
  std::vector<PyObject*> items(static_cast<std::size_t>(nargs));
  for (Py_ssize_t i = 0; i < nargs; ++i) {
    items[static_cast<std::size_t>(i)] = PyTuple_GetItem(args, i);
  }
  bind_positional(items.data(), nargs);
  if (kwargs != nullptr) {
    // Not PyDict_Next: PyPy aborts the process when it cannot hand over a
    // member (a str subclass whose __len__ raises), as that call may not fail.
    Ref items = check_ref(PyDict_Items(kwargs));
    const Py_ssize_t nkw = PyList_Size(items.get());
    if (nkw < 0) throw PyErrSet{};
    for (Py_ssize_t k = 0; k < nkw; ++k) {
      PyObject* item = check(PyList_GetItem(items.get(), k));
      PyObject* name = check(PyTuple_GetItem(item, 0));
      PyObject* value = check(PyTuple_GetItem(item, 1));
      bind_keyword(name, value, nargs);
    }
  }
  check_missing();
}

void Bound::bind_positional(PyObject* const* args, Py_ssize_t nargs) {
  // values_ and texts_ have kMaxParams slots, so a longer list would index past them.
  if (sig_.params.size() > kMaxParams) throw std::logic_error("parameter list too long");
  // positional_ counts the parameters that are not keyword-only; it accumulates, so this must run
  // once per Bound.
  for (const Param& p : sig_.params) positional_ += p.keyword_only ? 0 : 1;
  const auto max_positional = static_cast<Py_ssize_t>(positional_);
  if (nargs > max_positional) {
    Py_ssize_t required = 0;
    for (const Param& p : sig_.params) required += (!p.keyword_only && p.required) ? 1 : 0;
    const char* verb = nargs == 1 ? "was" : "were";
    // Example: with (dir, receipt) both required, three arguments give "takes 2 positional
    // arguments but 3 were given"; adding an optional third parameter gives "takes from 2 to 3".
    if (required == max_positional) {
      throw_type_error(PyUnicode_FromFormat("%s takes %zd positional arguments but %zd %s given",
                                            sig_.callable, max_positional, nargs, verb));
    }
    throw_type_error(
        PyUnicode_FromFormat("%s takes from %zd to %zd positional arguments but %zd %s given",
                             sig_.callable, required, max_positional, nargs, verb));
  }
  for (Py_ssize_t i = 0; i < nargs; ++i) {
    // nargs is at most positional_ here, and keyword-only parameters come last, so each index
    // lands on a positional parameter.
    values_[static_cast<std::size_t>(i)] = Ref::borrow(args[i]);
  }
}

void Bound::bind_keyword(PyObject* given, PyObject* value, Py_ssize_t nargs) {
  // Matched and named by the text it holds: PyPy compares and formats a str
  // subclass by the length its __len__ claims.
  Ref name = PyUnicode_Check(given) ? exact_str(given) : Ref::borrow(given);
  for (std::size_t i = 0; i < sig_.params.size(); ++i) {
    // A name that is not a str never matches, so it reaches the unexpected-keyword error.
    if (!PyUnicode_Check(name.get()) ||
        PyUnicode_CompareWithASCIIString(name.get(), sig_.params[i].name) != 0) {
      continue;
    }
    // A match below nargs was already filled by position.
    if (static_cast<Py_ssize_t>(i) < nargs) {
      throw_type_error(PyUnicode_FromFormat("%s got multiple values for argument '%s'",
                                            sig_.callable, sig_.params[i].name));
    }
    values_[i] = Ref::borrow(value);
    return;
  }
  // %S: the name may hold characters UTF-8 cannot carry.
  throw_type_error(PyUnicode_FromFormat("%s got an unexpected keyword argument '%S'", sig_.callable,
                                        name.get()));
}

void Bound::check_missing() const {
  // Missing positional parameters are reported before keyword-only ones, and only the first group
  // with any missing raises.
  for (const bool keyword_only : {false, true}) {
    std::vector<const char*> missing;
    for (std::size_t i = 0; i < sig_.params.size(); ++i) {
      const Param& p = sig_.params[i];
      if (p.keyword_only == keyword_only && p.required && !values_[i]) missing.push_back(p.name);
    }
    if (missing.empty()) continue;
    const std::string names = quoted_list(missing);
    throw_type_error(PyUnicode_FromFormat("%s missing %zd required %s argument%s: %s",
                                          sig_.callable, static_cast<Py_ssize_t>(missing.size()),
                                          keyword_only ? "keyword" : "positional",
                                          missing.size() == 1 ? "" : "s", names.c_str()));
  }
}

void Bound::reword(std::size_t i) const {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  // An error whose type is not exactly TypeError goes back unchanged, so extract rethrows it as
  // raised.
  PyErr_Fetch(&type, &value, &traceback);
  if (type != PyExc_TypeError) {
    PyErr_Restore(type, value, traceback);
    return;
  }
  PyErr_NormalizeException(&type, &value, &traceback);
  // The Refs own the fetched parts. On each early return below, the error set by the failing step
  // stands in place of the original.
  Ref owned_type(type), owned_value(value), owned_traceback(traceback);
  Ref inner;
  try {
    inner = str_handed(value);
  } catch (const PyErrSet&) {
    return;
  }
  // Example: for parameter receipt, "'str' object cannot be converted to 'Receipt'" becomes
  // "argument 'receipt': 'str' object cannot be converted to 'Receipt'".
  Ref message(PyUnicode_FromFormat("argument '%s': %U", sig_.params[i].name, inner.get()));
  if (!message) return;
  Ref reworded(PyObject_CallFunctionObjArgs(PyExc_TypeError, message.get(), nullptr));
  if (!reworded) return;
  // The new exception keeps the original's cause.
  if (PyObject* cause = PyException_GetCause(value)) {
    PyException_SetCause(reworded.get(), cause);  // steals the reference
  }
  PyErr_SetObject(PyExc_TypeError, reworded.get());
}

void Bound::throw_cannot_convert(PyObject* obj, const char* target) {
  Ref type_name = type_qualname(obj);
  if (!type_name) throw PyErrSet{};
  throw_type_error(
      PyUnicode_FromFormat("'%U' object cannot be converted to '%s'", type_name.get(), target));
}

namespace {
// A present value; the binder guarantees one for required parameters.
PyObject* present(PyObject* obj) {
  // The logic_error reaches guard, which raises it as PanicException.
  if (obj == nullptr) throw std::logic_error("required argument not bound");
  return obj;
}
}  // namespace

std::string_view Bound::text(std::size_t i) const {
  return extract(i, [&](PyObject* o) {
    o = present(o);
    if (!PyUnicode_Check(o)) throw_cannot_convert(o, "PyString");
    // Made once: a second call must not free the text the first one viewed.
    if (!texts_[i]) texts_[i] = exact_str(o);
    return utf8_of(texts_[i].get());
  });
}

std::string_view Bound::text_or(std::size_t i, std::string_view fallback) const {
  return raw(i) == nullptr ? fallback : text(i);
}

std::optional<std::string_view> Bound::opt_text(std::size_t i) const {
  // None and a left-out argument both give nullopt before any conversion runs.
  if (raw(i) == nullptr || raw(i) == Py_None) return std::nullopt;
  return text(i);
}

std::optional<std::uint64_t> Bound::opt_u64(std::size_t i) const {
  if (raw(i) == nullptr || raw(i) == Py_None) return std::nullopt;
  return extract(i, [](PyObject* o) {
    Ref index = PyLong_Check(o) ? exact_int(o) : check_ref(PyNumber_Index(o));
    const unsigned long long n = PyLong_AsUnsignedLongLong(index.get());
    // -1 is also the valid value 2^64 - 1, so only PyErr_Occurred marks a failure. An out-of-range
    // value raises OverflowError, which reword leaves as it is because it only handles TypeError.
    if (n == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw PyErrSet{};
    return static_cast<std::uint64_t>(n);
  });
}

}  // namespace tovrin::py::args
