// The seven receipt record classes and Action's two ways of construction.
#include "args.hpp"
#include "class_def.hpp"
#include "errors.hpp"

namespace tovrin::py::types {
namespace {

using receipt::Action;
using receipt::BilateralReceipt;
using receipt::CompoundReceipt;
using receipt::Receipt;
using receipt::Response;
using receipt::ServerInfo;
using receipt::Signer;

// target defaults to "" and transport to "stdio", shown as "..." as the
// interpreter shows defaults it cannot name.
constexpr args::Param kNewParams[] = {
    args::required("tool"),          args::optional("params"),
    args::optional("target", "..."), args::optional("transport", "..."),
    args::optional("session"),       args::optional("call_id"),
    args::optional("response_hash")};
constexpr args::Signature kNew{"Action.__new__()", kNewParams};

// Only tool and params_hash may be given by position; the rest must be named, so hash_only("t",
// "h", target="x") works but a third positional argument is refused.
constexpr args::Param kHashOnlyParams[] = {args::required("tool"),
                                           args::required("params_hash"),
                                           args::keyword_only("target", "..."),
                                           args::keyword_only("transport", "..."),
                                           args::keyword_only("session"),
                                           args::keyword_only("call_id"),
                                           args::keyword_only("response_hash")};
constexpr args::Signature kHashOnly{"Action.hash_only()", kHashOnlyParams};

// An absent view stays absent; a present one, even an empty one, is copied into an owned string,
// so the record does not point into the argument's text.
std::optional<std::string> opt_string(std::optional<std::string_view> v) {
  return v ? std::optional<std::string>(*v) : std::nullopt;
}

// The requested type is not consulted: the result is always what wrap makes of a plain Action. The
// parameter order of kNewParams fixes the indices read here, 0 for tool through 6 for
// response_hash.
PyObject* action_new(PyTypeObject* /*type*/, PyObject* args, PyObject* kwargs) {
  return guard([&] {
    args::Bound b(kNew, args, kwargs);
    Action a;
    a.tool = b.text(0);
    // Kept as the unconverted object until every other argument is extracted; it is null when
    // omitted, and a None argument likewise leaves a.params unset.
    PyObject* params = b.any(1);
    // These are the real defaults behind the "..." shown in kNewParams: an omitted target is empty
    // and an omitted transport is "stdio".
    a.target = b.text_or(2, "");
    a.transport = b.text_or(3, "stdio");
    a.session = opt_string(b.opt_text(4));
    a.call_id = opt_string(b.opt_text(5));
    a.response_hash = opt_string(b.opt_text(6));
    // Converted only after every argument is extracted; its errors are not
    // argument errors and keep their own wording.
    if (params != nullptr && params != Py_None) a.params = convert::from_python(params);
    return wrap(std::move(a)).release();
  });
}

// A class method that takes an already computed params_hash in place of params, so no conversion
// runs and a.params stays unset. The class it is called on is ignored.
PyObject* action_hash_only(PyObject* /*cls*/, PyObject* const* args, Py_ssize_t nargs,
                           PyObject* kwnames) {
  return guard([&] {
    args::Bound b(kHashOnly, args, nargs, kwnames);
    Action a;
    a.tool = b.text(0);
    a.params_hash = b.text(1);
    a.target = b.text_or(2, "");
    a.transport = b.text_or(3, "stdio");
    a.session = opt_string(b.opt_text(4));
    a.call_id = opt_string(b.opt_text(5));
    a.response_hash = opt_string(b.opt_text(6));
    return wrap(std::move(a)).release();
  });
}

// Method tables and their docstrings are made on first use, at module
// initialisation, and live as long as the classes that point into them.
PyMethodDef* action_methods() {
  // Static, so the docstring's storage outlives the method table that points into it; "$cls" marks
  // the first parameter as the class in the text signature.
  static const std::string hash_only_doc =
      args::text_signature("hash_only", kHashOnlyParams, "$cls");
  // Cast through a plain function pointer to fit the PyCFunction field; METH_FASTCALL |
  // METH_KEYWORDS tells the interpreter the real calling form.
  static PyMethodDef methods[] = {
      {"hash_only", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(action_hash_only)),
       METH_FASTCALL | METH_KEYWORDS | METH_CLASS, hash_only_doc.c_str()},
      {nullptr, nullptr, 0, nullptr}};
  return methods;
}

// to_json / from_json of the three receipt kinds.
template <class R>
PyObject* to_json(PyObject* self, PyObject* /*unused*/) {
  return guard([&] {
    auto text = value_of<R>(self).serialize();
    // A failed serialization becomes the Serialize error kind, carrying the record's own message.
    if (!text) errors::throw_kind(ErrorKind::Serialize, text.error().message);
    return new_str(*text).release();
  });
}

// One instance per receipt kind, so each from_json binds its argument under its own name, such as
// "Receipt.from_json()", while sharing the single json_str parameter.
template <class R>
struct FromJson {
  static constexpr args::Param kParams[] = {args::required("json_str")};
  static const args::Signature kSig;

