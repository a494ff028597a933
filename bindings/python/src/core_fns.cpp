// The signing and verification functions; added after the record classes.
// Each binds and converts with the interpreter lock held, releases it for one
// core operation, and wraps the result (or raises) with the lock held again.
#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core_fns.hpp"

#include "args.hpp"
#include "call.hpp"
#include "convert.hpp"
#include "errors.hpp"
#include "module.hpp"
#include "tovrin/base64.hpp"
#include "tovrin/crypto.hpp"
#include "tovrin/identity.hpp"
#include "tovrin/key_text.hpp"
#include "tovrin/rfc3339.hpp"
#include "tovrin/secret.hpp"
#include "tovrin/sign.hpp"
#include "tovrin/verify.hpp"
#include "types.hpp"

namespace tovrin::py::core_fns {

using crypto::SigningKey;
using crypto::VerifyingKey;

namespace {

[[noreturn]] void invalid_key(std::string_view text) {
  errors::throw_kind(ErrorKind::InvalidKey, text);
}

}  // namespace

SigningKey parse_signing_key(std::string_view text) {
  auto decoded = crypto::decode_key_text(text, crypto::KeyTextForm::bare);
  if (!decoded) invalid_key("invalid base64 secret key: " + decoded.error().detail);
  const secret::Secret<std::vector<std::uint8_t>> raw(std::move(*decoded));
  const std::vector<std::uint8_t>& bytes = raw.get();
  if (bytes.size() == 32) {
    return SigningKey::from_seed(std::span<const std::uint8_t, 32>(bytes.data(), 32));
  }
  if (bytes.size() != 64) invalid_key("secret key must be 32 or 64 bytes");
  const std::span<const std::uint8_t, 32> seed(bytes.data(), 32);
  const std::span<const std::uint8_t, 32> public_half(bytes.data() + 32, 32);
  SigningKey key = SigningKey::from_seed(seed);
  // A stale or foreign public half would make receipts name a key that
  // cannot verify them. A half equal to the derived key is a point; only
  // another half pays for the point check, which picks the message.
  if (!std::ranges::equal(key.public_key(), public_half)) {
    if (auto point = VerifyingKey::from_bytes(public_half); !point) {
      invalid_key("invalid signing key: " + crypto::key_error_text(point.error()));
    }
    invalid_key("invalid signing key: " + crypto::key_error_text(crypto::kMismatchedKeypair));
  }
  return key;
}

namespace {

// A public key text read up to its point check, which is left to checked():
// see VerifyingKey::from_bytes_unchecked.
VerifyingKey parse_unchecked_key(std::string_view text) {
  auto key = crypto::decode_public_key_unchecked(text, crypto::KeyTextForm::bare);
  if (key) return *key;
  if (key.error().fault == crypto::KeyTextFault::length) invalid_key("public key must be 32 bytes");
  invalid_key("invalid base64 public key: " + key.error().detail);
}

void raise_unless_point(const VerifyingKey& key) {
  if (!key.is_point()) invalid_key(crypto::key_error_text(crypto::kCannotDecompress));
}

// The result of a verification with a key from parse_unchecked_key. A
// failure is first checked against the key, so callers see the error that
// parse_verifying_key would have raised before the call.
const Result<void>& checked(const VerifyingKey& key, const Result<void>& result) {
  if (!result) raise_unless_point(key);
  return result;
}

}  // namespace

VerifyingKey parse_verifying_key(std::string_view text) {
  VerifyingKey key = parse_unchecked_key(text);
  raise_unless_point(key);
  return key;
}

namespace {

// A new record object for a core result, or its error raised.
template <class R>
PyObject* result_object(Result<R> result) {
  if (!result) return errors::raise(std::move(result.error()));
  return types::wrap(std::move(*result)).release();
}

// How verification answers: a bad signature is False, not an exception.
// `key_mismatch_is_false` also answers False for a key other than the one
// the receipt names (bilateral verification only).
PyObject* verdict(const Result<void>& result, bool key_mismatch_is_false = false) {
  if (result) Py_RETURN_TRUE;
  const TovrinError& error = result.error();
  if (error.kind() == ErrorKind::SignatureMismatch) Py_RETURN_FALSE;
  if (key_mismatch_is_false && error.reason() == ErrorReason::KeyMismatch) Py_RETURN_FALSE;
  return errors::raise(error);
}

std::string now_text() { return rfc3339::format_millis_z(rfc3339::now()); }

std::string owned(std::string_view text) { return std::string(text); }
std::string owned_or(std::optional<std::string_view> text, std::string_view fallback) {
  return std::string(text.value_or(fallback));
}

constexpr args::Signature kGenerateKeypair{"generate_keypair()", {}};

PyObject* generate_keypair(PyObject* /*module*/, PyObject* /*unused*/) {
  return guard([] {
    auto [key, verifying] = call_released([] { return identity::generate_keypair(); });
    std::string public_text = base64::encode(verifying.bytes());
    secret::Secret<std::array<std::uint8_t, 64>> secret;
    std::ranges::copy(key.seed(), secret.get().begin());
    std::ranges::copy(key.public_key(), secret.get().begin() + 32);
    // The KeyPair wipes its secret text; the signing key wipes itself.
    types::KeyPair pair(base64::encode(secret.get()), std::move(public_text));
    return types::wrap(std::move(pair)).release();
  });
}

constexpr args::Param kSignParams[] = {args::required("secret_key"), args::required("action"),
                                       args::required("signer_name"),
                                       args::optional("signer_owner")};
constexpr args::Signature kSign{"sign()", kSignParams};

PyObject* sign(PyObject* /*module*/, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
  return guard([&] {
    args::Bound b(kSign, a, n, kw);
    const std::string_view secret = b.text(0);
    const receipt::Action& action_held = b.record<receipt::Action>(1);
    std::string name = owned(b.text(2));
    std::string owner = owned_or(b.opt_text(3), "");
    const SigningKey key = parse_signing_key(secret);
    receipt::Action action = action_held;
    return result_object(call_released([&] { return sign::sign(key, action, name, owner); }));
  });
}

constexpr args::Param kVerifyParams[] = {args::required("receipt"), args::required("public_key")};
constexpr args::Signature kVerify{"verify()", kVerifyParams};

PyObject* verify(PyObject* /*module*/, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
  return guard([&] {
    args::Bound b(kVerify, a, n, kw);
    const receipt::Receipt& held = b.record<receipt::Receipt>(0);
    const std::string_view public_key = b.text(1);
    const VerifyingKey key = parse_unchecked_key(public_key);
    receipt::Receipt receipt = held;
    return verdict(checked(key, call_released([&] { return verify::verify(receipt, key); })));
  });
}

constexpr args::Param kSignCompoundParams[] = {
    args::required("secret_key"),       args::required("action"),
    args::required("response_content"), args::required("signer_name"),
    args::optional("signer_owner"),     args::optional("ts_request"),
    args::optional("ts_response")};
constexpr args::Signature kSignCompound{"sign_compound()", kSignCompoundParams};

PyObject* sign_compound(PyObject* /*module*/, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
  return guard([&] {
    args::Bound b(kSignCompound, a, n, kw);
    const std::string_view secret = b.text(0);
    const receipt::Action& action_held = b.record<receipt::Action>(1);
    PyObject* content_obj = b.any(2);
    std::string name = owned(b.text(3));
    std::string owner = owned_or(b.opt_text(4), "");
    const std::optional<std::string_view> ts_request = b.opt_text(5);
    const std::optional<std::string_view> ts_response = b.opt_text(6);

    const SigningKey key = parse_signing_key(secret);
    receipt::Action action = action_held;
    json::JsonValue content = convert::from_python(content_obj);
    // Read on every call, so both timestamps left out are the same instant.
    const std::string now = now_text();
    std::string request_text = owned_or(ts_request, now);
    std::string response_text = owned_or(ts_response, now);
    return result_object(call_released([&] {
      return sign::sign_compound(key, action, content, name, owner, request_text, response_text);
    }));
  });
}

constexpr args::Param kVerifyAnyParams[] = {args::required("receipt_json"),
                                            args::required("public_key")};
constexpr args::Signature kVerifyAny{"verify_any()", kVerifyAnyParams};

PyObject* verify_any(PyObject* /*module*/, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
  return guard([&] {
    args::Bound b(kVerifyAny, a, n, kw);
    const std::string_view json_text = b.text(0);
    const std::string_view public_key = b.text(1);
    const VerifyingKey key = parse_unchecked_key(public_key);
    std::string text = owned(json_text);
    return verdict(checked(key, call_released([&] { return verify::verify_any(text, key); })));
  });
}

constexpr args::Param kSignBilateralParams[] = {
    args::required("server_key"), args::required("agent_receipt"),
    args::required("response_content"), args::required("server_name"),
    args::optional("ts_response")};
constexpr args::Signature kSignBilateral{"sign_bilateral()", kSignBilateralParams};

PyObject* sign_bilateral(PyObject* /*module*/, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
  return guard([&] {
    args::Bound b(kSignBilateral, a, n, kw);
    const std::string_view secret = b.text(0);
    const receipt::Receipt& agent_held = b.record<receipt::Receipt>(1);
    PyObject* content_obj = b.any(2);
    std::string name = owned(b.text(3));
    const std::optional<std::string_view> ts_response = b.opt_text(4);

    const SigningKey key = parse_signing_key(secret);
    receipt::Receipt agent = agent_held;
    json::JsonValue content = convert::from_python(content_obj);
    std::string response_text = ts_response ? owned(*ts_response) : now_text();
    return result_object(call_released(
        [&] { return sign::sign_bilateral(key, agent, content, name, response_text); }));
  });
}

constexpr args::Param kVerifyBilateralParams[] = {args::required("receipt"),
                                                  args::required("server_public_key")};
constexpr args::Signature kVerifyBilateral{"verify_bilateral()", kVerifyBilateralParams};

PyObject* verify_bilateral(PyObject* /*module*/, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
  return guard([&] {
    args::Bound b(kVerifyBilateral, a, n, kw);
    const receipt::BilateralReceipt& held = b.record<receipt::BilateralReceipt>(0);
    const std::string_view public_key = b.text(1);
    const VerifyingKey key = parse_unchecked_key(public_key);
    receipt::BilateralReceipt receipt = held;
    return verdict(
        checked(key, call_released([&] { return verify::verify_bilateral(receipt, key); })),
        /*key_mismatch_is_false=*/true);
  });
}

// Registration order.
const Function kFunctions[] = {
    {kGenerateKeypair, generate_keypair, METH_NOARGS},
    {kSign, fastcall<sign>(), kFastCall},
    {kVerify, fastcall<verify>(), kFastCall},
    {kSignCompound, fastcall<sign_compound>(), kFastCall},
    {kVerifyAny, fastcall<verify_any>(), kFastCall},
    {kSignBilateral, fastcall<sign_bilateral>(), kFastCall},
    {kVerifyBilateral, fastcall<verify_bilateral>(), kFastCall},
};

}  // namespace

int register_functions(PyObject* module) { return add_functions(module, kFunctions); }

}  // namespace tovrin::py::core_fns
