/*
 * Tests how TovrinError renders text: the message prefix for each ErrorKind, the bare detail, and
 * I/O errors built from an errno value.
 */
#include "tovrin/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace tovrin {
namespace {

struct MessageCase {
  TovrinError error;
  const char* message;
};

TEST(ErrorTest, RendersEachKindAsItsMessage) {
  // Cases are listed in kind order. The loop expects kind_number to count up from 0, so a new kind
  // must be added here at its own position.
  const MessageCase cases[] = {
      {{ErrorKind::InvalidKey, "bad"}, "invalid key: bad"},
      {TovrinError::signature_mismatch(), "signature verification failed"},
      {{ErrorKind::Canonicalize, "u64 must be less than JSON max safe integer"},
       "failed to canonicalize JSON: u64 must be less than JSON max safe integer"},
      {{ErrorKind::InvalidReceipt, ""}, "invalid receipt: "},
      {{ErrorKind::Serialize, "trailing characters at line 1 column 3"},
       "serialization error: trailing characters at line 1 column 3"},
      {{ErrorKind::KeyNotFound, "alice"}, "key not found: alice"},
      {{ErrorKind::KeyExists, "alice"}, "key already exists: alice"},
      {{ErrorKind::InvalidName, "my {key} \"x\""},
       "invalid key name: my {key} \"x\" (must match [a-zA-Z0-9_-]+)"},
      {TovrinError::decryption(), "decryption failed: wrong passphrase or corrupted key"},
      {{ErrorKind::CorruptedFile, "seed is not 32 bytes"},
       "corrupted key file: seed is not 32 bytes"},
      {{ErrorKind::CorruptedRecord, "missing timestamp field"},
       "corrupted audit record: missing timestamp field"},
      {TovrinError::io_message("stream did not contain valid UTF-8"),
       "IO error: stream did not contain valid UTF-8"},
      {{ErrorKind::UnsupportedFormat, "pem"}, "unsupported key format: pem"},
  };
  int expected_kind = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.kind_number(), expected_kind++);
    EXPECT_EQ(c.error.message(), c.message);
  }
}

TEST(ErrorTest, DetailIsThePayloadAlone) {
  EXPECT_EQ(TovrinError(ErrorKind::KeyNotFound, "alice").detail(), "alice");
  EXPECT_EQ(TovrinError(ErrorKind::InvalidName, "a b").detail(), "a b");
  // For a kind built without a payload, detail is the fixed message text itself.
  EXPECT_EQ(TovrinError::signature_mismatch().detail(), "signature verification failed");
}

TEST(ErrorTest, IoCarriesTheSystemDescriptionAndNumber) {
  auto e = TovrinError::io(ENOENT);
  EXPECT_EQ(e.kind(), ErrorKind::Io);
  // The detail is the system's description followed by the errno number. The expected text assumes
  // ENOENT is 2 and an English description.
  EXPECT_EQ(e.detail(), "No such file or directory (os error 2)");
  EXPECT_EQ(e.message(), "IO error: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tovrin
