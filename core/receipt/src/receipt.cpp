#include "tovrin/receipt.hpp"

#include <charconv>

namespace tovrin::json {

using receipt::Action;
using receipt::BilateralReceipt;
using receipt::CompoundReceipt;
using receipt::Receipt;
using receipt::Response;
using receipt::ServerInfo;
using receipt::Signer;

// Declaration order is the array-form order and the missing-member order.

const RecordSpec& RecordTraits<Action>::spec() {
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
  static constexpr RecordSpec spec{"struct Action", "struct Action with 8 elements", 5, fields};
  return spec;
}

const RecordSpec& RecordTraits<Signer>::spec() {
  static constexpr FieldSpec fields[] = {
      field<&Signer::pubkey>("pubkey"),
      field<&Signer::name>("name"),
      field<&Signer::owner>("owner"),
  };
  static constexpr RecordSpec spec{"struct Signer", "struct Signer with 3 elements", 3, fields};
  return spec;
}

const RecordSpec& RecordTraits<Receipt>::spec() {
  static constexpr FieldSpec fields[] = {
      field<&Receipt::v>("v"),         field<&Receipt::id>("id"),
      field<&Receipt::action>("action"), field<&Receipt::signer>("signer"),
      field<&Receipt::ts>("ts"),       field<&Receipt::nonce>("nonce"),
      field<&Receipt::sig>("sig"),
  };
  static constexpr RecordSpec spec{"struct Receipt", "struct Receipt with 7 elements", 7, fields};
  return spec;
}

const RecordSpec& RecordTraits<Response>::spec() {
  static constexpr FieldSpec fields[] = {field<&Response::content_hash>("content_hash")};
  static constexpr RecordSpec spec{"struct Response", "struct Response with 1 element", 1, fields};
  return spec;
}

const RecordSpec& RecordTraits<CompoundReceipt>::spec() {
  static constexpr FieldSpec fields[] = {
      field<&CompoundReceipt::v>("v"),
      field<&CompoundReceipt::id>("id"),
      field<&CompoundReceipt::action>("action"),
      field<&CompoundReceipt::response>("response"),
      field<&CompoundReceipt::signer>("signer"),
      field<&CompoundReceipt::ts_request>("ts_request"),
      field<&CompoundReceipt::ts_response>("ts_response"),
      field<&CompoundReceipt::nonce>("nonce"),
      field<&CompoundReceipt::sig>("sig"),
  };
  static constexpr RecordSpec spec{"struct CompoundReceipt",
                                   "struct CompoundReceipt with 9 elements", 9, fields};
  return spec;
}

const RecordSpec& RecordTraits<ServerInfo>::spec() {
  static constexpr FieldSpec fields[] = {
      field<&ServerInfo::pubkey>("pubkey"),
      field<&ServerInfo::name>("name"),
  };
  static constexpr RecordSpec spec{"struct ServerInfo", "struct ServerInfo with 2 elements", 2,
                                   fields};
  return spec;
}

const RecordSpec& RecordTraits<BilateralReceipt>::spec() {
  static constexpr FieldSpec fields[] = {
      field<&BilateralReceipt::v>("v"),
      field<&BilateralReceipt::id>("id"),
      field<&BilateralReceipt::agent_receipt>("agent_receipt"),
      field<&BilateralReceipt::response>("response"),
      field<&BilateralReceipt::server>("server"),
      field<&BilateralReceipt::ts_response>("ts_response"),
      field<&BilateralReceipt::nonce>("nonce"),
      field<&BilateralReceipt::sig>("sig"),
      field<&BilateralReceipt::extensions>("extensions"),
  };
  // Unlike Action's optionals, `extensions` must be present in an array
  // (null allowed).
  static constexpr RecordSpec spec{"struct BilateralReceipt",
                                   "struct BilateralReceipt with 9 elements", 9, fields};
  return spec;
}

}  // namespace tovrin::json

namespace tovrin::receipt {

namespace {

// Compact object text; member names are plain ASCII and need no escaping.
class CompactObject {
 public:
  explicit CompactObject(std::string& out) : out_(out) { out_.push_back('{'); }
  std::string& key(std::string_view name) {
    if (!first_) out_.push_back(',');
    first_ = false;
    out_.push_back('"');
    out_ += name;
    out_ += "\":";
    return out_;
  }
  void text(std::string_view name, std::string_view value) { json::write_string(value, key(name)); }
  void opt_text(std::string_view name, const std::optional<std::string>& value) {
    if (value) text(name, *value);
  }
  void number(std::string_view name, std::uint64_t value) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    key(name).append(buf, r.ptr);
  }
  void close() { out_.push_back('}'); }

