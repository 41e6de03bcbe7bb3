/*
 * Turns a publish payload into a draft body and passes it to SaveDraft, which sends it with PUT.
 */
#include "api/draft.hpp"

#include "api/endpoints.hpp"

namespace vmer::api {

core::Json DraftBody(const core::Json& payload) {
  // A payload that is not an object is replaced by an empty one, giving {"isDraft": true}.
  core::Json body = payload.is_object() ? payload : core::Json::object();
  body.erase("action");
  body["isDraft"] = true;
  return body;
}

core::Result<core::Json> SaveDraftPayload(const Client& c, const core::Json& payload) {
  return SaveDraft(c, DraftBody(payload));
}

}  // namespace vmer::api
