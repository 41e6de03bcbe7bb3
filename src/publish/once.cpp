#include "publish/once.hpp"

#include "api/publish.hpp"
#include "core/call.hpp"
#include "core/digest.hpp"
#include "core/utc.hpp"
#include "publish/follow.hpp"
#include "publish/journal.hpp"
#include "publish/task_state.hpp"

#include <ctime>

namespace vmer::publish {
namespace {

NewPublish Describe(const core::Json& body, const OnceRequest& req) {
  return NewPublish{req.publishType,    req.platform, BodyHash(body),
                    req.idempotencyKey, req.again,    req.retryUnknown};
}

JournalLocation OnceJournal(const OnceRequest& req) {
  return JournalLocationOf(req.journalPath, req.journalUrl);
}

core::Result<std::shared_ptr<JournalStore>> OpenOnceJournal(const OnceRequest& req) {
  return JournalStore::Open(OnceJournal(req));
}

// The outcome of a decision that sends nothing. readBackDone: the records
// were read for an Again decision and showed nothing, so it is sent;
// without that look it is refused.
std::optional<PublishOutcome> Refusal(const GuardDecision& d, bool readBackDone) {
  using Kind = PublishOutcome::Kind;
  PublishOutcome o;
  switch (d.kind) {
    case GuardDecision::Kind::Send: return std::nullopt;
    case GuardDecision::Kind::Again:
      if (readBackDone) return std::nullopt;
      [[fallthrough]];
    case GuardDecision::Kind::Duplicate:
      o.kind = Kind::kDuplicate;
      o.error = DuplicatePublishError(d.match);
      break;
    case GuardDecision::Kind::Replay:
      o.kind = Kind::kReplayed;
      o.data = ReplayedData(d.match);
      break;
    case GuardDecision::Kind::KeyReused:
      o.kind = Kind::kKeyReused;
      o.error = IdempotencyKeyReusedError(d.match);
      break;
  }
  o.taskSetId = d.match.taskSetId;
  o.entry = d.match;
  return o;
}

PublishOutcome::Kind OutcomeKindOf(api::Delivery delivery) {
  switch (delivery) {
    case api::Delivery::kSent: return PublishOutcome::Kind::kSent;
    case api::Delivery::kUnknown: return PublishOutcome::Kind::kUnknown;
    case api::Delivery::kNotSent:
    case api::Delivery::kRefused: return PublishOutcome::Kind::kRefused;
  }
  return PublishOutcome::Kind::kUnknown;
}

const char* JournalOutcomeOf(PublishOutcome::Kind kind) {
  switch (kind) {
    case PublishOutcome::Kind::kSent: return kOutcomeSent;
    case PublishOutcome::Kind::kRefused: return kOutcomeFailed;
    default: return kOutcomeUnknown;
  }
}

// A match whose outcome is not known is looked for in the service's records
// first (never under the journal's lock): found, it is settled as sent and
// refused as such; otherwise it is refused saying what the records showed,
// unless it was asked for again and they show nothing.
std::optional<PublishOutcome> ReadBackFirst(const OnceRequest& req, GuardDecision& d) {
  bool open = d.match.outcome == kOutcomePending || d.match.outcome == kOutcomeUnknown;
  bool refusing = d.kind == GuardDecision::Kind::Duplicate || d.kind == GuardDecision::Kind::Again;
  if (req.readBackClient == nullptr || !open || !refusing) return std::nullopt;
  ReadBack found = ReadBackEntry(*req.readBackClient, OnceJournal(req), d.match);
  if (d.kind == GuardDecision::Kind::Again && found.kind == ReadBack::Kind::NotFound) {
    return std::nullopt;
  }
  PublishOutcome o;
  o.kind = PublishOutcome::Kind::kDuplicate;
  o.error = DuplicatePublishError(d.match, found);
  o.readBack = std::move(found);
  o.taskSetId = d.match.taskSetId;
  o.entry = d.match;
  return o;
}

}  // namespace

core::Result<OnceCheck> CheckOnce(const core::Json& body, const OnceRequest& req) {
  NewPublish next = Describe(body, req);
  std::int64_t now = core::NowSeconds();
  auto store = OpenOnceJournal(req);
  if (!store.ok()) return std::move(store).error();
  auto seen = (*store)->Lookup(next.bodyHash, next.idempotencyKey, now);
  if (!seen.ok()) return std::move(seen).error();
  GuardDecision decision = Decide(*seen, next, now);
  if (auto refusal = ReadBackFirst(req, decision)) {
    return OnceCheck{std::move(refusal), std::nullopt};
  }
  if (auto refusal = Refusal(decision, req.readBackClient != nullptr)) {
    return OnceCheck{std::move(refusal), std::nullopt};
  }
  return OnceCheck{std::nullopt, JournalView{std::move(*store)}};
}

core::Result<GuardDecision> JournalDecision(const core::Json& body, const OnceRequest& req) {
  NewPublish next = Describe(body, req);
  std::int64_t now = core::NowSeconds();
  auto store = OpenOnceJournal(req);
  if (!store.ok()) return std::move(store).error();
  auto seen = (*store)->Lookup(next.bodyHash, next.idempotencyKey, now);
  if (!seen.ok()) return std::move(seen).error();
  return Decide(*seen, next, now);
}

core::Result<PublishOutcome> PublishOnce(const api::Client& client, const core::Json& body,
                                         const OnceRequest& req,
                                         std::optional<JournalView> checked) {
  NewPublish next = Describe(body, req);
  std::int64_t now = core::NowSeconds();
  std::shared_ptr<JournalStore> journal;
  if (checked && checked->store) {
    journal = std::move(checked->store);
  } else {
    auto opened = OpenOnceJournal(req);
    if (!opened.ok()) return std::move(opened).error();
    journal = std::move(*opened);
  }
  JournalEntry entry;
  {
    entry.epoch = now;
    entry.time = FormatUTC(now);
    entry.id = core::RandomHex(8);  // 16 hex digits
    entry.publishType = req.publishType;
    entry.platform = req.platform;
    entry.channel = req.channel;
    entry.clientId = req.clientId;
    entry.accountIds = req.accountIds;
    entry.accounts = RequestAccounts(body, req.accountIds);
    entry.bodyHash = next.bodyHash;
    entry.idempotencyKey = req.idempotencyKey;
    entry.label = PublishLabel(body);
    entry.outcome = kOutcomePending;
    // One transaction: a second run started at the same time finds the
    // entry and sends nothing.
    std::optional<PublishOutcome> refusal;
    auto recorded = journal->Reserve(
        entry,
        [&](const std::vector<JournalEntry>& seen) {
          refusal = Refusal(Decide(seen, next, now), req.readBackClient != nullptr);
          return !refusal.has_value();
        },
        now);
    if (!recorded.ok()) return std::move(recorded).error();
    if (refusal) return std::move(*refusal);
  }

  core::IrrevocableRequest leaving;  // a host's cancel no longer aborts it from here
  api::PublishAnswer answer = api::Publish(client, body);
  PublishOutcome outcome;
  outcome.kind = OutcomeKindOf(answer.delivery);
  if (answer.result.ok()) {
    outcome.data = std::move(*answer.result);
    outcome.taskSetId = core::GenericText(outcome.data["taskSetId"]);
  } else {
    outcome.error = std::move(answer.result).error();
    outcome.cause = answer.cause;
  }
  entry.outcome = JournalOutcomeOf(outcome.kind);
  entry.taskSetId = outcome.taskSetId;
  // When the outcome cannot be written the entry stays pending, which reads
  // as unknown: the safe reading of a publish whose answer was lost.
  (void)journal->RecordOutcome(entry).ok();
  outcome.entry = std::move(entry);
  return outcome;
}

}  // namespace vmer::publish
