// Fuzzes the publish journal's row reader: a row of the journal's database
// (written by another program, or damaged) either fails with an error or
// gives an entry whose every field is what the row held, with a known
// outcome, and which is written back as a row that reads as the same entry.
// The input is the row's columns separated by 0x1f.
#include "check.hpp"
#include "publish/journal.hpp"
#include "publish/journal_engine.hpp"

#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vmer::publish;
  using vmer::fuzz::Check;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  JournalRow row;
  for (std::size_t at = 0;;) {
    std::size_t end = text.find('\x1f', at);
    row.emplace_back(text.substr(at, end == std::string_view::npos ? text.size() - at : end - at));
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  auto entry = DecodeJournalRow(row);
  if (!entry.ok()) {
    Check(!entry.error().message.empty(), "a refused row says why");
    return 0;
  }
  Check(row.size() == kJournalColumnCount, "only a row of every column reads");
  Check(entry->outcome == kOutcomePending || entry->outcome == kOutcomeSent ||
            entry->outcome == kOutcomeUnknown || entry->outcome == kOutcomeFailed,
        "the outcome is a known one");
  Check(std::to_string(entry->epoch) == row[1], "the time in seconds is the row's number");
  JournalRow written = EncodeJournalRow(*entry);
  for (std::size_t c : {0u, 2u, 3u, 4u, 5u, 6u, 9u, 10u, 11u, 12u, 13u, 14u, 15u, 16u}) {
    Check(written[c] == row[c], "a text column is kept as it was");
  }
  auto again = DecodeJournalRow(written);
  Check(again.ok(), "what is written reads back");
  Check(EncodeJournalRow(*again) == written, "and reads back as the same entry");
  return 0;
}
