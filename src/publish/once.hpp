// Publishing exactly once: the task-set request of a real publish goes out
// only when the journal holds no recent publish of the same body (or of
// the same idempotency key), and only after its entry is on disk (or
// committed to the team's database).
#pragma once

#include "api/client.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "publish/guard.hpp"
#include "publish/journal.hpp"
#include "publish/journal_store.hpp"
#include "publish/outcome.hpp"

#include <optional>
#include <string>
#include <vector>

namespace vmer::publish {

struct OnceRequest {
  std::string journalPath;  // the line journal beside the configuration
  std::string publishType;
  std::string platform;
  std::string channel;
  std::string clientId;
  std::vector<std::string> accountIds;
  std::string idempotencyKey;  // empty: none
  bool again = false;
  bool retryUnknown = false;  // see NewPublish
  // Where a publish whose outcome is not known is looked for in the
  // records before it is refused (or, asked for again, sent); none: it is
  // refused without a look.
  const api::Client* readBackClient = nullptr;
  std::string journalUrl{};  // the configured journal database; empty: the local file
};

// What a publish of body meets in the journal, looked up outside the
// transaction that records it.
struct OnceCheck {
  // Set when it must not be sent: the replayed, duplicate or reused-key
  // outcome.
  std::optional<PublishOutcome> refusal;
  // The journal opened, for PublishOnce to go on with.
  std::optional<JournalView> view;
};
// Fails only for a journal that cannot be used.
core::Result<OnceCheck> CheckOnce(const core::Json& body, const OnceRequest& req);

// What a real publish of body would meet in the journal now, without
// looking at the service's records (a dry run).
core::Result<GuardDecision> JournalDecision(const core::Json& body, const OnceRequest& req);

// Sends body as one task-set request unless the journal, looked up again in
// the transaction that records the entry, answers for it; records the entry
// before the request leaves and its outcome after the answer. Fails, having
// sent nothing, when the journal cannot be used.
core::Result<PublishOutcome> PublishOnce(const api::Client& client, const core::Json& body,
                                         const OnceRequest& req,
                                         std::optional<JournalView> checked = std::nullopt);

}  // namespace vmer::publish
