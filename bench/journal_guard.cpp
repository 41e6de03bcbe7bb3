// The guard's own cost, inside one process: for a journal given by its
// location, the median time of one publish's journal work (the lookup of
// the check, then the transaction that looks again and records the pending
// entry, then the outcome), each of new content. Built and run by
// bench/journal.sh against journals it has filled.
// Usage: journal_guard <line journal path> <url or ""> <runs>
#include "publish/journal_store.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  using namespace vmer::publish;
  if (argc != 4) {
    std::fprintf(stderr, "usage: journal_guard <line journal path> <url> <runs>\n");
    return 2;
  }
  JournalLocation where{argv[1], argv[2]};
  int runs = std::atoi(argv[3]);
  auto store = JournalStore::Open(where);
  if (!store.ok()) {
    std::fprintf(stderr, "open: %s\n", store.error().message.c_str());
    return 1;
  }
  std::vector<double> ms;
  std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  for (int i = 0; i < runs; ++i) {
    JournalEntry e;
    e.epoch = now;
    e.time = FormatUTC(now);
    char id[17];
    // New in every run of this program too: its own time and the run's number.
    std::snprintf(id, sizeof id, "%016llx",
                  (static_cast<unsigned long long>(now) << 20) + static_cast<unsigned>(i));
    e.id = id;
    e.publishType = "video";
    e.platform = "抖音";
    e.channel = "cloud";
    e.accountIds = {"acc-1"};
    e.bodyHash = std::string(48, 'e') + std::to_string(1000000000000000ll + now * 100 + i);
    e.idempotencyKey = "bench-" + std::string(id);
    e.outcome = kOutcomePending;
    auto start = std::chrono::steady_clock::now();
    auto seen = (*store)->Lookup(e.bodyHash, e.idempotencyKey, now);
    auto recorded = (*store)->Reserve(
        e, [](const std::vector<JournalEntry>& s) { return s.empty(); }, now);
    e.outcome = kOutcomeSent;
    e.taskSetId = "ts";
    auto outcome = (*store)->RecordOutcome(e);
    auto end = std::chrono::steady_clock::now();
    if (!seen.ok() || !recorded.ok() || !*recorded || !outcome.ok()) {
      std::fprintf(stderr, "guard failed\n");
      return 1;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%.3f\n", ms[ms.size() / 2]);
  return 0;
}
