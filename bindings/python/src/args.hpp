// The one argument binder of every module function and method: matches
// positional and keyword arguments to a fixed parameter list with the
// interpreter's TypeError wording, then extracts each parameter by its kind.
// Extraction failures of exactly TypeError are re-worded as
// "argument '<name>': <message>".
//
// A module function binds, copies, releases the lock for one core call and
// wraps the result:
//
//   constexpr args::Param kParams[] = {args::required("receipt"),
//                                      args::required("public_key")};
//   constexpr args::Signature kSig{"verify()", kParams};
//   PyObject* verify(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
//     return guard([&]() -> PyObject* {
//       args::Bound b(kSig, a, n, kw);
//       receipt::Receipt r = b.record<receipt::Receipt>(0);  // a copy
//       auto key = parse_verifying_key(b.text(1));
//       auto result = call_released([&] { return verify::verify(r, key); });
//       ...
//     });
//   }
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "call.hpp"
#include "python.hpp"
#include "ref.hpp"
#include "types.hpp"

namespace tovrin::py::args {

struct Param {
  const char* name;
  bool required = true;
  bool keyword_only = false;
  // How the default shows in the text signature; "..." where it is not None.
  const char* default_text = "None";
};

inline constexpr Param required(const char* name) { return {name, true, false}; }
inline constexpr Param optional(const char* name, const char* default_text = "None") {
  return {name, false, false, default_text};
}
inline constexpr Param keyword_only(const char* name, const char* default_text = "None") {
  return {name, false, true, default_text};
}

// `callable` is the name used in messages, such as "sign()" or
// "Action.hash_only()". Keyword-only parameters follow all others.
struct Signature {
  const char* callable;
  std::span<const Param> params;
};

// The name a Signature's callable gives, without its "()".
std::string_view name_of(const Signature& sig);

// The parameters as the interpreter shows them in a text signature, such as
// "(dir, name, passphrase=None, *, limit=None)"; `bound` ("$self", "$cls")
// comes first for a method.
std::string parameter_list(std::span<const Param> params, const char* bound = nullptr);

// A docstring that is only the text signature, "name(params)\n--\n\n".
std::string text_signature(std::string_view name, std::span<const Param> params,
                           const char* bound = nullptr);

inline constexpr std::size_t kMaxParams = 8;

// The arguments of one call, bound to the parameters. Holds a reference to
// each bound value, so views into them stay valid for the whole call; must
// be destroyed with the interpreter lock held. Every failure raises and
// throws PyErrSet.
class Bound {
 public:
  // The fast calling convention with keywords.
  Bound(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
  // A tuple and an optional dict (type slots such as tp_new).
  Bound(const Signature& sig, PyObject* args, PyObject* kwargs);
  Bound(const Bound&) = delete;
  Bound& operator=(const Bound&) = delete;

  // The value given for parameter `i`, or null when it was left out.
  PyObject* raw(std::size_t i) const { return values_[i].get(); }

  // A str (or subclass) as UTF-8, valid for the call: the text it holds,
  // whatever its methods say. A lone surrogate raises UnicodeEncodeError
  // unchanged.
  std::string_view text(std::size_t i) const;
  // As text(), with `fallback` when left out (None is still refused).
  std::string_view text_or(std::size_t i, std::string_view fallback) const;
  // None or left out gives nullopt.
  std::optional<std::string_view> opt_text(std::size_t i) const;
  // Any object, taken as it is; null when left out.
  PyObject* any(std::size_t i) const { return raw(i); }
  // None or left out gives nullopt; otherwise an integer (an int or bool by
  // the value it holds, another object through its __index__) in
  // 0 .. 2^64 - 1, OverflowError outside.
  std::optional<std::uint64_t> opt_u64(std::size_t i) const;
  // An instance of the record class holding T; the reference is valid for
  // the call. Copy what the core needs before releasing the lock.
  template <class T>
  const T& record(std::size_t i) const {
    return extract(i, [&](PyObject* o) -> const T& {
      if (const T* held = types::held<T>(o)) return *held;
      throw_cannot_convert(o, types::class_name<T>());
    });
  }

  // Raises TypeError "'<type>' object cannot be converted to '<target>'".
  [[noreturn]] static void throw_cannot_convert(PyObject* obj, const char* target);

 private:
  void bind_positional(PyObject* const* args, Py_ssize_t nargs);
  void bind_keyword(PyObject* name, PyObject* value, Py_ssize_t nargs);
  void check_missing() const;
  // Runs `fn` on the value of parameter `i`, re-wording its TypeError.
  template <class F>
  decltype(auto) extract(std::size_t i, F&& fn) const {
    try {
      return std::forward<F>(fn)(raw(i));
    } catch (const PyErrSet&) {
      reword(i);
      throw;
    }
  }
  void reword(std::size_t i) const;

  const Signature& sig_;
  std::size_t positional_ = 0;  // parameters that may be given by position
  std::array<Ref, kMaxParams> values_;
  // The exact copies that text() views point into.
  mutable std::array<Ref, kMaxParams> texts_;
};

}  // namespace tovrin::py::args
