// What validate checks for one payload, for the commands that check a
// payload the way validate does before they send anything (distribute).
#pragma once

#include "api/runtime.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

#include <string>

namespace vmer::cmd {

struct PayloadCheck {
  std::string platform;     // as typed
  std::string publishType;  // as typed
  core::Json payload;       // the payload as read; checked on a copy of its own
  std::string channel;      // --publish-channel
  std::string clientID;     // --client-id
};

// Channel, resource metadata, normalisation, schema, preflight and, for a
// cloud publish with an API key, the target accounts and proxies: success,
// or the error record validate prints for the payload.
core::Status CheckPayload(const api::Runtime& runtime, PayloadCheck check);

}  // namespace vmer::cmd
