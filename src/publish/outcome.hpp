// What became of one real publish, from the journal's decision and the
// answer to its task-set request: the one value the commands build their
// answers, hints and next commands from.
#pragma once

#include "api/publish.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "publish/journal.hpp"
#include "publish/task_state.hpp"

#include <optional>
#include <string>

namespace vmer::publish {

struct PublishOutcome {
  enum class Kind {
    kSent,       // the request created the task set it names
    kReplayed,   // the idempotency key's publish was sent before: answered as it was then
    kDuplicate,  // the same publish was sent, or may have been: nothing sent now
    kKeyReused,  // the idempotency key belongs to another publish: nothing sent
    kRefused,    // nothing was created: the request did not leave, or the service refused it
    kUnknown,    // the request may have created a task set: it is never sent again
  };
  Kind kind = Kind::kRefused;
  std::string taskSetId;  // empty: none is known
  // The journal's entry: the one written for this publish (sent, refused,
  // unknown), or the earlier one in its way (replayed, duplicate, key reused).
  JournalEntry entry;
  // The answer's data for sent and replayed; null otherwise.
  core::Json data;
  // Why it was not sent or did not succeed, as the service, the transport or
  // the journal told it; set for every kind but sent and replayed.
  std::optional<core::Error> error;
  // What came back of the request, for unknown.
  api::UnknownCause cause = api::UnknownCause::kNone;
  // What the service's records showed of an entry whose outcome was not
  // known, for a duplicate looked up there.
  std::optional<ReadBack> readBack;

  // True when the content is out, by this request or an earlier one.
  bool Delivered() const { return kind == Kind::kSent || kind == Kind::kReplayed; }
};

}  // namespace vmer::publish
