/*
 * Builds the success and error documents and sends them to a stream or keeps them in a Reply.
 * Success data takes one of two paths: when printing it is streamed straight from its tree, when
 * keeping it is built into one ordered document. Errors are first normalised, then turned into an
 * envelope, then into JSON. Members are inserted in output order, so moving an assignment changes
 * the printed document.
 */
#include "core/envelope.hpp"

#include <utility>

namespace vmer::core {

OrderedJson ToJson(const SuccessResponse& r) {
  OrderedJson j = OrderedJson::object();
  j["ok"] = true;
  if (!r.action.empty()) j["action"] = r.action;
  j["version"] = kVersion;
  if (r.data) j["data"] = OrderedJson(*r.data);
  if (r.next) j["next"] = OrderedJson(*r.next);
  if (r.notice) j["_notice"] = OrderedJson(*r.notice);
  return j;
}

ErrorEnvelope MakeErrorEnvelope(const Error& e) {
  ErrorEnvelope env;
  env.type = e.type;
  env.code = e.code;
  // Error::New already copies the type here; the fallback serves records whose category was left
  // or set empty.
  env.category = e.category.empty() ? e.type : e.category;
  env.message = e.message;
  // WithHint fills both fields, so the suggestion counts only when it was set on its own.
  env.hint = e.hint.empty() ? e.suggestion : e.hint;
  env.retryable = e.retryable;
  env.nextCommand = e.nextCommand;
  if (e.recordDetails) {
    env.details = *e.recordDetails;
  } else if (e.details) {
    env.details = OrderedJson(*e.details);
  }
  return env;
}

OrderedJson ToJson(const ErrorEnvelope& e) {
  OrderedJson j = OrderedJson::object();
  if (!e.type.empty()) j["type"] = e.type;
  j["code"] = e.code;
  if (!e.category.empty()) j["category"] = e.category;
  j["message"] = e.message;
  if (!e.hint.empty()) j["hint"] = e.hint;
  // Written only when true, so a reader must take a missing member as false.
  if (e.retryable) j["retryable"] = true;
  if (!e.nextCommand.empty()) j["nextCommand"] = e.nextCommand;
  if (e.details) j["details"] = *e.details;
  return j;
}

namespace {
template <class J>
Status WriteAnyDocument(std::ostream& out, const J& value) {
  if (auto err = StreamJSON(out, value); !err.ok()) return err;
  out << '\n';
  out.flush();
  // Tested after the flush, because buffered output may fail only when it is pushed out.
  if (!out) return Error::Plain("write output: stream rejected the write");
  return std::nullopt;
}
}  // namespace

Status WriteDocument(std::ostream& out, const OrderedJson& value) {
  return WriteAnyDocument(out, value);
}

Status WriteDocument(std::ostream& out, const Json& value) { return WriteAnyDocument(out, value); }

Status Reply::Document(OrderedJson doc) {
  if (mode_ == Mode::Print) return WriteDocument(text_, doc);
  // Keeping writes nothing, so this check makes an unencodable document fail here too; an earlier
  // kept document then stays in place.
  if (auto err = CheckEncodable(doc); !err.ok()) return err;
  kept_ = std::move(doc);
  return std::nullopt;
}

namespace {
// The success envelope streamed member by member in the order
// ToJson(SuccessResponse) gives, so the data is never copied into a second
// tree nor held whole as text.
Status PrintSuccess(std::ostream& out, const std::string& action, const std::optional<Json>& data,
                    const std::optional<Json>& notice) {
  std::pair<const char*, const std::optional<Json>*> members[] = {{"data", &data},
                                                                  {"_notice", &notice}};
  SuccessResponse head;
  head.action = action;
  auto text = WriteJSON(ToJson(head));
  if (!text) return text.error();
  // Reopens the finished object by dropping its closing brace. The head always holds "ok" and
  // "version", so each member below can start with a comma.
  text->resize(text->size() - 2);  // "\n}"
  out << *text;
  for (const auto& [key, value] : members) {
    if (!*value) continue;
    out << ",\n  \"" << key << "\": ";
    if (auto err = StreamJSON(out, **value, {}, 1); !err.ok()) return err;
  }
  out << "\n}\n";
  out.flush();
  if (!out) return Error::Plain("write output: stream rejected the write");
  return std::nullopt;
}
}  // namespace

Status SuccessWithNotice(Reply& reply, const std::string& action, std::optional<Json> data,
                         std::optional<Json> notice) {
  // Nothing is printed or kept when a member cannot be encoded.
  for (const auto* member : {&data, &notice}) {
    if (*member) {
      if (auto err = CheckEncodable(**member); !err.ok()) return err;
    }
  }
  // The checks above must come first: PrintSuccess writes the head before the data, so a later
  // encoding failure would leave half a document on the stream.
  if (!reply.Keeps()) return PrintSuccess(reply.Text(), action, data, notice);
  SuccessResponse r;
  r.action = action;
  r.data = std::move(data);
  r.notice = std::move(notice);
  return reply.Document(ToJson(r));
}

Status Success(Reply& reply, const std::string& action, std::optional<Json> data) {
  return SuccessWithNotice(reply, action, std::move(data), std::nullopt);
}

Status SuccessRecord(Reply& reply, const std::string& action, OrderedJson data) {
  SuccessResponse r;
  r.action = action;
  OrderedJson doc = ToJson(r);
  // Set directly because SuccessResponse holds Json rather than OrderedJson; the key is new, so it
  // lands after "version".
  doc["data"] = std::move(data);
  return reply.Document(std::move(doc));
}

ErrorDocument MakeErrorDocument(const Status& error, const std::string& context) {
  auto record = Normalize(error, context);
  if (record.ok()) return {};
  OrderedJson doc = OrderedJson::object();
  doc["ok"] = false;
  doc["version"] = kVersion;
  doc["error"] = ToJson(MakeErrorEnvelope(record.error()));
  // A document whose details cannot be encoded (a non-finite number) goes
  // without them rather than not at all.
  if (!CheckEncodable(doc).ok()) doc["error"].erase("details");
  // An authentication error made by Error::Auth ends with 3, while a plain failure has become an
  // internal error by now and ends with 5.
  return {record.error().ProcessExitCode(), std::move(doc)};
}

int PrintError(std::ostream& err, const Status& error, const std::string& context) {
  ErrorDocument made = MakeErrorDocument(error, context);
  // A failed write is dropped, since the exit code still reports the failure.
  if (made.document) (void)WriteDocument(err, *made.document);
  return made.exitCode;
}

}  // namespace vmer::core
