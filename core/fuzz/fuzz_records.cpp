// Every record reader, from text and from a parsed value. The first byte
// picks the record; readers must fail cleanly on anything.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "audit_internal.hpp"
#include "tovrin/audit.hpp"
#include "tovrin/json.hpp"
#include "tovrin/keystore.hpp"
#include "tovrin/receipt.hpp"

namespace {
template <class T>
void read_both(std::string_view text) {
  auto from_text = tovrin::json::from_text<T>(text);
  if (auto value = tovrin::json::parse(text)) {
    // Borrowing the value reads as taking it does, and leaves it whole.
    const tovrin::json::JsonValue before = *value;
    T borrowed{};
    auto lent = tovrin::json::read_value_into(*value, borrowed);
    if (!(*value == before)) std::abort();
    auto from_value = tovrin::json::from_value<T>(std::move(*value));
    if (lent.has_value() != from_value.has_value()) std::abort();
    if (!lent && lent.error().message != from_value.error().message) std::abort();
    // A text that reads as a record also reads once parsed (the value path
    // cannot see duplicates, so only this direction holds).
    if (from_text && !from_value) std::abort();
  }
  // What was read writes out as text that reads back to the same record.
  if (!from_text) return;
  auto written = tovrin::json::to_text(*from_text);
  if (!written) std::abort();
  auto again = tovrin::json::from_text<T>(*written);
  if (!again) std::abort();
  auto rewritten = tovrin::json::to_text(*again);
  if (!rewritten || *rewritten != *written) std::abort();
}

// An audit line read with its receipt built, to hold the checking reader
// that the log uses against.
struct BuiltLine {
  tovrin::json::JsonValue receipt;
  std::string prev_hash;
  std::string record_hash;
};
}  // namespace

template <>
struct tovrin::json::RecordTraits<BuiltLine> {
  static const RecordSpec& spec() {
    static constexpr std::array fields = {field<&BuiltLine::receipt>("receipt"),
                                          field<&BuiltLine::prev_hash>("prev_hash"),
                                          field<&BuiltLine::record_hash>("record_hash")};
    static const RecordSpec spec{"struct AuditRecord", fields};
    return spec;
  }
};

namespace {
// The log reads lines without building receipts: it must agree with a
// building read on every text, and hash as the built receipt does.
void read_line_both(std::string_view text) {
  using namespace tovrin;
  read_both<audit::AuditRecord>(text);
  auto built = json::from_text<BuiltLine>(text);
  auto line = json::from_text<audit::AuditRecord>(text);
  if (built.has_value() != line.has_value()) std::abort();
  if (!built) {
    if (built.error().message != line.error().message) std::abort();
    return;
  }
  if (built->prev_hash != line->prev_hash || built->record_hash != line->record_hash) std::abort();
  if (json::parse(line->receipt.text) != built->receipt) std::abort();
  auto want = audit::compute_record_hash(built->receipt, built->prev_hash);
  auto got = audit::detail::record_hash_of(*line);
  if (want.has_value() != got.has_value()) std::abort();
  if (want ? *want != *got : want.error().message() != got.error().message()) std::abort();
  // The filters read only the members they look at, with the same answers.
  auto members = audit::detail::filtered_members(*line);
  if (!members) std::abort();
  auto same = [](const std::string* a, const std::string* b) { return a ? b && *a == *b : !b; };
  if (!same(audit::detail::timestamp_of(built->receipt), audit::detail::timestamp_of(*members)) ||
      !same(audit::detail::tool_of(built->receipt), audit::detail::tool_of(*members)) ||
      !same(audit::detail::signer_name_of(built->receipt),
            audit::detail::signer_name_of(*members))) {
    std::abort();
  }
  // Any front part of this record's line as append writes it, as a killed
  // writer leaves it, is left out as an unfinished append.
  const audit::AuditRecord record{json::JsonText{*json::to_compact_string(built->receipt), false},
                                  built->prev_hash, built->record_hash};
  const std::string written = audit::detail::line_of(record, false);
  const std::string_view cut =
      std::string_view(written).substr(0, text.size() % (written.size() - 1));
  if (!cut.empty() && !audit::detail::is_unfinished_append(cut)) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 8) {
    case 0: read_both<tovrin::receipt::Receipt>(text); break;
    case 1: read_both<tovrin::receipt::CompoundReceipt>(text); break;
    case 2: read_both<tovrin::receipt::BilateralReceipt>(text); break;
    case 3: read_both<tovrin::keystore::PubKeyFile>(text); break;
    case 4: read_both<tovrin::keystore::EncryptedKeyFile>(text); break;
    case 5: read_both<tovrin::keystore::UnencryptedKeyFile>(text); break;
    case 6: read_line_both(text); break;
    default: read_both<tovrin::receipt::Action>(text); break;
  }
  return 0;
}
