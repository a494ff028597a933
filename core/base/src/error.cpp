/*
 * Builds TovrinError values and renders their messages. message() puts a fixed prefix, chosen by
 * the kind's number, before the stored detail, so the prefix table must follow ErrorKind's order.
 */
#include "tovrin/error.hpp"

#include <cstring>

namespace tovrin {

TovrinError::TovrinError(ErrorKind kind, std::string detail, ErrorReason reason)
    : kind_(kind), reason_(reason), detail_(std::move(detail)) {}

TovrinError TovrinError::signature_mismatch() {
  return {ErrorKind::SignatureMismatch, std::string(kSignatureMismatchText)};
}

TovrinError TovrinError::decryption() {
  return {ErrorKind::Decryption, std::string(kDecryptionText)};
}

std::string os_error_text(int errnum) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  const char* text = strerror_r(errnum, buf, sizeof buf);
  // Error number 5 renders as the system's text for it followed by " (os error 5)".
  return std::string(text) + " (os error " + std::to_string(errnum) + ")";
}

TovrinError TovrinError::io(int errnum) { return {ErrorKind::Io, os_error_text(errnum)}; }

TovrinError TovrinError::io_message(std::string message) {
  return {ErrorKind::Io, std::move(message)};
}

std::string TovrinError::message() const {
  // The two kinds without payload have empty prefixes, so their message is their fixed detail text
  // alone.
  static constexpr std::string_view prefixes[kErrorKindCount] = {
      "invalid key: ",
      "",
      "failed to canonicalize JSON: ",
      "invalid receipt: ",
      "serialization error: ",
      "key not found: ",
      "key already exists: ",
      "invalid key name: ",
      "",
      "corrupted key file: ",
      "corrupted audit record: ",
      "IO error: ",
      "unsupported key format: ",
  };
  std::string out(prefixes[kind_number()]);
  out += detail_;
  // Only an invalid name gets a suffix, which names the characters a name may use.
  if (kind_ == ErrorKind::InvalidName) out += " (must match [a-zA-Z0-9_-]+)";
  return out;
}

}  // namespace tovrin
