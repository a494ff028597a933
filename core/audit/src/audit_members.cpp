// The members picked out of a logged receipt.
#include "audit_internal.hpp"

namespace tovrin::audit {

namespace {

// Yields nullptr when `value` is null, lacks `key`, or holds a non-string there; otherwise a
// pointer into `value`, valid while it lives.
const std::string* string_member(const json::JsonValue* value, std::string_view key) {
  const json::JsonValue* m = value ? value->get(key) : nullptr;
  return m && m->is_string() ? &m->as_string() : nullptr;
}

// outer.inner of the receipt, else of its agent receipt.
const std::string* own_or_agent(const json::JsonValue& receipt, std::string_view outer,
                                std::string_view inner) {
  // The receipt's own member wins; the agent receipt is consulted only when the own one is missing
  // or not a string.
  if (auto s = string_member(receipt.get(outer), inner)) return s;
  const json::JsonValue* agent = receipt.get("agent_receipt");
  return string_member(agent ? agent->get(outer) : nullptr, inner);
}

}  // namespace

namespace detail {

const std::string* timestamp_of(const json::JsonValue& receipt) {
  std::string_view key = "ts";
  if (const json::JsonValue* v = receipt.get("v"); v && v->is_uint()) {
    // Any unsigned `v` other than 1 and 2 picks "ts_response": v = 3 reads "ts_response". A
    // missing or non-unsigned `v` keeps "ts".
    key = v->as_uint() == 1 ? "ts" : v->as_uint() == 2 ? "ts_request" : "ts_response";
  }
  return string_member(&receipt, key);
}

const std::string* tool_of(const json::JsonValue& receipt) {
  return own_or_agent(receipt, "action", "tool");
}

const std::string* signer_name_of(const json::JsonValue& receipt) {
  return own_or_agent(receipt, "signer", "name");
}

Result<json::JsonValue> filtered_members(const AuditRecord& record) {
  // Exactly the paths that the three rules above follow.
  using json::Shape;
  static constexpr Shape kTool[] = {{"tool", {}}};
  static constexpr Shape kName[] = {{"name", {}}};
  static constexpr Shape kOwnOrAgent[] = {{"action", kTool}, {"signer", kName}};
  static constexpr Shape kReceipt[] = {{"action", kTool},  {"agent_receipt", kOwnOrAgent},
                                       {"signer", kName},  {"ts", {}},
                                       {"ts_request", {}}, {"ts_response", {}},
                                       {"v", {}}};
  // A parse failure is reported as CorruptedRecord carrying the parser's message, as other
  // unreadable records are.
  auto members = json::parse_shape(record.receipt.text, kReceipt);
  if (!members) {
    return std::unexpected(TovrinError(ErrorKind::CorruptedRecord, members.error().message));
  }
  return std::move(*members);
}

}  // namespace detail

namespace {
// Turns a borrowed pointer into an owned copy for the public extract_* functions; nullptr becomes
// nullopt.
std::optional<std::string> copy_of(const std::string* s) {
  return s ? std::optional<std::string>(*s) : std::nullopt;
}
}  // namespace

std::optional<std::string> extract_timestamp(const json::JsonValue& receipt) {
  return copy_of(detail::timestamp_of(receipt));
}

std::optional<std::string> extract_tool(const json::JsonValue& receipt) {
  return copy_of(detail::tool_of(receipt));
}

// Same lookup as signer_name_of, copied so the result outlives the receipt.
std::optional<std::string> extract_signer_name(const json::JsonValue& receipt) {
  return copy_of(detail::signer_name_of(receipt));
}

}  // namespace tovrin::audit
