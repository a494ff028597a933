// The key-store functions; added after the signing and verification functions.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "args.hpp"
#include "call.hpp"
#include "convert.hpp"
#include "data_dir.hpp"
#include "errors.hpp"
#include "module.hpp"
#include "text.hpp"
#include "tovrin/base64.hpp"
#include "tovrin/crypto.hpp"
#include "tovrin/identity.hpp"
#include "tovrin/secret.hpp"
#include "types.hpp"

namespace tovrin::py::identity_fns {
namespace {

namespace fs_ops = identity::fs_ops;

// Owns a copy of an optional text, so the call run without the lock reads no memory held by a
// Python object. An absent text stays absent.
std::optional<std::string> copy(std::optional<std::string_view> text) {
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

// A passphrase's copy, wiped however the call ends.
using Passphrase = std::optional<secret::Secret<std::string>>;
// An absent passphrase stays nullopt rather than becoming an empty string, so the core can tell no
// passphrase from an empty one.
Passphrase copy_passphrase(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  return secret::Secret<std::string>(std::string(*text));
}
// A view into the Secret's own string, valid only while `passphrase` lives; each caller keeps it
// until its core call returns.
std::optional<std::string_view> view(const Passphrase& passphrase) {
  if (!passphrase) return std::nullopt;
  return passphrase->get();
}

// A function result must own its reference, so None is returned with its count raised.
PyObject* none() {
  Py_INCREF(Py_None);
  return Py_None;
}

constexpr args::Param kName[] = {args::required("name")};
constexpr args::Signature kValidateSig{"validate_key_name()", kName};

PyObject* validate_key_name(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
  return guard([&] {
    args::Bound b(kValidateSig, a, n, kw);
    // take raises the core's error and throws PyErrSet for a rejected name; a valid name returns
    // None.
    errors::take(fs_ops::validate_key_name(b.text(0)));
    return none();
  });
}

// An empty parameter list, matching the METH_NOARGS registration below.
constexpr args::Signature kDefaultDirSig{"default_tovrin_dir()", {}};

PyObject* default_tovrin_dir(PyObject*, PyObject*) {
  // Reads no argument; the core's default directory is returned as the native path text in a new
  // str.
  return guard([&] { return new_str(fs_ops::default_tovrin_dir().native()).release(); });
}

// A missing owner reaches the core as nullopt, not as an empty string.
constexpr args::Param kGenerateParams[] = {args::required("dir"), args::required("name"),
                                           args::optional("owner"), args::optional("passphrase")};
constexpr args::Signature kGenerateSig{"generate_and_save()", kGenerateParams};

PyObject* generate_and_save(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
  return guard([&] {
    args::Bound b(kGenerateSig, a, n, kw);
    const std::string_view dir_text = b.text(0);
    // Every argument is read and copied while the lock is held; only the copies reach the released
    // call.
    std::string name(b.text(1));
    std::optional<std::string> owner = copy(b.opt_text(2));
    const Passphrase passphrase = copy_passphrase(b.opt_text(3));
    // A NUL byte in the directory raises here, before the lock is released or any file is touched.
    const auto dir = data_dir(dir_text);
    auto info = errors::take(call_released([&] {
      // No KDF parameters: the core's default Argon2id costs apply.
      return fs_ops::generate_and_save(dir, name, owner, view(passphrase), std::nullopt);
    }));
    return types::wrap(std::move(info)).release();
  });
}

constexpr args::Param kLoadSigningParams[] = {args::required("dir"), args::required("name"),
                                              args::optional("passphrase")};
constexpr args::Signature kLoadSigningSig{"load_signing_key()", kLoadSigningParams};

PyObject* load_signing_key(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
  return guard([&] {
    args::Bound b(kLoadSigningSig, a, n, kw);
    const std::string_view dir_text = b.text(0);
    std::string name(b.text(1));
    const Passphrase passphrase = copy_passphrase(b.opt_text(2));
    const auto dir = data_dir(dir_text);
    // On any core error, take throws PyErrSet; the passphrase Secret still wipes itself on the way
    // out.
    const crypto::SigningKey key = errors::take(
        call_released([&] { return fs_ops::load_signing_key(dir, name, view(passphrase)); }));
    // Seed followed by public key; both copies of the secret are wiped here,
    // only the Python str keeps it.
    secret::Secret<std::array<std::uint8_t, 64>> secret;
    const auto seed = key.seed();
    std::copy(seed.begin(), seed.end(), secret.get().begin());
    // Bytes 0 to 31 hold the seed and bytes 32 to 63 hold the public key, which is the 64-byte
    // form parse_signing_key accepts and checks.
    std::copy(key.public_key().begin(), key.public_key().end(), secret.get().begin() + 32);
    // Base64 of 64 bytes is 88 characters, padding included: 22 groups of three bytes, four
    // characters each.
    const secret::Secret<std::string> text(base64::encode(secret.get()));
    return new_str(text.get()).release();
  });
}

// One parameter list is shared by three signatures, each keeping its own function name.
constexpr args::Param kDirName[] = {args::required("dir"), args::required("name")};
constexpr args::Signature kLoadVerifyingSig{"load_verifying_key()", kDirName};
constexpr args::Signature kLoadInfoSig{"load_key_info()", kDirName};
constexpr args::Signature kExportSig{"export_public_key()", kDirName};

// Binds (dir, name), copies both and runs `op(dir, name)` with the lock
// released; the core result's value, or its error raised.
template <class Op>
auto run_dir_name(const args::Signature& sig, PyObject* const* a, Py_ssize_t n, PyObject* kw,
                  Op op) {
  args::Bound b(sig, a, n, kw);
  const std::string_view dir_text = b.text(0);
  std::string name(b.text(1));
  const auto dir = data_dir(dir_text);
  // op gets the copies by reference inside the released call; the return type is whatever op's
  // Result holds.
  return errors::take(call_released([&] { return op(dir, name); }));
}

PyObject* load_verifying_key(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
  return guard([&] {
    // The core function is passed as a plain function pointer and called as op(dir, name).
    const auto key = run_dir_name(kLoadVerifyingSig, a, n, kw, fs_ops::load_verifying_key);
    // The 32 public key bytes become a 44-character padded base64 str, the same text
    // parse_verifying_key reads back.
    return new_str(base64::encode(key.bytes())).release();
  });
}

PyObject* load_key_info(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
  return guard([&] {
    return types::wrap(run_dir_name(kLoadInfoSig, a, n, kw, fs_ops::load_key_info)).release();
  });
}

PyObject* export_public_key(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
  return guard([&] {
    // The exported value is not wrapped as a record; it goes through serialize_value and
    // to_python, so the caller gets plain Python values.
    const auto pub = run_dir_name(kExportSig, a, n, kw, fs_ops::export_public_key);
    // The value's members are in byte order of their names, and so is the
    // dict made from it.
    return convert::to_python(pub.serialize_value()).release();
  });
}

constexpr args::Param kDir[] = {args::required("dir")};
constexpr args::Signature kListSig{"list_keys()", kDir};

PyObject* list_keys(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
  return guard([&] {
    args::Bound b(kListSig, a, n, kw);
    const auto dir = data_dir(b.text(0));
    auto infos = errors::take(call_released([&] { return fs_ops::list_keys(dir); }));
    // Each entry in the core's list becomes a record object in a new Python list.
    return types::wrap_list(std::move(infos)).release();
  });
}

// Registration order.
const Function kFunctions[] = {
    {kValidateSig, fastcall<validate_key_name>(), kFastCall},
    {kDefaultDirSig, default_tovrin_dir, METH_NOARGS},
    {kGenerateSig, fastcall<generate_and_save>(), kFastCall},
    {kLoadSigningSig, fastcall<load_signing_key>(), kFastCall},
    {kLoadVerifyingSig, fastcall<load_verifying_key>(), kFastCall},
    {kLoadInfoSig, fastcall<load_key_info>(), kFastCall},
    {kListSig, fastcall<list_keys>(), kFastCall},
    {kExportSig, fastcall<export_public_key>(), kFastCall},
};

}  // namespace

// Adds the eight functions in kFunctions order and returns add_functions' result.
int register_functions(PyObject* module) { return add_functions(module, kFunctions); }

}  // namespace tovrin::py::identity_fns