  static PyObject* call(PyObject* /*unused*/, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames) {
    return guard([&] {
      args::Bound b(kSig, args, nargs, kwnames);
      auto record = R::deserialize(b.text(0));
      if (!record) errors::throw_kind(ErrorKind::Serialize, record.error().message);
      return wrap(std::move(*record)).release();
    });
  }
};
// The signature is specialised per kind, since its name differs while kParams is shared.
template <>
const args::Signature FromJson<Receipt>::kSig{"Receipt.from_json()", kParams};
template <>
const args::Signature FromJson<CompoundReceipt>::kSig{"CompoundReceipt.from_json()", kParams};
template <>
const args::Signature FromJson<BilateralReceipt>::kSig{"BilateralReceipt.from_json()", kParams};

template <class R>
PyMethodDef* json_methods() {
  static const std::string to_json_doc = args::text_signature("to_json", {}, "$self");
  // No "$self" or "$cls" marker here, because from_json is static and takes only json_str.
  static const std::string from_json_doc = args::text_signature("from_json", FromJson<R>::kParams);
  // METH_STATIC means from_json is called on the class with no bound first argument; that first
  // parameter of call is unused.
  static PyMethodDef methods[] = {
      {"to_json", to_json<R>, METH_NOARGS, to_json_doc.c_str()},
      {"from_json", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(FromJson<R>::call)),
       METH_FASTCALL | METH_KEYWORDS | METH_STATIC, from_json_doc.c_str()},
      {nullptr, nullptr, 0, nullptr}};
  return methods;
}

// Getters follow the record's description.
template <class T>
PyTypeObject* record_class(PyMethodDef* methods = nullptr, newfunc new_fn = no_constructor,
                           const char* doc = nullptr) {
  // A missing methods table or docstring turns its entry into slot id 0 instead of a slot with a
  // null pointer; new_fn defaults to no_constructor.
  return make_class(class_id<T>, {{Py_tp_dealloc, reinterpret_cast<void*>(dealloc<T>)},
                                  {Py_tp_new, reinterpret_cast<void*>(new_fn)},
                                  {Py_tp_getset, member_getters<T>()},
                                  {methods ? Py_tp_methods : 0, methods},
                                  {doc ? Py_tp_doc : 0, const_cast<char*>(doc)}});
}

}  // namespace

template <>
PyTypeObject* define_class<Action>() {
  // Action's class docstring is its constructor's text signature, static so the class can keep
  // pointing at it.
  static const std::string doc = args::text_signature("Action", kNewParams);
  return record_class<Action>(action_methods(), action_new, doc.c_str());
}
template <>
PyTypeObject* define_class<Signer>() {
  return record_class<Signer>();
}
template <>
PyTypeObject* define_class<Receipt>() {
  // Only Receipt, CompoundReceipt and BilateralReceipt get to_json and from_json; Signer, Response
  // and ServerInfo have their getters alone.
  return record_class<Receipt>(json_methods<Receipt>());
}
template <>
PyTypeObject* define_class<Response>() {
  return record_class<Response>();
}
template <>
PyTypeObject* define_class<CompoundReceipt>() {
  return record_class<CompoundReceipt>(json_methods<CompoundReceipt>());
}
template <>
PyTypeObject* define_class<ServerInfo>() {
  return record_class<ServerInfo>();
}
template <>
PyTypeObject* define_class<BilateralReceipt>() {
  return record_class<BilateralReceipt>(json_methods<BilateralReceipt>());
}

}  // namespace tovrin::py::types
