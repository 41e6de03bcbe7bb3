#include "api/publish.hpp"

#include "api/endpoints.hpp"
#include "core/text.hpp"

namespace vmer::api {
namespace {

std::string TaskSetIDFromObject(const core::Json& object) {
  for (const char* key : {"taskSetId", "taskSetID", "task_set_id", "taskIdentityId", "id"}) {
    const auto* value = core::Member(object, key);
    if (value == nullptr) continue;
    std::string text = core::TrimSpace(core::GenericText(*value));
    if (!text.empty()) return text;
  }
  return "";
}

std::string TaskSetIDFromValue(const core::Json* value) {
  if (value == nullptr) return "";
  if (value->is_object()) return TaskSetIDFromObject(*value);
  if (value->is_string()) return core::TrimSpace(value->get_ref<const std::string&>());
  return "";
}

// The request left the program and its outcome is unknown: the task set
// may exist, so the agent looks at the listing before any retry.
core::Error OutcomeUnknown(core::Error err, const char* hint) {
  return std::move(err).WithRetryable(false).WithHint(hint).WithNextCommand(
      std::string(kTaskSetListCommand));
}

// True for a failure after which the service may have acted on the request:
// nothing or nothing readable came back, or a gateway in front of the
// service gave up on it (502 Bad Gateway, 504 Gateway Timeout), having
// passed it on. An answer the service itself gave (any other HTTP failure
// status or a business status) says what happened.
bool OutcomeIsUnknown(const core::Error& err, bool mayHaveBeenSent) {
  if (!mayHaveBeenSent || err.type != core::kRemoteError) return false;
  const core::Json* details = err.details ? &*err.details : nullptr;
  if (details == nullptr || !details->is_object()) return true;
  if (const auto* status = core::Member(*details, "httpStatus"); status && status->is_number()) {
    double code = status->get<double>();
    // A redirect is never followed by a write: what the server that sent
    // it did with the request is not known.
    return code == 502 || code == 504 || (code >= 300 && code <= 399);
  }
  return !details->contains("statusCode");
}

}  // namespace

std::string ExtractTaskSetID(const core::Json& answer) {
  std::string id = TaskSetIDFromValue(core::Member(answer, "data"));
  if (id.empty() && answer.is_object()) id = TaskSetIDFromObject(answer);
  return id;
}

bool PublishOutcomeUnknown(const core::Error& err) {
  return !err.retryable && err.nextCommand == kTaskSetListCommand;
}

core::Result<core::Json> Publish(const Client& client, const core::Json& body) {
  Answer sent = CreateTaskSet(client, body);
  if (!sent.document.ok()) {
    core::Error err = std::move(sent.document).error();
    if (OutcomeIsUnknown(err, sent.mayHaveBeenSent)) {
      return OutcomeUnknown(
          std::move(err),
          "发布请求可能已发出但未收到可用的响应，任务集可能已经创建；请先用 vmer query "
          "records list --limit 10 确认任务集是否真正创建，再决定是否重试。");
    }
    return err;
  }
  const core::Json r = std::move(*sent.document).value_or(core::Json());
  std::string id = ExtractTaskSetID(r);
  if (id.empty() && !sent.readFailure.empty()) {
    return OutcomeUnknown(
        core::Error::Remote("the answer to the publish request could not be read",
                            core::Json{{"error", sent.readFailure}}),
        "发布请求已发出但响应未能完整读取，任务集可能已经创建；请先用 vmer query records list "
        "--limit 10 确认任务集是否真正创建，再决定是否重试。");
  }
  if (id.empty()) {
    return OutcomeUnknown(
        core::Error::Remote(
            "publish succeeded over HTTP but the response did not contain a taskSetId",
            core::Json{{"response", r}}),
        "发布请求已发出但未拿到 taskSetId，请用 vmer query records list --limit 10 确认任务集是否真正创建，再决定是否重试。");
  }
  core::Json result = {{"taskSetId", id}};
  // Where the outcome of each account's task is read, the evidence of
  // what the publish did.
  result["nextCommand"] = core::next::FillCommand(core::next::kTaskDetails, {{"task_set_id", id}});
  if (const auto* data = core::Member(r, "data")) {
    result["response"] = *data;
  } else if (r.is_object() && !r.empty()) {
    result["response"] = r;
  }
  return result;
}

}  // namespace vmer::api
