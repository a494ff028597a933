/*
 * Describes each of the seven receipt records to the generic json layer and routes every record's
 * reading and writing through it. Each spec is an ordered array of FieldSpecs built from member
 * pointers, held in function-local static constexpr storage, so it is built once and the returned
 * reference lives for the whole program. The serialize, serialize_value and deserialize members
 * below only forward to json::to_value, to_text, from_text and from_value, which look up the
 * record's RecordTraits spec. What a signature covers is whatever the spec does not mark
 * not_covered.
 */
#include "tovrin/receipt.hpp"

namespace tovrin::json {

using receipt::Action;
using receipt::BilateralReceipt;
using receipt::CompoundReceipt;
using receipt::Receipt;
using receipt::Response;
using receipt::ServerInfo;
using receipt::Signer;

// The one description of each record. Declaration order is the array-form
// order, the missing-member order and the order members are written in.
// Members marked not_covered are left out of what the signature covers: the
// signature itself, the id made from it, and a bilateral receipt's
// `extensions`, which may change after signing.

const RecordSpec& RecordTraits<Action>::spec() {
  // Eight members, of which an array must hold at least the first five, tool through transport, as
  // the count of 5 given to the spec below says; session, call_id and response_hash may follow.
  static constexpr FieldSpec fields[] = {
      field<&Action::tool>("tool"),
      field<&Action::params>("params"),
      field<&Action::params_hash>("params_hash"),
      field<&Action::target>("target"),
      field<&Action::transport>("transport"),
      field<&Action::session>("session"),
      field<&Action::call_id>("call_id"),
      field<&Action::response_hash>("response_hash"),
  };
  // The three optional members may be left off the end of an array.
  static constexpr RecordSpec spec{"struct Action", fields, 5};
  return spec;
}

const RecordSpec& RecordTraits<Signer>::spec() {
  static constexpr FieldSpec fields[] = {
      field<&Signer::pubkey>("pubkey"),
      field<&Signer::name>("name"),
      field<&Signer::owner>("owner"),
  };
  // No count is given here, as for every spec but Action's, so an array form must hold all three
  // members.
  static constexpr RecordSpec spec{"struct Signer", fields};
  return spec;
}

// A v1 signature covers five of these seven members: v, action, signer, ts and nonce; id and sig
// are filled in after signing.
const RecordSpec& RecordTraits<Receipt>::spec() {
  static constexpr FieldSpec fields[] = {
      field<&Receipt::v>("v"),
      field<&Receipt::id>("id").not_covered(),
      field<&Receipt::action>("action"),
      field<&Receipt::signer>("signer"),
      field<&Receipt::ts>("ts"),
      field<&Receipt::nonce>("nonce"),
      field<&Receipt::sig>("sig").not_covered(),
  };
  static constexpr RecordSpec spec{"struct Receipt", fields};
  return spec;
}

const RecordSpec& RecordTraits<Response>::spec() {
  // A single member, so the array form is a one-element array.
  static constexpr FieldSpec fields[] = {field<&Response::content_hash>("content_hash")};
  static constexpr RecordSpec spec{"struct Response", fields};
  return spec;
}

// Covered here are v, action, response, signer, ts_request, ts_response and nonce; id and sig are
// not.
const RecordSpec& RecordTraits<CompoundReceipt>::spec() {
  static constexpr FieldSpec fields[] = {
      field<&CompoundReceipt::v>("v"),
      field<&CompoundReceipt::id>("id").not_covered(),
      field<&CompoundReceipt::action>("action"),
      field<&CompoundReceipt::response>("response"),
      field<&CompoundReceipt::signer>("signer"),
      field<&CompoundReceipt::ts_request>("ts_request"),
      field<&CompoundReceipt::ts_response>("ts_response"),
      field<&CompoundReceipt::nonce>("nonce"),
      field<&CompoundReceipt::sig>("sig").not_covered(),
  };
  static constexpr RecordSpec spec{"struct CompoundReceipt", fields};
  return spec;
}

const RecordSpec& RecordTraits<ServerInfo>::spec() {
  static constexpr FieldSpec fields[] = {
      field<&ServerInfo::pubkey>("pubkey"),
      field<&ServerInfo::name>("name"),
  };
  static constexpr RecordSpec spec{"struct ServerInfo", fields};
  return spec;
}

const RecordSpec& RecordTraits<BilateralReceipt>::spec() {
  // Of the nine members six are covered: v, agent_receipt, response, server, ts_response and
  // nonce; id, sig and extensions are left out.
  static constexpr FieldSpec fields[] = {
      field<&BilateralReceipt::v>("v"),
      field<&BilateralReceipt::id>("id").not_covered(),
      field<&BilateralReceipt::agent_receipt>("agent_receipt"),
      field<&BilateralReceipt::response>("response"),
      field<&BilateralReceipt::server>("server"),
      field<&BilateralReceipt::ts_response>("ts_response"),
      field<&BilateralReceipt::nonce>("nonce"),
      field<&BilateralReceipt::sig>("sig").not_covered(),
      field<&BilateralReceipt::extensions>("extensions").not_covered(),
  };
  // Unlike Action's optionals, `extensions` must be present in an array
  // (null allowed).
  static constexpr RecordSpec spec{"struct BilateralReceipt", fields};
  return spec;
}

}  // namespace tovrin::json

namespace tovrin::receipt {

// These call to_value with no Members argument, unlike the signing payloads in sign.cpp, which
// pass Members::Covered.
JsonValue Action::serialize_value() const { return json::to_value(*this); }
JsonValue Signer::serialize_value() const { return json::to_value(*this); }
JsonValue Response::serialize_value() const { return json::to_value(*this); }
JsonValue ServerInfo::serialize_value() const { return json::to_value(*this); }
JsonValue Receipt::serialize_value() const { return json::to_value(*this); }

// Only the three top-level receipts have a text form; the parts only produce values for embedding.
JsonResult<std::string> Receipt::serialize() const { return json::to_text(*this); }
JsonResult<std::string> CompoundReceipt::serialize() const { return json::to_text(*this); }
JsonResult<std::string> BilateralReceipt::serialize() const { return json::to_text(*this); }

JsonResult<Receipt> Receipt::deserialize(std::string_view text) {
  return json::from_text<Receipt>(text);
}
// The value is taken by value and moved on, so a caller handing over an rvalue avoids copying the
// tree.
JsonResult<Receipt> Receipt::deserialize(JsonValue value) {
  return json::from_value<Receipt>(std::move(value));
}
JsonResult<CompoundReceipt> CompoundReceipt::deserialize(std::string_view text) {
  return json::from_text<CompoundReceipt>(text);
}
JsonResult<CompoundReceipt> CompoundReceipt::deserialize(JsonValue value) {
  return json::from_value<CompoundReceipt>(std::move(value));
}
JsonResult<BilateralReceipt> BilateralReceipt::deserialize(std::string_view text) {
  return json::from_text<BilateralReceipt>(text);
}
JsonResult<BilateralReceipt> BilateralReceipt::deserialize(JsonValue value) {
  return json::from_value<BilateralReceipt>(std::move(value));
}

}  // namespace tovrin::receipt
