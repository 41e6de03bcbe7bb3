#include "mcp/message.hpp"

#include <vector>

namespace vmer::mcp {
namespace {

bool ValidId(const core::Json& id) { return id.is_string() || id.is_number(); }

// The reader turns every number into a double, which changes integers past
// 2^53. An id is echoed as it was sent, so the value at a key path is read
// again on its own, without a tree: a string, or an integer within 64 bits
// with its exact value. As in the tree, the last value at the path counts.
class IdFinder {
 public:
  explicit IdFinder(std::vector<std::string_view> path) : path_(std::move(path)) {}
  std::optional<core::Json> found;

  bool null() { return Scalar(std::nullopt); }
  bool boolean(bool) { return Scalar(std::nullopt); }
  bool number_integer(core::Json::number_integer_t v) { return Scalar(core::Json(v)); }
  bool number_unsigned(core::Json::number_unsigned_t v) { return Scalar(core::Json(v)); }
  bool number_float(core::Json::number_float_t, const std::string&) { return Scalar(std::nullopt); }
  bool string(std::string& v) { return Scalar(core::Json(std::move(v))); }
  bool binary(core::Json::binary_t&) { return Scalar(std::nullopt); }
  bool start_object(std::size_t) { return Open(true); }
  bool key(std::string& k) {
    const int matched = open_.empty() ? -1 : open_.back();
    pending_ = matched >= 0 && static_cast<std::size_t>(matched) < path_.size() &&
                       k == path_[static_cast<std::size_t>(matched)]
                   ? matched + 1
                   : -1;
    return true;
  }
  bool end_object() { return Close(); }
  bool start_array(std::size_t) { return Open(false); }
  bool end_array() { return Close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

 private:
  bool AtPath() const { return pending_ == static_cast<int>(path_.size()); }
  bool Scalar(std::optional<core::Json> v) {
    if (AtPath()) found = std::move(v);
    pending_ = -1;
    return true;
  }
  // Each open container records how many keys of the path lead to it (-1
  // when it is off the path); the root object is where the path starts.
  bool Open(bool object) {
    if (AtPath()) found.reset();
    int matched = open_.empty() ? 0 : pending_;
    open_.push_back(object && matched >= 0 ? matched : -1);
    pending_ = -1;
    return true;
  }
  bool Close() {
    open_.pop_back();
    pending_ = -1;
    return true;
  }

  std::vector<std::string_view> path_;
  std::vector<int> open_;
  int pending_ = -1;  // keys matched up to the value about to be read
};

// Replaces the number at path in value by its exact integer form from line,
// when it has one.
void KeepExactNumber(std::string_view line, core::Json& value, std::vector<std::string_view> path) {
  IdFinder finder(path);
  (void)core::Json::sax_parse(line.begin(), line.end(), &finder);
  if (finder.found && finder.found->is_number()) value = std::move(*finder.found);
}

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

core::Json PeekId(std::string_view line) {
  IdFinder finder({"id"});
  (void)core::Json::sax_parse(line.begin(), line.end(), &finder);
  return finder.found.value_or(core::Json(nullptr));
}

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
  if (knownId.is_number()) KeepExactNumber(line, knownId, {"id"});
  auto invalid = [&](const std::string& why) {
    return Parsed{std::nullopt, RpcError{kInvalidRequest, "Invalid Request: " + why, knownId}};
  };
  if (version == nullptr || *version != "2.0") return invalid("jsonrpc must be \"2.0\"");
  if (id != nullptr && !ValidId(*id)) return invalid("id must be a string or a number");

  Message m;
  if (method == nullptr) {
    if (id != nullptr && (v.contains("result") || v.contains("error"))) {
      m.kind = Message::Kind::Response;
      m.id = knownId.is_null() ? *id : knownId;
      return {m, std::nullopt};
    }
    return invalid("method is missing");
  }
  if (!method->is_string()) return invalid("method must be a string");
  if (params != nullptr && !params->is_object() && !params->is_null()) {
    // Named parameters only; an array is the client's mistake in params.
    if (id == nullptr) return {std::nullopt, std::nullopt};  // a notification is never answered
    return {std::nullopt,
            RpcError{kInvalidParams, "Invalid params: params must be an object", knownId}};
  }
  m.kind = id != nullptr ? Message::Kind::Request : Message::Kind::Notification;
  m.id = knownId;
  m.method = method->get<std::string>();
  m.params = params != nullptr ? *params : core::Json(nullptr);
  // A cancellation names a request by its id, which must compare equal to
  // the id as it was kept.
  if (m.kind == Message::Kind::Notification && m.method == "notifications/cancelled") {
    if (core::Json* requestId = core::Member(m.params, "requestId");
        requestId != nullptr && requestId->is_number()) {
      KeepExactNumber(line, *requestId, {"params", "requestId"});
    }
  }
  // A progress token is echoed in every progress notification.
  if (core::Json* meta = core::Member(m.params, "_meta")) {
    if (core::Json* token = core::Member(*meta, "progressToken");
        token != nullptr && token->is_number()) {
      KeepExactNumber(line, *token, {"params", "_meta", "progressToken"});
    }
  }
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
  // An id that could not be read is left out rather than sent as null:
  // request ids are strings or integers, and clients refuse a null one.
  if (!id.is_null()) doc["id"] = Ordered(id);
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

bool IsNotificationLine(std::string_view line) {
  // The one writer puts "jsonrpc" first and then "method" or "id".
  return line.rfind(R"({"jsonrpc":"2.0","method":)", 0) == 0;
}

}  // namespace vmer::mcp
