#include "mcp/message.hpp"

namespace vmer::mcp {
namespace {

bool ValidId(const core::Json& id) { return id.is_string() || id.is_number(); }

// A document that cannot be written (a number JSON cannot hold) never
// reaches the line: the answer becomes an internal error.
std::string MessageLine(const core::OrderedJson& doc) {
  auto text = core::WriteJSON(doc, {.indent = 0});
  if (!text.ok()) {
    core::OrderedJson fallback = {
        {"jsonrpc", "2.0"},
        {"id", doc.contains("id") ? doc["id"] : nullptr},
        {"error", {{"code", kInternalError}, {"message", "answer cannot be encoded"}}}};
    text = core::WriteJSON(fallback, {.indent = 0});
    if (!text.ok()) return "";
  }
  return *text + "\n";
}

core::OrderedJson Ordered(const core::Json& value) { return core::OrderedJson(value); }

}  // namespace

Parsed ParseMessage(std::string_view line) {
  auto doc = core::ParseJSON(line);
  if (!doc.ok()) return {std::nullopt, RpcError{kParseError, "Parse error", nullptr}};
  const core::Json& v = *doc;
  if (!v.is_object()) {
    // Batches were dropped from the protocol; an array is refused whole.
    return {std::nullopt, RpcError{kInvalidRequest, "Invalid Request", nullptr}};
  }
  const core::Json* id = core::Member(v, "id");
  const core::Json* method = core::Member(v, "method");
  const core::Json* version = core::Member(v, "jsonrpc");
  const core::Json* params = core::Member(v, "params");
  core::Json knownId = id != nullptr && ValidId(*id) ? *id : core::Json(nullptr);
  auto invalid = [&](const std::string& why) {
    return Parsed{std::nullopt, RpcError{kInvalidRequest, "Invalid Request: " + why, knownId}};
  };
  if (version == nullptr || *version != "2.0") return invalid("jsonrpc must be \"2.0\"");
  if (id != nullptr && !ValidId(*id)) return invalid("id must be a string or a number");

  Message m;
  if (method == nullptr) {
    if (id != nullptr && (v.contains("result") || v.contains("error"))) {
      m.kind = Message::Kind::Response;
      m.id = *id;
      return {m, std::nullopt};
    }
    return invalid("method is missing");
  }
  if (!method->is_string()) return invalid("method must be a string");
  if (params != nullptr && !params->is_object() && !params->is_null()) {
    // Named parameters only; an array is the client's mistake in params.
    if (id == nullptr) return {std::nullopt, std::nullopt};  // a notification is never answered
    return {std::nullopt,
            RpcError{kInvalidParams, "Invalid params: params must be an object", *id}};
  }
  m.kind = id != nullptr ? Message::Kind::Request : Message::Kind::Notification;
  m.id = knownId;
  m.method = method->get<std::string>();
  m.params = params != nullptr ? *params : core::Json(nullptr);
  return {m, std::nullopt};
}

std::string ResultLine(const core::Json& id, const core::OrderedJson& result) {
  core::OrderedJson doc = core::OrderedJson::object();
  doc["jsonrpc"] = "2.0";
  doc["id"] = Ordered(id);
  doc["result"] = result;
  return MessageLine(doc);
}

std::string ErrorLine(const core::Json& id, int code, const std::string& message) {
  core::OrderedJson doc = core::OrderedJson::object();
  doc["jsonrpc"] = "2.0";
  doc["id"] = Ordered(id);
  doc["error"] = {{"code", code}, {"message", message}};
  return MessageLine(doc);
}

std::string NotificationLine(const std::string& method, const core::OrderedJson& params) {
  core::OrderedJson doc = core::OrderedJson::object();
  doc["jsonrpc"] = "2.0";
  doc["method"] = method;
  doc["params"] = params;
  return MessageLine(doc);
}

}  // namespace vmer::mcp
