// The one codec of the log's line: its description (from which it is read
// and written), the hash over it, and the front part an append may leave.
#include "audit_internal.hpp"
#include "tovrin/canonical.hpp"
#include "tovrin/crypto.hpp"
#include "tovrin/utf8.hpp"

namespace tovrin::json {

const RecordSpec& RecordTraits<audit::AuditRecord>::spec() {
  static constexpr FieldSpec fields[] = {
      field<&audit::AuditRecord::receipt>("receipt"),
      field<&audit::AuditRecord::prev_hash>("prev_hash"),
      field<&audit::AuditRecord::record_hash>("record_hash"),
  };
  static constexpr RecordSpec spec{"struct AuditRecord", fields};
  return spec;
}

}  // namespace tovrin::json

namespace tovrin::audit {

namespace {

const json::RecordSpec& line_spec() { return json::RecordTraits<AuditRecord>::spec(); }

// How every written line begins: its first member's name. Never destroyed:
// a thread may still be appending while the process exits.
const std::string& line_start() {
  static const std::string& start =
      *new std::string("{\"" + std::string(line_spec().fields.front().name) + "\":");
  return start;
}

// The hash over {"prev_hash": p, "receipt": r} given the canonical text of
// the receipt: "prev_hash" sorts first, and a string's canonical text is its
// compact text. Written out rather than built from the description: it
// covers two of the three members, in byte order of their names, and is
// assembled from the receipt's text without building its value.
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

Result<std::string> compute_record_hash(const json::JsonValue& receipt,
                                        std::string_view prev_hash) {
  // Assembled from the receipt's own canonical text, so the receipt is never
  // copied into a wrapper object.
  auto body = canonical::canonicalize(receipt);
  if (!body) return std::unexpected(std::move(body.error()));
  return hash_with_receipt_text(*body, prev_hash);
}

namespace detail {

std::string line_of(const AuditRecord& record, bool new_line_first) {
  std::string line;
  line.reserve(record.receipt.text.size() + 192);
  if (new_line_first) line += '\n';
  // Strings and text as they stand: nothing here can fail.
  (void)json::write_record_compact(line_spec(), &record, line);
  line += '\n';
  return line;
}

bool is_unfinished_append(std::string_view tail) {
  if (tail.empty()) return false;
  const std::string_view start = line_start();
  if (tail.substr(0, start.size()) != start.substr(0, tail.size())) return false;
  tail.remove_suffix(cut_char_len(tail));
  if (!utf8::valid(tail)) return false;
  // A front part of a readable line can fail no other way than by ending
  // too soon.
  auto record = json::from_text<AuditRecord>(tail);
  return !record && record.error().kind == json::JsonError::Kind::Eof;
}

json::JsonResult<void> read_line(std::string_view line, AuditRecord& into) {
  return json::read_record_text(line, line_spec(), &into);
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

Result<std::string> record_hash_of(const AuditRecord& record) {
  // Receipts as append writes them are nearly always canonical text already:
  // hash those bytes instead of building the value and writing it out again.
  if (record.receipt.canonical)
    return hash_with_receipt_text(record.receipt.text, record.prev_hash);
  auto receipt = receipt_value(record);
  if (!receipt) return std::unexpected(std::move(receipt.error()));
  return compute_record_hash(*receipt, record.prev_hash);
}

}  // namespace detail

}  // namespace tovrin::audit
