// Publishing exactly once: the task-set request of a real publish goes out
// only when the journal holds no recent publish of the same body (or of
// the same idempotency key), and only after its entry is on disk.
#pragma once

#include "api/client.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "publish/guard.hpp"

#include <optional>
#include <string>
#include <vector>

namespace vmer::publish {

struct OnceRequest {
  std::string journalPath;
  std::string publishType;
  std::string platform;
  std::string channel;
  std::string clientId;
  std::vector<std::string> accountIds;
  std::string idempotencyKey;  // empty: none
  bool again = false;
};

// What a publish of body would meet in the journal, read without its lock:
// the answer when it must not be sent (the duplicate or reused-key error,
// or the replayed data), nothing when it may go on. A journal that cannot
// be read is an error.
std::optional<core::Result<core::Json>> CheckOnce(const core::Json& body, const OnceRequest& req);

// Sends body as one task-set request unless the journal, read again under
// its lock, answers for it; records the entry before the request leaves
// and its outcome after the answer.
core::Result<core::Json> PublishOnce(const api::Client& client, const core::Json& body,
                                     const OnceRequest& req);

}  // namespace vmer::publish
