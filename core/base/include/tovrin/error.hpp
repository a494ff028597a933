// The one error type of the core. Failures are values: every fallible core
// operation returns Result<T>, and only the Python layer turns errors into
// exceptions.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tovrin {

// The order is part of the contract: the Python layer maps kinds by number.
enum class ErrorKind : std::uint8_t {
  InvalidKey = 0,
  SignatureMismatch,
  Canonicalize,
  InvalidReceipt,
  Serialize,
  KeyNotFound,
  KeyExists,
  InvalidName,
  Decryption,
  CorruptedFile,
  CorruptedRecord,
  Io,
  UnsupportedFormat,
};

inline constexpr int kErrorKindCount = 13;

// What a caller may decide on beyond the kind; most errors carry none. The
// message never needs to be searched for it.
enum class ErrorReason : std::uint8_t {
  None,
  // A receipt names another key than the one it is checked against.
  KeyMismatch,
  // Io: a file's status could not be read (absent, a dangling link, out of
  // reach), before anything was opened. Callers that count that as absence
  // decide on it instead of asking for the status first.
  NoStatus,
};

class TovrinError {
 public:
  // Kinds with a text payload (every kind but SignatureMismatch and
  // Decryption). For Serialize the text is the JSON library's message, for Io
  // the rendered operating-system error.
  TovrinError(ErrorKind kind, std::string detail, ErrorReason reason = ErrorReason::None);

  static TovrinError signature_mismatch();
  static TovrinError decryption();
  // "<strerror text> (os error N)".
  static TovrinError io(int errnum);
  // An I/O failure that carries no error number, such as non-UTF-8 content.
  static TovrinError io_message(std::string message);

  ErrorKind kind() const { return kind_; }
  ErrorReason reason() const { return reason_; }
  int kind_number() const { return static_cast<int>(kind_); }
  // The payload alone; the fixed text for the two kinds without payload.
  const std::string& detail() const { return detail_; }
  // The full English message: kind text, colon, blank, detail.
  std::string message() const;

 private:
  ErrorKind kind_;
  ErrorReason reason_;
  std::string detail_;
};

template <class T>
using Result = std::expected<T, TovrinError>;

inline constexpr std::string_view kSignatureMismatchText = "signature verification failed";
inline constexpr std::string_view kDecryptionText =
    "decryption failed: wrong passphrase or corrupted key";
// Io text for file content that is not UTF-8.
inline constexpr std::string_view kInvalidUtf8Text = "stream did not contain valid UTF-8";

// The description the operating system gives an error number.
std::string os_error_text(int errnum);

}  // namespace tovrin
