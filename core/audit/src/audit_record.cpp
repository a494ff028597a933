// The audit record: its reader, its hash, and the members picked out of a
// logged receipt.
#include <array>

#include "audit_internal.hpp"
#include "tovrin/canonical.hpp"
#include "tovrin/crypto.hpp"
#include "tovrin/utf8.hpp"

namespace tovrin::json {

const RecordSpec& RecordTraits<audit::AuditRecord>::spec() {
  static constexpr std::array fields = {
      field<&audit::AuditRecord::receipt>("receipt"),
      field<&audit::AuditRecord::prev_hash>("prev_hash"),
      field<&audit::AuditRecord::record_hash>("record_hash"),
  };
  static const RecordSpec spec{"struct AuditRecord", "struct AuditRecord with 3 elements", 3,
                               fields};
  return spec;
}

}  // namespace tovrin::json

namespace tovrin::audit {

namespace detail {

std::string line_of(const AuditRecord& record, bool new_line_first) {
  std::string line;
  line.reserve(record.receipt.text.size() + 192);
  if (new_line_first) line += '\n';
  line += kLineStart;
  line += record.receipt.text;
  line += ",\"prev_hash\":";
  json::write_string(record.prev_hash, line);
  line += ",\"record_hash\":";
  json::write_string(record.record_hash, line);
  line += "}\n";
  return line;
}

bool is_unfinished_append(std::string_view tail) {
  if (tail.empty()) return false;
  if (tail.substr(0, kLineStart.size()) != kLineStart.substr(0, tail.size())) return false;
  tail.remove_suffix(cut_char_len(tail));
  if (!utf8::valid(tail)) return false;
  // A front part of a readable line can fail no other way than by ending
  // too soon.
  auto record = json::from_text<AuditRecord>(tail);
  return !record && record.error().kind == json::JsonError::Kind::Eof;
}

json::JsonResult<void> read_line(std::string_view line, AuditRecord& into) {
  return json::read_record_text(line, json::RecordTraits<AuditRecord>::spec(), &into);
}

Result<void> parse_line(std::string_view line, const std::filesystem::path& file,
                        AuditRecord& into) {
  if (auto r = read_line(line, into); !r) {
    return std::unexpected(
        TovrinError(ErrorKind::CorruptedRecord, display_name(file) + ": " + r.error().message));
  }
  return {};
}

Result<json::JsonValue> receipt_value(const AuditRecord& record) {
  auto receipt = json::parse(record.receipt.text);
  // Cannot fail on text its line was read with (there it had less depth to
  // spare); reported rather than assumed all the same.
  if (!receipt) {
    return std::unexpected(TovrinError(ErrorKind::CorruptedRecord, receipt.error().message));
  }
  return std::move(*receipt);
}

}  // namespace detail

namespace {

// The hash over {"prev_hash": p, "receipt": r} given the canonical text of
// the receipt: "prev_hash" sorts first, and a string's canonical text is its
// compact text.
std::string hash_with_receipt_text(std::string_view receipt_text, std::string_view prev_hash) {
  std::string input;
  input.reserve(receipt_text.size() + prev_hash.size() + 32);
  input += "{\"prev_hash\":";
  json::write_string(prev_hash, input);
  input += ",\"receipt\":";
  input += receipt_text;
  input += '}';
  return crypto::sha256_text(input);
}

}  // namespace

Result<std::string> compute_record_hash(const json::JsonValue& receipt, std::string_view prev_hash) {
  // Assembled from the receipt's own canonical text, so the receipt is never
  // copied into a wrapper object.
  auto body = canonical::canonicalize(receipt);
  if (!body) return std::unexpected(std::move(body.error()));
  return hash_with_receipt_text(*body, prev_hash);
}

namespace detail {

Result<std::string> record_hash_of(const AuditRecord& record) {
  // Receipts as append writes them are nearly always canonical text already:
  // hash those bytes instead of building the value and writing it out again.
  if (record.receipt.canonical) return hash_with_receipt_text(record.receipt.text, record.prev_hash);
  auto receipt = receipt_value(record);
  if (!receipt) return std::unexpected(std::move(receipt.error()));
  return compute_record_hash(*receipt, record.prev_hash);
}

}  // namespace detail

namespace {

const std::string* string_member(const json::JsonValue* value, std::string_view key) {
  const json::JsonValue* m = value ? value->get(key) : nullptr;
  return m && m->is_string() ? &m->as_string() : nullptr;
}

// outer.inner of the receipt, else of its agent receipt.
const std::string* own_or_agent(const json::JsonValue& receipt, std::string_view outer,
                                std::string_view inner) {
  if (auto s = string_member(receipt.get(outer), inner)) return s;
  const json::JsonValue* agent = receipt.get("agent_receipt");
  return string_member(agent ? agent->get(outer) : nullptr, inner);
}

}  // namespace

namespace detail {

const std::string* timestamp_of(const json::JsonValue& receipt) {
  std::string_view key = "ts";
  if (const json::JsonValue* v = receipt.get("v"); v && v->is_uint()) {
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
  static constexpr Shape kReceipt[] = {{"action", kTool},   {"agent_receipt", kOwnOrAgent},
                                       {"signer", kName},   {"ts", {}},
                                       {"ts_request", {}},  {"ts_response", {}},
                                       {"v", {}}};
  auto members = json::parse_shape(record.receipt.text, kReceipt);
  if (!members) {
    return std::unexpected(TovrinError(ErrorKind::CorruptedRecord, members.error().message));
  }
  return std::move(*members);
}

}  // namespace detail

namespace {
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

std::optional<std::string> extract_signer_name(const json::JsonValue& receipt) {
  return copy_of(detail::signer_name_of(receipt));
}

}  // namespace tovrin::audit
