/*
 * Compares a publish about to be sent with recent journal entries and decides whether it may go
 * out. Decide looks for the same idempotency key first and for the same content second, and copies
 * the entry in the way into its answer. The content check rests on BodyHash, so stored and new
 * hashes must be made the same way. Entries and current time are passed in; nothing here reads the
 * journal or a clock.
 */
#include "publish/guard.hpp"

#include "core/digest.hpp"
#include "core/text.hpp"
#include "platform/platform.hpp"

namespace vmer::publish {
namespace {

// The hash covers the body alone, so type and platform are compared beside it.
bool SameBody(const JournalEntry& e, const NewPublish& next) {
  return e.bodyHash == next.bodyHash && e.publishType == next.publishType &&
         e.platform == next.platform;
}

// Both times are in seconds. An entry exactly 86400 s old is out of the window; one dated after
// now is still in it.
bool Recent(const JournalEntry& e, std::int64_t now) { return now - e.epoch < kGuardWindowSeconds; }

// The newest recent entry that passes match and did not fail.
template <class Match>
const JournalEntry* Newest(const std::vector<JournalEntry>& entries, std::int64_t now,
                           Match match) {
  const JournalEntry* best = nullptr;
  for (const auto& e : entries) {
    // A failed publish blocks neither its content nor its key from being sent again.
    if (e.outcome == kOutcomeFailed || !Recent(e, now) || !match(e)) continue;
    // On equal times the later entry in the list wins. The pointer leads into entries and is valid
    // only as long as they are.
    if (best == nullptr || e.epoch >= best->epoch) best = &e;
  }
  return best;
}

core::OrderedJson MatchDetails(const JournalEntry& m, bool withOutcome) {
  core::OrderedJson d = core::OrderedJson::object();
  if (withOutcome) d["outcome"] = m.outcome;
  d["sentAt"] = m.time;
  if (!m.taskSetId.empty()) d["taskSetId"] = m.taskSetId;
  return d;
}

// A missing member gives an empty text, which PublishLabel takes as a sign to try the next place.
std::string TrimmedMember(const core::Json* v) {
  return v == nullptr ? std::string() : core::TrimSpace(core::GenericText(*v));
}

}  // namespace

GuardDecision Decide(const std::vector<JournalEntry>& entries, const NewPublish& next,
                     std::int64_t now) {
  if (!next.idempotencyKey.empty()) {
    const JournalEntry* keyed = Newest(entries, now, [&](const JournalEntry& e) {
      return e.idempotencyKey == next.idempotencyKey;
    });
    if (keyed != nullptr) {
      // Comes before the flags, so a key used for other content is refused even with again.
      if (!SameBody(*keyed, next)) return {GuardDecision::Kind::KeyReused, *keyed};
      if (keyed->outcome == kOutcomeSent) return {GuardDecision::Kind::Replay, *keyed};
      // The match is neither sent nor failed here. Even with again the answer is Again and not
      // Send, so the caller can check the records first.
      if (next.again || next.retryUnknown) return {GuardDecision::Kind::Again, *keyed};
      return {GuardDecision::Kind::Duplicate, *keyed};
    }
  }
  // Skips only the content check; a key that matched was settled above.
  if (next.again) return {};
  const JournalEntry* same =
      Newest(entries, now, [&](const JournalEntry& e) { return SameBody(e, next); });
  if (same == nullptr) return {};
  bool open = same->outcome == kOutcomePending || same->outcome == kOutcomeUnknown;
  // retryUnknown does not get past an entry known as sent: that one remains a duplicate.
  if (next.retryUnknown && open) return {GuardDecision::Kind::Again, *same};
  return {GuardDecision::Kind::Duplicate, *same};
}

core::Error DuplicatePublishError(const JournalEntry& m) {
  return core::Error::Usage(m.outcome == kOutcomeSent ? "publish already sent"
                                                      : "publish may already have been sent")
      .WithRecordDetails(MatchDetails(m, true));
}

core::Error DuplicatePublishError(const JournalEntry& m, const ReadBack& readBack) {
  core::Error err = DuplicatePublishError(m);
  // The overload above has filled recordDetails, so it can be dereferenced.
  auto& details = *err.recordDetails;
  details["readBack"] = ReadBackName(readBack.kind);
  if (readBack.kind == ReadBack::Kind::Ambiguous) details["candidates"] = readBack.candidates;
  return err;
}

core::Error IdempotencyKeyReusedError(const JournalEntry& m) {
  return core::Error::Usage("idempotency key was already used for a different publish")
      .WithRecordDetails(MatchDetails(m, false));
}

core::Json ReplayedData(const JournalEntry& m) {
  return core::Json{{"taskSetId", m.taskSetId}, {"replayed", true}};
}

// Only the two top-level fields are left out, and on a copy: bodies that differ just in
// publishChannel "cloud" or "local" get the same hash.
std::string BodyHash(const core::Json& body) {
  std::string text;
  if (body.is_object()) {
    core::Json content = body;
    content.erase("publishChannel");
    content.erase("clientId");
    auto written = core::WriteJSON(content, {0, true});
    if (written.ok()) text = std::move(*written);
  } else {
    text = body.dump();
  }
  return core::Sha256Hex(text);
}

// Tries the publish title, the first article's title, the account forms and last the body's desc;
// the first text that is not blank wins.
std::string PublishLabel(const core::Json& body) {
  const core::Json* args = core::Member(body, "publishArgs");
  std::string label;
  if (args != nullptr) {
    label = TrimmedMember(core::Member(*args, "title"));
    if (const core::Json* forms = core::Member(*args, "platformForms"); label.empty() && forms) {
      // The forms may be keyed by either spelling of the platform, so both are tried.
      for (std::string_view name : {platform::kWeixinAccountName, platform::kWeixinAccountKey}) {
        const core::Json* articles = core::Member(*forms, name)
                                         ? core::Member(*core::Member(*forms, name), "articles")
                                         : nullptr;
        if (articles && articles->is_array() && !articles->empty()) {
          label = TrimmedMember(core::Member(articles->front(), "title"));
          if (!label.empty()) break;
        }
      }
    }
    const core::Json* accounts = core::Member(*args, "accountForms");
    if (label.empty() && accounts && accounts->is_array()) {
      for (const auto& form : *accounts) {
        const core::Json* content = core::Member(form, "contentPublishForm");
        // Within a form the title of contentPublishForm goes before the form's own.
        label = TrimmedMember(content ? core::Member(*content, "title") : nullptr);
        if (label.empty()) label = TrimmedMember(core::Member(form, "title"));
        if (!label.empty()) break;
      }
    }
  }
  if (label.empty()) label = TrimmedMember(core::Member(body, "desc"));
  // Spaces are collapsed before the cut, so runs of them do not use up the 80 characters.
  return core::FirstRunes(core::CollapseSpace(label), 80);
}

bool IsIdempotencyKey(std::string_view key) {
  bool printable = !key.empty() && key.size() <= 255;
  // Space (0x20) is allowed. Bytes of multi-byte UTF-8 characters fall outside the range whether
  // char is signed or not.
  for (char c : key) printable = printable && c >= 0x20 && c <= 0x7e;
  return printable;
}

// The error carries the key's length in bytes, not the key itself.
core::Status CheckIdempotencyKey(const std::string& key) {
  if (IsIdempotencyKey(key)) return std::nullopt;
  return core::Error::Usage("idempotency key must be 1 to 255 printable ASCII characters",
                            core::Json{{"length", key.size()}})
      .WithCategory("invalid_input")
      .WithHint(
          "--idempotency-key 只能是 1 到 255 个可打印 ASCII 字符；同一次发布的每次重试使用同一个 key。");
}

}  // namespace vmer::publish
