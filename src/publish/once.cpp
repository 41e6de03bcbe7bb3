#include "publish/once.hpp"

#include "api/publish.hpp"
#include "publish/follow.hpp"
#include "publish/journal.hpp"
#include "publish/task_state.hpp"

#include <ctime>
#include <random>

namespace vmer::publish {
namespace {

std::int64_t Now() { return static_cast<std::int64_t>(std::time(nullptr)); }

std::string NewEntryId() {
  std::random_device device;
  std::uint64_t bits = (static_cast<std::uint64_t>(device()) << 32) ^ device();
  static const char* kHex = "0123456789abcdef";
  std::string id(16, '0');
  for (int i = 15; i >= 0; --i, bits >>= 4) id[static_cast<std::size_t>(i)] = kHex[bits & 15];
  return id;
}

NewPublish Describe(const core::Json& body, const OnceRequest& req) {
  return NewPublish{req.publishType,    req.platform, BodyHash(body),
                    req.idempotencyKey, req.again,    req.retryUnknown};
}

std::vector<std::string> Needles(const NewPublish& next) {
  std::vector<std::string> needles = {HashNeedle(next.bodyHash)};
  if (!next.idempotencyKey.empty()) needles.push_back(KeyNeedle(next.idempotencyKey));
  return needles;
}

// readBackDone: the records were read for an Again decision and showed
// nothing, so it is sent; without that look it is refused.
std::optional<core::Result<core::Json>> Refusal(const GuardDecision& d, bool readBackDone) {
  switch (d.kind) {
    case GuardDecision::Kind::Send: return std::nullopt;
    case GuardDecision::Kind::Again:
      if (readBackDone) return std::nullopt;
      return core::Result<core::Json>(DuplicatePublishError(d.match));
    case GuardDecision::Kind::Replay: return core::Result<core::Json>(ReplayedData(d.match));
    case GuardDecision::Kind::Duplicate:
      return core::Result<core::Json>(DuplicatePublishError(d.match));
    case GuardDecision::Kind::KeyReused:
      return core::Result<core::Json>(IdempotencyKeyReusedError(d.match));
  }
  return std::nullopt;
}

// A match whose outcome is not known is looked for in the service's records
// first (never under the journal's lock): found, it is settled as sent and
// refused as such; otherwise it is refused saying what the records showed,
// unless it was asked for again and they show nothing.
std::optional<core::Result<core::Json>> ReadBackFirst(const OnceRequest& req, GuardDecision& d) {
  bool open = d.match.outcome == kOutcomePending || d.match.outcome == kOutcomeUnknown;
  bool refusing = d.kind == GuardDecision::Kind::Duplicate || d.kind == GuardDecision::Kind::Again;
  if (req.readBackClient == nullptr || !open || !refusing) return std::nullopt;
  ReadBack found = ReadBackEntry(*req.readBackClient, req.journalPath, d.match);
  if (d.kind == GuardDecision::Kind::Again && found.kind == ReadBack::Kind::NotFound) {
    return std::nullopt;
  }
  return core::Result<core::Json>(DuplicatePublishError(d.match, found));
}

}  // namespace

OnceCheck CheckOnce(const core::Json& body, const OnceRequest& req) {
  NewPublish next = Describe(body, req);
  std::int64_t now = Now();
  auto view = JournalView::Read(req.journalPath, now, Needles(next));
  if (!view.ok()) return {core::Result<core::Json>(std::move(view).error()), std::nullopt};
  GuardDecision decision = Decide(view->Entries(), next, now);
  if (auto answer = ReadBackFirst(req, decision)) return {std::move(answer), std::nullopt};
  auto answer = Refusal(decision, req.readBackClient != nullptr);
  if (answer) return {std::move(answer), std::nullopt};
  return {std::nullopt, std::move(*view)};
}

core::Result<GuardDecision> JournalDecision(const core::Json& body, const OnceRequest& req) {
  NewPublish next = Describe(body, req);
  std::int64_t now = Now();
  auto view = JournalView::Read(req.journalPath, now, Needles(next));
  if (!view.ok()) return std::move(view).error();
  return Decide(view->Entries(), next, now);
}

core::Result<core::Json> PublishOnce(const api::Client& client, const core::Json& body,
                                     const OnceRequest& req, std::optional<JournalView> checked) {
  NewPublish next = Describe(body, req);
  std::int64_t now = Now();
  JournalEntry entry;
  {
    // Held until the entry is on disk: a second run started at the same
    // time reads it and sends nothing.
    auto journal = Journal::Open(req.journalPath, now, Needles(next), std::move(checked));
    if (!journal.ok()) return std::move(journal).error();
    if (auto answer =
            Refusal(Decide(journal->Entries(), next, now), req.readBackClient != nullptr)) {
      return std::move(*answer);
    }
    entry.epoch = now;
    entry.time = FormatUTC(now);
    entry.id = NewEntryId();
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
    if (auto err = journal->Append(EntryLine(entry)); !err.ok()) return err.error();
  }

  auto published = api::Publish(client, body);
  if (published.ok()) {
    entry.outcome = kOutcomeSent;
    entry.taskSetId = core::GenericText((*published)["taskSetId"]);
  } else {
    entry.outcome =
        api::PublishOutcomeUnknown(published.error()) ? kOutcomeUnknown : kOutcomeFailed;
  }
  // When the outcome cannot be written the entry stays pending, which reads
  // as unknown: the safe reading of a publish whose answer was lost.
  (void)RecordOutcome(req.journalPath, entry, Now()).ok();
  return published;
}

}  // namespace vmer::publish
