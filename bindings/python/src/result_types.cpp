// The classes of key-store and audit-log results, and KeyPair.
#include "class_def.hpp"

namespace tovrin::py::types {
namespace {

using audit::AuditRecord;
using audit::ChainBreak;
using audit::ChainStatus;
using audit::VerifyFailure;
using audit::VerifyResult;
using identity::KeyInfo;

// The repr shows the public key and a fixed placeholder for the secret, giving
// KeyPair(public_key='abc', secret_key='<REDACTED>'); the secret itself stays readable through the
// secret_key attribute.
PyObject* keypair_repr(PyObject* self) {
  return guard([&] {
    const std::string& pub = value_of<KeyPair>(self).public_key;
    return new_str("KeyPair(public_key='" + pub + "', secret_key='<REDACTED>')").release();
  });
}

// The audit check gives no position: empty file and line 0 read as None.
Ref failure_file(const VerifyFailure& f) {
  // An empty file name reads as None; any other name reads as the string itself.
  return f.file.empty() ? Ref::borrow(Py_None) : out(f.file);
}
Ref failure_line(const VerifyFailure& f) {
  return f.line == 0 ? Ref::borrow(Py_None) : out(f.line);
}

// Each table ends in an all-null entry that closes the getter list; its entries follow the order
// of the table, and each attr reads the named member of the record held by the instance.
PyGetSetDef kKeyPairAttrs[] = {attr<KeyPair, &KeyPair::secret_key>("secret_key"),
                               attr<KeyPair, &KeyPair::public_key>("public_key"),
                               {nullptr, nullptr, nullptr, nullptr, nullptr}};

PyGetSetDef kKeyInfoAttrs[] = {attr<KeyInfo, &KeyInfo::name>("name"),
                               attr<KeyInfo, &KeyInfo::owner>("owner"),
                               attr<KeyInfo, &KeyInfo::pubkey>("pubkey"),
                               attr<KeyInfo, &KeyInfo::created_at>("created_at"),
                               {nullptr, nullptr, nullptr, nullptr, nullptr}};

PyGetSetDef kChainBreakAttrs[] = {attr<ChainBreak, &ChainBreak::file>("file"),
                                  attr<ChainBreak, &ChainBreak::line>("line"),
                                  attr<ChainBreak, &ChainBreak::expected_hash>("expected_hash"),
                                  attr<ChainBreak, &ChainBreak::actual_hash>("actual_hash"),
                                  {nullptr, nullptr, nullptr, nullptr, nullptr}};

PyGetSetDef kChainStatusAttrs[] = {attr<ChainStatus, &ChainStatus::total_records>("total_records"),
                                   attr<ChainStatus, &ChainStatus::valid>("valid"),
                                   attr<ChainStatus, &ChainStatus::break_point>("break_point"),
                                   {nullptr, nullptr, nullptr, nullptr, nullptr}};

// Here file and line go through failure_file and failure_line rather than reading the members
// directly, so that the missing positions show as None.
PyGetSetDef kVerifyFailureAttrs[] = {attr_with<VerifyFailure, failure_file>("file"),
                                     attr_with<VerifyFailure, failure_line>("line"),
                                     attr<VerifyFailure, &VerifyFailure::receipt_id>("receipt_id"),
                                     attr<VerifyFailure, &VerifyFailure::reason>("reason"),
                                     {nullptr, nullptr, nullptr, nullptr, nullptr}};

PyGetSetDef kVerifyResultAttrs[] = {attr<VerifyResult, &VerifyResult::total>("total"),
                                    attr<VerifyResult, &VerifyResult::valid>("valid"),
                                    attr<VerifyResult, &VerifyResult::failures>("failures"),
                                    {nullptr, nullptr, nullptr, nullptr, nullptr}};

// The repr slot is set only when a repr is given, and otherwise its entry gets slot id 0; tp_new
// is always no_constructor.
template <class T>
PyTypeObject* result_class(PyGetSetDef* attrs, reprfunc repr = nullptr) {
  return make_class(class_id<T>, {{Py_tp_dealloc, reinterpret_cast<void*>(dealloc<T>)},
                                  {Py_tp_new, reinterpret_cast<void*>(no_constructor)},
                                  {Py_tp_getset, attrs},
                                  {repr ? Py_tp_repr : 0, reinterpret_cast<void*>(repr)}});
}

}  // namespace

template <>
PyTypeObject* define_class<KeyPair>() {
  // KeyPair is the one result class with its own repr, so that its secret is not printed.
  return result_class<KeyPair>(kKeyPairAttrs, keypair_repr);
}
template <>
PyTypeObject* define_class<KeyInfo>() {
  return result_class<KeyInfo>(kKeyInfoAttrs);
}
// A log line: getters follow its description; its receipt is built from the
// logged text on every read.
template <>
PyTypeObject* define_class<AuditRecord>() {
  // This class uses getters that follow the record's description instead of a hand-written table
  // like the other result classes.
  return result_class<AuditRecord>(member_getters<AuditRecord>());
}
template <>
PyTypeObject* define_class<ChainBreak>() {
  return result_class<ChainBreak>(kChainBreakAttrs);
}
template <>
PyTypeObject* define_class<ChainStatus>() {
  return result_class<ChainStatus>(kChainStatusAttrs);
}
template <>
PyTypeObject* define_class<VerifyFailure>() {
  return result_class<VerifyFailure>(kVerifyFailureAttrs);
}
template <>
PyTypeObject* define_class<VerifyResult>() {
  return result_class<VerifyResult>(kVerifyResultAttrs);
}

}  // namespace tovrin::py::types
