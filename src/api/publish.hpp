// The task-set request that publishes a payload, and the task set
// identifier read from its answer.
#pragma once

#include "api/client.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/next_command.hpp"

#include <string>

namespace vmer::api {

// The command that lists task sets, where the agent checks whether a
// publish request whose outcome is unknown created one.
inline constexpr std::string_view kTaskSetListCommand = core::next::kTaskSets;

// The task set identifier of an answer: from its "data" (an object's
// identifier keys, or a string), else from the answer's own keys; empty
// when there is none.
std::string ExtractTaskSetID(const core::Json& answer);

// Sends the body as one task-set request and returns {"taskSetId", and
// "response" when the answer has one}. The request goes out at most once,
// on a fresh connection. When it may have reached the service but its
// outcome is unknown (no answer, an unreadable or oversized answer, or an
// answer without an identifier) the error keeps its message, type and code,
// is not retryable and sends the agent to the task-set listing first.
core::Result<core::Json> Publish(const Client& client, const core::Json& body);

// True for an error of Publish whose request may have created a task set.
// Such a publish is never sent again, on any channel: a second request
// could publish the content twice.
bool PublishOutcomeUnknown(const core::Error& err);

}  // namespace vmer::api
