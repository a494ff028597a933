// The audit-log functions; the last names the module body adds.
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "args.hpp"
#include "call.hpp"
#include "data_dir.hpp"
#include "errors.hpp"
#include "handed.hpp"
#include "module.hpp"
#include "stored.hpp"
#include "text.hpp"
#include "tovrin/audit.hpp"
#include "tovrin/number_text.hpp"
#include "tovrin/rfc3339.hpp"
#include "types.hpp"

namespace tovrin::py::audit_fns {

audit::AuditFilter build_filter(PyObject* since, std::optional<std::string_view> tool,
                                std::optional<std::string_view> signer,
                                std::optional<std::uint64_t> limit);

namespace {

[[noreturn]] void throw_value_error(const std::string& text) {
  PyErr_SetString(PyExc_ValueError, text.c_str());
  throw PyErrSet{};
}

// t in plain decimal: the shortest digits that read back as t, padded with
// zeros instead of an exponent ("inf" and "-inf" for the infinities).
std::string plain_decimal(double t) {
  if (std::isinf(t)) return t < 0 ? "-inf" : "inf";
  return number_text::to_text(t, number_text::kPlain);
}

// floor(t) as a signed 64-bit count, saturating; NaN gives 0.
std::int64_t saturating_secs(double floored) {
  if (std::isnan(floored)) return 0;
  constexpr double kTwo63 = 9223372036854775808.0;
  if (floored >= kTwo63) return std::numeric_limits<std::int64_t>::max();
  if (floored < -kTwo63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(floored);
}

// Seconds since the epoch as an instant. The fraction travels as a double,
// so the bound can miss the exact time by about a hundred nanoseconds.
rfc3339::Instant instant_from_timestamp(double t) {
  const double floored = std::floor(t);
  rfc3339::Instant at{saturating_secs(floored), 0};
  const double nanos = (t - floored) * 1e9;
  if (!std::isnan(nanos)) at.nanos = static_cast<std::uint32_t>(nanos);  // 0 <= nanos <= 1e9
  // A fraction just below 1 can round to a whole second (t = -1e-17 gives
  // t - floor(t) == 1.0); carry it rather than hold an invalid instant.
  if (at.nanos >= 1'000'000'000u) {
    at.nanos = 0;
    if (at.secs != std::numeric_limits<std::int64_t>::max()) ++at.secs;
  }
  if (!rfc3339::in_range(at)) throw_value_error("invalid timestamp: " + plain_decimal(t));
  return at;
}

// An absolute bound: any object with a tzinfo that is not None and a
// timestamp() method (an aware datetime). Errors of those calls propagate.
rfc3339::Instant instant_from_datetime(PyObject* since) {
  Ref tzinfo = check_ref(PyObject_GetAttrString(since, "tzinfo"));
  if (tzinfo.get() == Py_None) throw_value_error("since must be a timezone-aware datetime");
  Ref timestamp = check_ref(PyObject_GetAttrString(since, "timestamp"));
  Ref no_args = check_ref(PyTuple_New(0));
  Ref stamp = call_handed(timestamp.get(), no_args.get());
  return instant_from_timestamp(as_double(stamp.get()));
}

constexpr args::Param kAppendParams[] = {args::required("dir"), args::required("receipt")};
constexpr args::Signature kAppendSig{"audit_append()", kAppendParams};

PyObject* audit_append(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
  return guard([&] {
    args::Bound b(kAppendSig, a, n, kw);
    const std::string_view dir_text = b.text(0);
    const json::JsonValue receipt = b.record<receipt::Receipt>(1).serialize_value();
    const auto dir = data_dir(dir_text);
    auto record = errors::take(call_released([&] { return audit::append(dir, receipt); }));
    return types::wrap(std::move(record)).release();
  });
}

constexpr args::Param kFilterParams[] = {args::required("dir"), args::keyword_only("since"),
                                         args::keyword_only("tool"), args::keyword_only("signer"),
                                         args::keyword_only("limit")};

// Binds (dir, *, since, tool, signer, limit), builds the filter and runs
// `op(dir, filter)` with the lock released.
template <class Op>
auto run_filtered(const args::Signature& sig, PyObject* const* a, Py_ssize_t n, PyObject* kw,
                  Op op) {
  args::Bound b(sig, a, n, kw);
  const std::string_view dir_text = b.text(0);
  PyObject* since = b.any(1);
  const auto tool = b.opt_text(2);
  const auto signer = b.opt_text(3);
  const auto limit = b.opt_u64(4);
  const audit::AuditFilter filter =
      build_filter(since == Py_None ? nullptr : since, tool, signer, limit);
  const auto dir = data_dir(dir_text);
  return errors::take(call_released([&] { return op(dir, filter); }));
}

constexpr args::Signature kQuerySig{"audit_query()", kFilterParams};

PyObject* audit_query(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
  return guard(
      [&] { return types::wrap_list(run_filtered(kQuerySig, a, n, kw, audit::query)).release(); });
}

constexpr args::Signature kVerifySignaturesSig{"audit_verify_signatures()", kFilterParams};

PyObject* audit_verify_signatures(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
  return guard([&] {
    return types::wrap(run_filtered(kVerifySignaturesSig, a, n, kw, audit::verify_signatures))
        .release();
  });
}

constexpr args::Param kDirParams[] = {args::required("dir")};
constexpr args::Signature kVerifyChainSig{"audit_verify_chain()", kDirParams};

PyObject* audit_verify_chain(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
  return guard([&] {
    args::Bound b(kVerifyChainSig, a, n, kw);
    const auto dir = data_dir(b.text(0));
    auto status = errors::take(call_released([&] { return audit::verify_chain(dir); }));
    return types::wrap(std::move(status)).release();
  });
}

// Registration order.
const Function kFunctions[] = {
    {kAppendSig, fastcall<audit_append>(), kFastCall},
    {kQuerySig, fastcall<audit_query>(), kFastCall},
    {kVerifyChainSig, fastcall<audit_verify_chain>(), kFastCall},
    {kVerifySignaturesSig, fastcall<audit_verify_signatures>(), kFastCall},
};

}  // namespace

// The filter of the two reading functions; `since` is null when absent or
// None. Runs with the interpreter lock held (it calls into `since`).
audit::AuditFilter build_filter(PyObject* since, std::optional<std::string_view> tool,
                                std::optional<std::string_view> signer,
                                std::optional<std::uint64_t> limit) {
  audit::AuditFilter filter;
  if (since != nullptr && PyUnicode_Check(since)) {
    filter.since = errors::take(audit::parse_since(text_of(since)));
  } else if (since != nullptr) {
    filter.since = instant_from_datetime(since);
  }
  if (tool) filter.tool.emplace(*tool);
  if (signer) filter.signer.emplace(*signer);
  filter.limit = limit;
  return filter;
}

int register_functions(PyObject* module) { return add_functions(module, kFunctions); }

}  // namespace tovrin::py::audit_fns
