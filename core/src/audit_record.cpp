// The audit record: its reader, its hash, and the members picked out of a
// logged receipt.
#include <array>

#include "audit_internal.hpp"
#include "json_internal.hpp"
#include "tovrin/canonical.hpp"
#include "tovrin/crypto.hpp"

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

bool is_unfinished_append(std::string_view tail) {
  if (!json::valid_utf8(tail)) return true;
  return !is_blank(tail) && !json::from_text<AuditRecord>(tail).has_value();
}

Result<AuditRecord> parse_line(std::string_view line, const std::filesystem::path& file) {
  auto record = json::from_text<AuditRecord>(line);
  if (!record) {
    return std::unexpected(TovrinError(ErrorKind::CorruptedRecord,
                                       display_name(file) + ": " + record.error().message));
  }
  return std::move(*record);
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

json::JsonResult<LineWithReceiptText> read_line_receipt_text(std::string_view line) {
  LineWithReceiptText out;
  json::detail::TextSpan span;
  if (auto r = json::detail::read_record_text_unbuilt(
          line, json::RecordTraits<AuditRecord>::spec(), &out.record, span);
      !r) {
    return std::unexpected(std::move(r.error()));
  }
  out.receipt_text = line.substr(span.begin, span.end - span.begin);
  out.receipt_text_canonical = span.canonical;
  return out;
}

Result<std::string> record_hash_of_text(const LineWithReceiptText& line) {
  // Receipts as append writes them are nearly always canonical text already:
  // hash those bytes instead of building the value and writing it out again.
  if (line.receipt_text_canonical) {
    return hash_with_receipt_text(line.receipt_text, line.record.prev_hash);
  }
  auto receipt = json::parse(line.receipt_text);
  // Cannot fail on text its line was read with (there it had less depth to
  // spare); reported rather than assumed all the same.
  if (!receipt) {
    return std::unexpected(TovrinError(ErrorKind::CorruptedRecord, receipt.error().message));
  }
  return compute_record_hash(*receipt, line.record.prev_hash);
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
