// The duplicate guard: whether a new publish may be sent, decided from the
// journal's entries alone, and the answers of a publish that is not sent.
#pragma once

#include "core/error.hpp"
#include "core/json.hpp"
#include "publish/journal.hpp"
#include "publish/task_state.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vmer::publish {

// Entries younger than this are compared with a new publish.
inline constexpr std::int64_t kGuardWindowSeconds = 24 * 3600;

// The publish about to be sent.
struct NewPublish {
  std::string publishType;
  std::string platform;
  std::string bodyHash;
  std::string idempotencyKey;  // empty: none
  bool again = false;          // publish even when the same body was sent
  // Send again a publish whose outcome is not known once the records show
  // nothing of it; never one known sent (a plan run with --again).
  bool retryUnknown = false;
};

struct GuardDecision {
  enum class Kind {
    Send,       // nothing in the way
    Duplicate,  // the same publish was sent, or may have been
    Replay,     // the key's publish was sent: answer as it was answered
    KeyReused,  // the key belongs to a different publish
    // The key's publish may have been sent and the person asked for it
    // again: sent once the records show no task set of it.
    Again,
  };
  Kind kind = Kind::Send;
  JournalEntry match;  // the entry in the way, for every kind but Send
};

// Compares the new publish with the entries (any order) as of now.
GuardDecision Decide(const std::vector<JournalEntry>& entries, const NewPublish& next,
                     std::int64_t now);

// The errors of a decision that sends nothing, with the entry in the way
// in their details (the commands say what to do next), and, for a replay,
// the first publish's data.
core::Error DuplicatePublishError(const JournalEntry& match);
// The same after the records were read for a match whose outcome was not
// known: details.readBack says what they showed (and, when several task
// sets could be it, details.candidates).
core::Error DuplicatePublishError(const JournalEntry& match, const ReadBack& readBack);
core::Error IdempotencyKeyReusedError(const JournalEntry& match);
core::Json ReplayedData(const JournalEntry& match);

// SHA-256 (lower-case hex) of the body as it is sent, without its channel
// and client fields: the same content to the same accounts through either
// channel is the same publish.
std::string BodyHash(const core::Json& body);

// A short label for the journal: the first title (or the article's), at
// most 80 characters.
std::string PublishLabel(const core::Json& body);

// A usage error unless key is 1 to 255 printable ASCII characters.
// Whether key is a usable idempotency key: 1 to 255 printable ASCII
// characters.
bool IsIdempotencyKey(std::string_view key);
core::Status CheckIdempotencyKey(const std::string& key);

}  // namespace vmer::publish
