#include "api/publish.hpp"

#include "api/endpoints.hpp"
#include "core/next_command.hpp"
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

// How far a failed request got. The service may have acted on it when
// nothing or nothing readable came back, or when a gateway in front of the
// service gave up on it (502 Bad Gateway, 504 Gateway Timeout), having
// passed it on. A redirect is never followed by a write: what the server
// that sent it did with the request is not known. Any other failure status
// or a business status is the service's own answer of what happened.
Delivery FailedDelivery(const Answer& answer, const core::Error& err) {
  if (!answer.mayHaveBeenSent) return Delivery::kNotSent;
  if (err.type != core::kRemoteError || answer.businessCode) return Delivery::kRefused;
  if (!answer.failedOnStatus) return Delivery::kUnknown;
  const long status = answer.httpStatus;
  return status == 502 || status == 504 || (status >= 300 && status <= 399) ? Delivery::kUnknown
                                                                            : Delivery::kRefused;
}

}  // namespace

std::string ExtractTaskSetID(const core::Json& answer) {
  std::string id = TaskSetIDFromValue(core::Member(answer, "data"));
  if (id.empty() && answer.is_object()) id = TaskSetIDFromObject(answer);
  return id;
}

PublishAnswer Publish(const Client& client, const core::Json& body) {
  Answer sent = CreateTaskSet(client, body);
  if (!sent.document.ok()) {
    core::Error err = std::move(sent.document).error();
    Delivery delivery = FailedDelivery(sent, err);
    UnknownCause cause =
        delivery == Delivery::kUnknown ? UnknownCause::kNoAnswer : UnknownCause::kNone;
    return {delivery, cause, std::move(err)};
  }
  const core::Json r = std::move(*sent.document).value_or(core::Json());
  std::string id = ExtractTaskSetID(r);
  if (id.empty() && !sent.readFailure.empty()) {
    return {Delivery::kUnknown, UnknownCause::kCutAnswer,
            core::Error::Remote("the answer to the publish request could not be read",
                                core::Json{{"error", sent.readFailure}})};
  }
  if (id.empty()) {
    return {Delivery::kUnknown, UnknownCause::kNoTaskSetId,
            core::Error::Remote(
                "publish succeeded over HTTP but the response did not contain a taskSetId",
                core::Json{{"response", r}})};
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
  return {Delivery::kSent, UnknownCause::kNone, std::move(result)};
}

}  // namespace vmer::api
