// Every record reader, from text and from a parsed value. The first byte
// picks the record; readers must fail cleanly on anything.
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
    auto from_value = tovrin::json::from_value<T>(std::move(*value));
    // A text that reads as a record also reads once parsed (the value path
    // cannot see duplicates, so only this direction holds).
    if (from_text && !from_value) std::abort();
  }
}

// The chain walk reads lines without building receipts: it must agree with
// the record reader on every text, and hash as the built receipt does.
void read_line_both(std::string_view text) {
  using namespace tovrin;
  read_both<audit::AuditRecord>(text);
  auto built = json::from_text<audit::AuditRecord>(text);
  auto line = audit::detail::read_line_receipt_text(text);
  if (built.has_value() != line.has_value()) std::abort();
  if (!built) {
    if (built.error().message != line.error().message) std::abort();
    return;
  }
  if (built->prev_hash != line->record.prev_hash || built->record_hash != line->record.record_hash) {
    std::abort();
  }
  auto want = audit::compute_record_hash(built->receipt, built->prev_hash);
  auto got = audit::detail::record_hash_of_text(*line);
  if (want.has_value() != got.has_value()) std::abort();
  if (want ? *want != *got : want.error().message() != got.error().message()) std::abort();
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
