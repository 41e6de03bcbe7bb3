// The task-set request that publishes a payload, and the task set
// identifier read from its answer.
#pragma once

#include "api/client.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

#include <string>

namespace vmer::api {

// The task set identifier of an answer: from its "data" (an object's
// identifier keys, or a string), else from the answer's own keys; empty
// when there is none.
std::string ExtractTaskSetID(const core::Json& answer);

// How far a task-set request got when it did not create a known task set.
enum class Delivery {
  kSent,     // the service created a task set and named it
  kNotSent,  // the request never left the program
  kRefused,  // the service (not a gateway in front of it) answered that it did not act
  kUnknown,  // it may have reached the service; whether a task set exists is not known
};

// What came back of a request whose outcome is unknown.
enum class UnknownCause {
  kNone,         // the outcome is known
  kNoAnswer,     // no answer, none usable, a redirect, or a gateway that gave up
  kCutAnswer,    // an answer that broke off before its end
  kNoTaskSetId,  // a successful answer that names no task set
};

// The answer of one task-set request: {"taskSetId", "nextCommand", and
// "response" when the answer has one} when it was sent, else the error and
// how far the request got.
struct PublishAnswer {
  Delivery delivery = Delivery::kNotSent;
  UnknownCause cause = UnknownCause::kNone;  // set when delivery is kUnknown
  core::Result<core::Json> result = core::Json();
};

// Sends the body as one task-set request. The request goes out at most once,
// on a fresh connection. When it may have reached the service but its
// outcome is unknown (no answer, an unreadable or oversized answer, a
// redirect, a gateway that gave up, or an answer without an identifier)
// the error keeps its message, type, code and details, and the cause says
// what came back. Such a publish is never sent again, on any channel: a
// second request could publish the content twice.
PublishAnswer Publish(const Client& client, const core::Json& body);

}  // namespace vmer::api
