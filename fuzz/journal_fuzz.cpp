// Fuzzes the publish journal reader: whatever the file holds, a read either
// fails with an error or keeps entries that are whole, inside the bounds,
// and written back the same; a read that decodes only the lines of a needle
// never accepts what a full read refuses and keeps only entries a full read
// keeps; and the text handed over in pieces, split anywhere, reads as the
// whole text does.
#include "check.hpp"
#include "publish/journal.hpp"
#include "publish/journal_engine.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace {

constexpr std::int64_t kNow = 1'800'000'000;

using vmer::fuzz::Check;

bool KnownOutcome(const std::string& o) {
  return o == "pending" || o == "sent" || o == "unknown" || o == "failed";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vmer::publish;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto full = ScanJournal(text, kNow);
  // The first body hash of the input, as the guard would look for it.
  constexpr std::string_view kHashKey = "\"bodyHash\":\"";
  std::size_t at = text.find(kHashKey);
  std::string hash =
      at == std::string_view::npos ? "" : std::string(text.substr(at + kHashKey.size(), 64));
  // Hashes are hex digits; anything else is looked for as its digits only.
  std::erase_if(hash, [](char c) { return !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')); });
  std::string needle = HashNeedle(hash);
  auto some = ScanJournal(text, kNow, {needle});
  {
    // Cut where the input's first two bytes say, as a read through a small
    // buffer would.
    std::size_t first = size == 0 ? 0 : data[0] % (size + 1);
    std::size_t second = size < 2 ? first : std::max(first, std::size_t(data[1]) * size / 255);
    JournalScanner scanner(kNow, {needle});
    auto err = scanner.Feed(text.substr(0, first));
    if (err.ok()) err = scanner.Feed(text.substr(first, second - first));
    if (err.ok()) err = scanner.Feed(text.substr(second));
    auto pieces = err.ok() ? scanner.Finish() : vmer::core::Result<JournalScan>(err.error());
    Check(pieces.ok() == some.ok(), "pieces refuse what the whole text refuses");
    if (!pieces.ok()) {
      Check(pieces.error().message == some.error().message, "pieces fail at the same line");
    } else {
      Check(pieces->completeBytes == some->completeBytes, "pieces keep the same bytes");
      Check(pieces->overdue == some->overdue && pieces->entryLines == some->entryLines,
            "pieces count the same lines");
      Check(pieces->entries.size() == some->entries.size(), "pieces keep the same entries");
      for (std::size_t i = 0; i < pieces->entries.size(); ++i) {
        Check(pieces->entries[i].id == some->entries[i].id &&
                  pieces->entries[i].outcome == some->entries[i].outcome &&
                  pieces->entries[i].taskSetId == some->entries[i].taskSetId,
              "pieces read each entry the same");
      }
    }
  }
  if (!some.ok()) Check(!full.ok(), "a needle read refuses only what a full read refuses");
  if (!full.ok()) return 0;
  Check(some.ok(), "a full read that succeeds implies a needle read that succeeds");
  Check(full->completeBytes <= size, "complete bytes within the text");
  Check(full->completeBytes == 0 || text[full->completeBytes - 1] == '\n',
        "complete bytes end with a line break");
  Check(full->entries.size() <= kJournalMaxEntries, "at most the newest entries");
  std::set<std::string> ids;
  for (const auto& e : full->entries) {
    Check(KnownOutcome(e.outcome), "known outcome");
    Check(kNow - e.epoch <= kJournalMaxAgeSeconds, "entries inside the age bound");
    Check(ParseUTC(e.time) == e.epoch, "time and epoch agree");
    ids.insert(e.id);
    // An entry written back reads the same.
    auto again = ScanJournal(EntryLine(e), kNow);
    Check(again.ok() && again->entries.size() == 1, "an entry line reads back");
    const JournalEntry& r = again->entries.front();
    Check(r.id == e.id && r.bodyHash == e.bodyHash && r.outcome == e.outcome &&
              r.taskSetId == e.taskSetId && r.label == e.label && r.accountIds == e.accountIds &&
              r.idempotencyKey == e.idempotencyKey,
          "an entry line keeps every field");
  }
  for (const auto& e : some->entries)
    Check(ids.count(e.id) == 1, "needle entries are full entries");
  // The import's read keeps every entry, however old or many: whatever a
  // bounded read keeps, with the same outcomes, and each entry it keeps can
  // be recorded in the journal's database and read back.
  JournalScanner importer(kNow, {}, false);
  auto fed = importer.Feed(text);
  auto all = fed.ok() ? importer.Finish() : vmer::core::Result<JournalScan>(fed.error());
  Check(all.ok(), "the import reads what a bounded read reads");
  Check(all->entries.size() >= full->entries.size(), "the import keeps at least as much");
  // Ids are random, so two entries share one only in a damaged or edited
  // file: each kept entry is matched among the imported ones of its id.
  std::multimap<std::string, const JournalEntry*> imported;
  for (const auto& e : all->entries) {
    imported.emplace(e.id, &e);
    auto row = DecodeJournalRow(EncodeJournalRow(e));
    Check(row.ok() && EncodeJournalRow(*row) == EncodeJournalRow(e), "an imported entry is a row");
  }
  for (const auto& e : full->entries) {
    auto [from, to] = imported.equal_range(e.id);
    Check(std::any_of(from, to,
                      [&](const auto& i) {
                        return i.second->outcome == e.outcome && i.second->taskSetId == e.taskSetId;
                      }),
          "the import keeps every kept entry with its outcome");
  }
  return 0;
}