 private:
  std::string& out_;
  bool first_ = true;
};

JsonResult<void> write(const Action& a, std::string& out) {
  CompactObject o(out);
  o.text("tool", a.tool);
  if (auto r = json::write_compact(a.params, o.key("params")); !r) return r;
  o.text("params_hash", a.params_hash);
  o.text("target", a.target);
  o.text("transport", a.transport);
  o.opt_text("session", a.session);
  o.opt_text("call_id", a.call_id);
  o.opt_text("response_hash", a.response_hash);
  o.close();
  return {};
}

void write(const Signer& s, std::string& out) {
  CompactObject o(out);
  o.text("pubkey", s.pubkey);
  o.text("name", s.name);
  o.text("owner", s.owner);
  o.close();
}

void write(const Response& r, std::string& out) {
  CompactObject o(out);
  o.text("content_hash", r.content_hash);
  o.close();
}

void write(const ServerInfo& s, std::string& out) {
  CompactObject o(out);
  o.text("pubkey", s.pubkey);
  o.text("name", s.name);
  o.close();
}

JsonResult<void> write(const Receipt& r, std::string& out) {
  CompactObject o(out);
  o.number("v", r.v);
  o.text("id", r.id);
  if (auto w = write(r.action, o.key("action")); !w) return w;
  write(r.signer, o.key("signer"));
  o.text("ts", r.ts);
  o.text("nonce", r.nonce);
  o.text("sig", r.sig);
  o.close();
  return {};
}

JsonResult<void> write(const CompoundReceipt& r, std::string& out) {
  CompactObject o(out);
  o.number("v", r.v);
  o.text("id", r.id);
  if (auto w = write(r.action, o.key("action")); !w) return w;
  write(r.response, o.key("response"));
  write(r.signer, o.key("signer"));
  o.text("ts_request", r.ts_request);
  o.text("ts_response", r.ts_response);
  o.text("nonce", r.nonce);
  o.text("sig", r.sig);
  o.close();
  return {};
}

JsonResult<void> write(const BilateralReceipt& r, std::string& out) {
  CompactObject o(out);
  o.number("v", r.v);
  o.text("id", r.id);
  if (auto w = write(r.agent_receipt, o.key("agent_receipt")); !w) return w;
  write(r.response, o.key("response"));
  write(r.server, o.key("server"));
  o.text("ts_response", r.ts_response);
  o.text("nonce", r.nonce);
  o.text("sig", r.sig);
  if (r.extensions) {
    if (auto w = json::write_compact(*r.extensions, o.key("extensions")); !w) return w;
  }
  o.close();
  return {};
}

template <class R>
JsonResult<std::string> to_text(const R& record) {
  std::string out;
  if (auto r = write(record, out); !r) return std::unexpected(std::move(r.error()));
  return out;
}

void put_opt(json::Object& o, std::string key, const std::optional<std::string>& value) {
  if (value) o.insert_or_assign(std::move(key), *value);
}

}  // namespace

JsonValue Action::serialize_value() const {
  json::Object o;
  put_opt(o, "call_id", call_id);
  o.insert_or_assign("params", params);
  o.insert_or_assign("params_hash", params_hash);
  put_opt(o, "response_hash", response_hash);
  put_opt(o, "session", session);
  o.insert_or_assign("target", target);
  o.insert_or_assign("tool", tool);
  o.insert_or_assign("transport", transport);
  return o;
}

JsonValue Signer::serialize_value() const {
  json::Object o;
  o.insert_or_assign("name", name);
  o.insert_or_assign("owner", owner);
  o.insert_or_assign("pubkey", pubkey);
  return o;
}

JsonValue Response::serialize_value() const {
  json::Object o;
  o.insert_or_assign("content_hash", content_hash);
  return o;
}

JsonValue ServerInfo::serialize_value() const {
  json::Object o;
  o.insert_or_assign("name", name);
  o.insert_or_assign("pubkey", pubkey);
  return o;
}

JsonValue Receipt::serialize_value() const {
  json::Object o;
  o.insert_or_assign("action", action.serialize_value());
  o.insert_or_assign("id", id);
  o.insert_or_assign("nonce", nonce);
  o.insert_or_assign("sig", sig);
  o.insert_or_assign("signer", signer.serialize_value());
  o.insert_or_assign("ts", ts);
  o.insert_or_assign("v", std::uint64_t{v});
  return o;
}

JsonResult<std::string> Receipt::serialize() const { return to_text(*this); }
JsonResult<std::string> CompoundReceipt::serialize() const { return to_text(*this); }
JsonResult<std::string> BilateralReceipt::serialize() const { return to_text(*this); }

JsonResult<Receipt> Receipt::deserialize(std::string_view text) {
  return json::from_text<Receipt>(text);
}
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
