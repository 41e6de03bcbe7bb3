// Drafts: a publish payload stored on the service as a draft task set for
// the user to finish later. The payload is sent as the file holds it, apart
// from the two members that make it a draft.
#pragma once

#include "api/client.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

namespace vmer::api {

// A shallow copy of the payload object without "action" and with "isDraft"
// set to true; every other member is kept unchanged.
core::Json DraftBody(const core::Json& payload);

// Builds the draft body and saves it; the result is the whole answer
// object of the service.
core::Result<core::Json> SaveDraftPayload(const Client& c, const core::Json& payload);

}  // namespace vmer::api
