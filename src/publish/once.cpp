#include "publish/once.hpp"

#include "api/publish.hpp"
#include "publish/journal.hpp"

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
  return NewPublish{req.publishType, req.platform, BodyHash(body), req.idempotencyKey, req.again};
}

core::Result<std::shared_ptr<JournalStore>> OpenOnceJournal(const OnceRequest& req) {
  return JournalStore::Open(JournalLocationOf(req.journalPath, req.journalUrl));
}

std::optional<core::Result<core::Json>> Refusal(const GuardDecision& d) {
  switch (d.kind) {
    case GuardDecision::Kind::Send: return std::nullopt;
    case GuardDecision::Kind::Replay: return core::Result<core::Json>(ReplayedData(d.match));
    case GuardDecision::Kind::Duplicate:
      return core::Result<core::Json>(DuplicatePublishError(d.match));
    case GuardDecision::Kind::KeyReused:
      return core::Result<core::Json>(IdempotencyKeyReusedError(d.match));
  }
  return std::nullopt;
}

}  // namespace

OnceCheck CheckOnce(const core::Json& body, const OnceRequest& req) {
  NewPublish next = Describe(body, req);
  std::int64_t now = Now();
  auto store = OpenOnceJournal(req);
  if (!store.ok()) return {core::Result<core::Json>(std::move(store).error()), std::nullopt};
  auto seen = (*store)->Lookup(next.bodyHash, next.idempotencyKey, now);
  if (!seen.ok()) return {core::Result<core::Json>(std::move(seen).error()), std::nullopt};
  auto answer = Refusal(Decide(*seen, next, now));
  if (answer) return {std::move(answer), std::nullopt};
  return {std::nullopt, JournalView{std::move(*store)}};
}

core::Result<core::Json> PublishOnce(const api::Client& client, const core::Json& body,
                                     const OnceRequest& req, std::optional<JournalView> checked) {
  NewPublish next = Describe(body, req);
  std::int64_t now = Now();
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
    entry.id = NewEntryId();
    entry.publishType = req.publishType;
    entry.platform = req.platform;
    entry.channel = req.channel;
    entry.clientId = req.clientId;
    entry.accountIds = req.accountIds;
    entry.bodyHash = next.bodyHash;
    entry.idempotencyKey = req.idempotencyKey;
    entry.label = PublishLabel(body);
    entry.outcome = kOutcomePending;
    for (const auto& id : req.accountIds) entry.accounts.push_back({id, false, "", ""});
    // One transaction: a second run started at the same time finds the
    // entry and sends nothing.
    std::optional<core::Result<core::Json>> refusal;
    auto recorded = journal->Reserve(
        entry,
        [&](const std::vector<JournalEntry>& seen) {
          refusal = Refusal(Decide(seen, next, now));
          return !refusal.has_value();
        },
        now);
    if (!recorded.ok()) return std::move(recorded).error();
    if (refusal) return std::move(*refusal);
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
  (void)journal->RecordOutcome(entry).ok();
  return published;
}

}  // namespace vmer::publish
