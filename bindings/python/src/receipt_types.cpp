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

// Action(tool, params=None, target="", transport="stdio", session=None,
//        call_id=None, response_hash=None)
constexpr args::Param kNewParams[] = {
    args::required("tool"),    args::optional("params"),  args::optional("target"),
    args::optional("transport"), args::optional("session"), args::optional("call_id"),
    args::optional("response_hash")};
constexpr args::Signature kNew{"Action.__new__()", kNewParams};

constexpr args::Param kHashOnlyParams[] = {
    args::required("tool"),          args::required("params_hash"),
    args::keyword_only("target"),    args::keyword_only("transport"),
    args::keyword_only("session"),   args::keyword_only("call_id"),
    args::keyword_only("response_hash")};
constexpr args::Signature kHashOnly{"Action.hash_only()", kHashOnlyParams};

std::optional<std::string> opt_string(std::optional<std::string_view> v) {
  return v ? std::optional<std::string>(*v) : std::nullopt;
}

PyObject* action_new(PyTypeObject* /*type*/, PyObject* args, PyObject* kwargs) {
  return guard([&] {
    args::Bound b(kNew, args, kwargs);
    Action a;
    a.tool = b.text(0);
    PyObject* params = b.any(1);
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

PyMethodDef kActionMethods[] = {
    {"hash_only", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(action_hash_only)),
     METH_FASTCALL | METH_KEYWORDS | METH_CLASS,
     "hash_only($cls, tool, params_hash, *, target=..., transport=..., session=None, "
     "call_id=None, response_hash=None)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr}};

PyGetSetDef kActionAttrs[] = {
    attr<Action, &Action::tool>("tool"),
    attr<Action, &Action::params>("params"),
    attr<Action, &Action::params_hash>("params_hash"),
    attr<Action, &Action::target>("target"),
    attr<Action, &Action::transport>("transport"),
    attr<Action, &Action::session>("session"),
    attr<Action, &Action::call_id>("call_id"),
    attr<Action, &Action::response_hash>("response_hash"),
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

PyGetSetDef kSignerAttrs[] = {
    attr<Signer, &Signer::pubkey>("pubkey"),
    attr<Signer, &Signer::name>("name"),
    attr<Signer, &Signer::owner>("owner"),
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

PyGetSetDef kReceiptAttrs[] = {
    attr<Receipt, &Receipt::v>("v"),
    attr<Receipt, &Receipt::id>("id"),
    attr<Receipt, &Receipt::action>("action"),
    attr<Receipt, &Receipt::signer>("signer"),
    attr<Receipt, &Receipt::ts>("ts"),
    attr<Receipt, &Receipt::nonce>("nonce"),
    attr<Receipt, &Receipt::sig>("sig"),
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

PyGetSetDef kResponseAttrs[] = {
    attr<Response, &Response::content_hash>("content_hash"),
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

PyGetSetDef kCompoundAttrs[] = {
    attr<CompoundReceipt, &CompoundReceipt::v>("v"),
    attr<CompoundReceipt, &CompoundReceipt::id>("id"),
    attr<CompoundReceipt, &CompoundReceipt::action>("action"),
    attr<CompoundReceipt, &CompoundReceipt::response>("response"),
    attr<CompoundReceipt, &CompoundReceipt::signer>("signer"),
    attr<CompoundReceipt, &CompoundReceipt::ts_request>("ts_request"),
    attr<CompoundReceipt, &CompoundReceipt::ts_response>("ts_response"),
    attr<CompoundReceipt, &CompoundReceipt::nonce>("nonce"),
    attr<CompoundReceipt, &CompoundReceipt::sig>("sig"),
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

PyGetSetDef kServerInfoAttrs[] = {
    attr<ServerInfo, &ServerInfo::pubkey>("pubkey"),
    attr<ServerInfo, &ServerInfo::name>("name"),
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

PyGetSetDef kBilateralAttrs[] = {
    attr<BilateralReceipt, &BilateralReceipt::v>("v"),
    attr<BilateralReceipt, &BilateralReceipt::id>("id"),
    attr<BilateralReceipt, &BilateralReceipt::agent_receipt>("agent_receipt"),
    attr<BilateralReceipt, &BilateralReceipt::response>("response"),
    attr<BilateralReceipt, &BilateralReceipt::server>("server"),
    attr<BilateralReceipt, &BilateralReceipt::ts_response>("ts_response"),
    attr<BilateralReceipt, &BilateralReceipt::nonce>("nonce"),
    attr<BilateralReceipt, &BilateralReceipt::sig>("sig"),
    attr<BilateralReceipt, &BilateralReceipt::extensions>("extensions"),
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

// to_json / from_json of the three receipt kinds.
template <class R>
PyObject* to_json(PyObject* self, PyObject* /*unused*/) {
  return guard([&] {
    auto text = value_of<R>(self).serialize();
    if (!text) errors::throw_kind(ErrorKind::Serialize, text.error().message);
    return new_str(*text).release();
  });
}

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
template <> const args::Signature FromJson<Receipt>::kSig{"Receipt.from_json()", kParams};
template <> const args::Signature FromJson<CompoundReceipt>::kSig{"CompoundReceipt.from_json()", kParams};
template <> const args::Signature FromJson<BilateralReceipt>::kSig{"BilateralReceipt.from_json()", kParams};

template <class R>
PyMethodDef kJsonMethods[] = {
    {"to_json", to_json<R>, METH_NOARGS, "to_json($self)\n--\n\n"},
    {"from_json", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(FromJson<R>::call)),
     METH_FASTCALL | METH_KEYWORDS | METH_STATIC, "from_json(json_str)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr}};

template <class T>
PyTypeObject* record_class(ClassId id, PyGetSetDef* attrs, PyMethodDef* methods = nullptr,
                           newfunc new_fn = no_constructor, const char* doc = nullptr) {
  return make_class(id,
                    {{Py_tp_dealloc, reinterpret_cast<void*>(dealloc<T>)},
                     {Py_tp_new, reinterpret_cast<void*>(new_fn)},
                     {Py_tp_getset, attrs},
                     {methods ? Py_tp_methods : 0, methods},
                     {doc ? Py_tp_doc : 0, const_cast<char*>(doc)}});
}

}  // namespace

PyTypeObject* make_receipt_class(ClassId id) {
  switch (id) {
    case ClassId::Action:
      return record_class<Action>(
          id, kActionAttrs, kActionMethods, action_new,
          "Action(tool, params=None, target=..., transport=..., session=None, call_id=None, "
          "response_hash=None)\n--\n\n");
    case ClassId::Signer:
      return record_class<Signer>(id, kSignerAttrs);
    case ClassId::Receipt:
      return record_class<Receipt>(id, kReceiptAttrs, kJsonMethods<Receipt>);
    case ClassId::Response:
      return record_class<Response>(id, kResponseAttrs);
    case ClassId::CompoundReceipt:
      return record_class<CompoundReceipt>(id, kCompoundAttrs, kJsonMethods<CompoundReceipt>);
    case ClassId::ServerInfo:
      return record_class<ServerInfo>(id, kServerInfoAttrs);
    case ClassId::BilateralReceipt:
      return record_class<BilateralReceipt>(id, kBilateralAttrs, kJsonMethods<BilateralReceipt>);
    default:
      return nullptr;
  }
}

}  // namespace tovrin::py::types
