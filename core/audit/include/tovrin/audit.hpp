// The hash-chained, append-only daily audit log.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovrin/error.hpp"
#include "tovrin/json.hpp"
#include "tovrin/rfc3339.hpp"

namespace tovrin::audit {

inline constexpr std::string_view kGenesisHash =
    "sha256:0000000000000000000000000000000000000000000000000000000000000000";

// One line of the log. The receipt is kept as the text it was logged as
// (checked when the line was read) and built only when asked for, so that a
// large query result holds no value trees.
struct AuditRecord {
  json::JsonText receipt;
  std::string prev_hash;
  std::string record_hash;
};

struct ChainBreak {
  std::string file;
  std::uint64_t line = 0;
  std::string expected_hash;
  std::string actual_hash;
};

struct ChainStatus {
  std::uint64_t total_records = 0;
  bool valid = true;
  std::optional<ChainBreak> break_point;
};

struct AuditFilter {
  std::optional<rfc3339::Instant> since;
  std::optional<std::string> tool;
  std::optional<std::string> signer;
  std::optional<std::uint64_t> limit;
};

struct VerifyFailure {
  std::string file;        // empty: no position
  std::uint64_t line = 0;  // 0: no position
  std::string receipt_id;
  std::string reason;
};

struct VerifyResult {
  std::uint64_t total = 0;
  std::uint64_t valid = 0;
  std::vector<VerifyFailure> failures;
};

Result<AuditRecord> append(const std::filesystem::path& dir, const json::JsonValue& receipt);
Result<ChainStatus> verify_chain(const std::filesystem::path& dir);
Result<std::string> compute_record_hash(const json::JsonValue& receipt, std::string_view prev_hash);
Result<std::string> last_record_hash(const std::filesystem::path& dir);
Result<std::vector<std::filesystem::path>> sorted_audit_files(const std::filesystem::path& dir,
                                                              bool ascending);
std::optional<std::string> extract_timestamp(const json::JsonValue& receipt);

Result<rfc3339::Instant> parse_since(std::string_view text);
Result<std::vector<AuditRecord>> query(const std::filesystem::path& dir, const AuditFilter& filter);
Result<VerifyResult> verify_signatures(const std::filesystem::path& dir, const AuditFilter& filter);
std::optional<std::string> extract_tool(const json::JsonValue& receipt);
std::optional<std::string> extract_signer_name(const json::JsonValue& receipt);

}  // namespace tovrin::audit

namespace tovrin::json {
template <>
struct RecordTraits<audit::AuditRecord> {
  static const RecordSpec& spec();
};
}  // namespace tovrin::json
