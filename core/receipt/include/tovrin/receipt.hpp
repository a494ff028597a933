// The seven receipt records and their JSON forms. Records are plain values:
// nothing is checked when they are made, copied, written or read; signing
// fills them and verification examines them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tovrin/json.hpp"

namespace tovrin::receipt {

using json::JsonResult;
using json::JsonValue;

// The deepest an action's params may nest and still read back in every form
// a receipt is kept in. Three containers lie above them at most: in a
// bilateral receipt's text (it, the agent receipt, the action) and in an
// audit line (the line, the receipt, the action).
inline constexpr int kMaxParamsDepth = json::kReadableDepth - 3;

// Members are declared in JSON order. Each record is described once, in
// receipt.cpp, member by member in this order: its readers, writers, signed
// members, element counts and Python getters all follow that description.

struct Action {
  std::string tool;
  JsonValue params;  // may be null
  std::string params_hash;
  std::string target;
  std::string transport;
  std::optional<std::string> session;
  std::optional<std::string> call_id;
  std::optional<std::string> response_hash;

  JsonValue serialize_value() const;
};

struct Signer {
  std::string pubkey;
  std::string name;
  std::string owner;

  JsonValue serialize_value() const;
};

struct Receipt {
  std::uint8_t v = 0;
  std::string id;
  Action action;
  Signer signer;
  std::string ts;
  std::string nonce;
  std::string sig;

  // Compact text, members in declaration order. Fails only for values nested
  // beyond json::kWriteDepthLimit.
  JsonResult<std::string> serialize() const;
  JsonValue serialize_value() const;
  static JsonResult<Receipt> deserialize(std::string_view text);
  static JsonResult<Receipt> deserialize(JsonValue value);
  // Texts given as std::string or a literal would otherwise be ambiguous
  // between the two overloads above.
  static JsonResult<Receipt> deserialize(const std::string& text) {
    return deserialize(std::string_view(text));
  }
  static JsonResult<Receipt> deserialize(const char* text) {
    return deserialize(std::string_view(text));
  }
};

struct Response {
  std::string content_hash;

  JsonValue serialize_value() const;
};

struct CompoundReceipt {
  std::uint8_t v = 0;
  std::string id;
  Action action;
  Response response;
  Signer signer;
  std::string ts_request;
  std::string ts_response;
  std::string nonce;
  std::string sig;

  JsonResult<std::string> serialize() const;
  static JsonResult<CompoundReceipt> deserialize(std::string_view text);
  static JsonResult<CompoundReceipt> deserialize(JsonValue value);
  // Texts given as std::string or a literal would otherwise be ambiguous
  // between the two overloads above.
  static JsonResult<CompoundReceipt> deserialize(const std::string& text) {
    return deserialize(std::string_view(text));
  }
  static JsonResult<CompoundReceipt> deserialize(const char* text) {
    return deserialize(std::string_view(text));
  }
};

struct ServerInfo {
  std::string pubkey;
  std::string name;

  JsonValue serialize_value() const;
};

struct BilateralReceipt {
  std::uint8_t v = 0;
  std::string id;
  Receipt agent_receipt;
  Response response;
  ServerInfo server;
  std::string ts_response;
  std::string nonce;
  std::string sig;
  // Not covered by the server's signature; may change after signing.
  std::optional<JsonValue> extensions;

  JsonResult<std::string> serialize() const;
  static JsonResult<BilateralReceipt> deserialize(std::string_view text);
  static JsonResult<BilateralReceipt> deserialize(JsonValue value);
  // Texts given as std::string or a literal would otherwise be ambiguous
  // between the two overloads above.
  static JsonResult<BilateralReceipt> deserialize(const std::string& text) {
    return deserialize(std::string_view(text));
  }
  static JsonResult<BilateralReceipt> deserialize(const char* text) {
    return deserialize(std::string_view(text));
  }
};

}  // namespace tovrin::receipt

namespace tovrin::json {
template <>
struct RecordTraits<receipt::Action> {
  static const RecordSpec& spec();
};
template <>
struct RecordTraits<receipt::Signer> {
  static const RecordSpec& spec();
};
template <>
struct RecordTraits<receipt::Receipt> {
  static const RecordSpec& spec();
};
template <>
struct RecordTraits<receipt::Response> {
  static const RecordSpec& spec();
};
template <>
struct RecordTraits<receipt::CompoundReceipt> {
  static const RecordSpec& spec();
};
template <>
struct RecordTraits<receipt::ServerInfo> {
  static const RecordSpec& spec();
};
template <>
struct RecordTraits<receipt::BilateralReceipt> {
  static const RecordSpec& spec();
};
}  // namespace tovrin::json
