/*
 * Turns command line parse failures into structured usage errors that carry details, a hint and a
 * command to run next. StructuredCommandError is the entry: an unknown word is scored against the
 * available subcommands, and the closest names are offered with their full path, while argument
 * and flag mistakes get a pointer to the help. Errors that are already structured, or that did not
 * come from parsing, pass through unchanged.
 */
#include "cmd/suggest.hpp"

#include "core/json.hpp"

#include <algorithm>

namespace vmer::cmd {

namespace {

std::string Lower(const std::string& s) { return core::ToLower(s); }

// Falls back step by step, from the command's own path to the root's and then to the literal name,
// so the help command built from it is never blank and a null command is accepted.
std::string PathOf(cli::Command* command) {
  if (command && !core::TrimSpace(command->CommandPath()).empty()) return command->CommandPath();
  if (command && !core::TrimSpace(command->Root().CommandPath()).empty()) {
    return command->Root().CommandPath();
  }
  return "vmer";
}

std::string Join(const std::vector<std::string>& items, const std::string& sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

// The unknown word as the details and hints show it: the parser's quoted
// form of the word up to the first double quote inside it (a word holding a
// quote or a control character shows its escaped form).
std::string UnknownCommandText(const std::string& word) {
  std::string quoted = core::Quote(word);
  return quoted.substr(1, quoted.find('"', 1) - 1);
}

}  // namespace

core::Error StructuredCommandError(cli::Command* command, const core::Error& error,
                                   const std::optional<cli::ParseFailure>& failure) {
  if (error.IsStructured() || !failure) return error;
  const std::string& raw = failure->message;
  if (failure->kind == cli::ParseFailure::Kind::UnknownCommand) {
    std::string path = PathOf(command);
    std::vector<std::string> available =
        command ? command->AvailableSubcommandNames() : std::vector<std::string>{};
    const std::string unknown = UnknownCommandText(failure->word);
    std::vector<std::string> suggestions = CommandSuggestions(unknown, available);
    // Keeps two cases apart in the JSON: null means there was nothing to compare, an empty array
    // means names were compared and none was close enough.
    bool suggestionsNull = core::TrimSpace(unknown).empty() || available.empty();
    std::string helpCommand = path + " --help";

    core::Json details = core::Json::object();
    details["rawError"] = raw;
    details["commandPath"] = path;
    details["unknownCommand"] = unknown;
    details["availableCommands"] = available;
    details["suggestions"] = suggestionsNull ? core::Json(nullptr) : core::Json(suggestions);
    details["helpCommand"] = helpCommand;

    std::string hint, next;
    if (!suggestions.empty()) {
      // One line comes back per suggestion, so front() is valid inside this branch, and it is the
      // best match because the suggestions are sorted.
      auto qualified = QualifySubcommands(path, suggestions);
      next = qualified.front();
      hint = "未知命令 " + core::Quote(unknown) + "。你可能想运行: " + Join(qualified, ", ") +
             "；也可运行 " + core::Quote(helpCommand) + " 查看可用命令。";
    } else if (!available.empty()) {
      next = helpCommand;
      hint = "未知命令 " + core::Quote(unknown) + "。可用子命令: " + Join(available, ", ") +
             "；也可运行 " + core::Quote(helpCommand) + " 查看帮助。";
    } else {
      next = helpCommand;
      hint = "请运行 " + core::Quote(helpCommand) + " 查看可用命令。";
    }
    return core::Error::Usage("unknown command", details).WithHint(hint).WithNextCommand(next);
  }
  // Bad flag syntax is the one kind that gets past this test, and it keeps its original error.
  if (IsCommandUsageError(*failure)) return CommandUsageError(command, raw);
  return error;
}

core::Error CommandUsageError(cli::Command* command, const std::string& raw) {
  std::string path = "vmer";
  if (command && !core::TrimSpace(command->CommandPath()).empty()) path = command->CommandPath();
  core::Json details = {{"commandPath", path}, {"rawError", raw}};
  std::string help = path + " --help";
  return core::Error::Usage(raw, details)
      .WithHint("请运行 " + core::Quote(help) + " 查看参数要求。")
      .WithNextCommand(help);
}

bool IsCommandUsageError(const cli::ParseFailure& failure) {
  using Kind = cli::ParseFailure::Kind;
  switch (failure.kind) {
    case Kind::ArgumentCount:
    case Kind::UnknownFlag:
    case Kind::MissingFlagValue:
    case Kind::InvalidFlagValue:
    case Kind::RequiredFlag: return true;
    case Kind::UnknownCommand:
    case Kind::BadFlagSyntax: return false;
  }
  return false;
}

std::vector<std::string> CommandSuggestions(const std::string& input,
                                            const std::vector<std::string>& available) {
  // Both sides are lowered for scoring only; the names returned keep their own spelling.
  std::string needle = Lower(core::TrimSpace(input));
  if (needle.empty() || available.empty()) return {};
  std::vector<std::pair<int, std::string>> kept;
  for (const auto& name : available) {
    int score = CommandSuggestionScore(needle, Lower(name));
    if (score >= 0) kept.emplace_back(score, name);
  }
  // Pairs sort by score and then by name, so equal scores come out in byte order and the result
  // does not depend on registration order. At most three names are kept.
  std::sort(kept.begin(), kept.end());
  std::vector<std::string> names;
  for (size_t i = 0; i < kept.size() && i < 3; ++i) names.push_back(kept[i].second);
  return names;
}

// Lower is better and -1 means no match: 0 for equal, 1 for a differing final "s", 2 when one is a
// prefix of the other, otherwise 10 plus the edit distance, which keeps typos behind the closer
// kinds. Case is not folded here, so callers pass lowered text.
int CommandSuggestionScore(const std::string& input, const std::string& candidate) {
  if (input == candidate) return 0;
  auto withoutS = [](const std::string& s) {
    return !s.empty() && s.back() == 's' ? s.substr(0, s.size() - 1) : s;
  };
  if ((!candidate.empty() && candidate.back() == 's' && input == withoutS(candidate)) ||
      (!input.empty() && input.back() == 's' && withoutS(input) == candidate)) {
    return 1;
  }
  // An empty input would be a prefix of every candidate; CommandSuggestions returns before scoring
  // in that case.
  if (candidate.starts_with(input) || input.starts_with(candidate)) return 2;
  int d = LevenshteinDistance(input, candidate);
  // Inputs under 9 bytes allow two edits, 9 to 11 bytes three. For example "acount" against
  // "accounts" needs two insertions and scores 12, while "xyz" against "list" needs four edits and
  // is rejected.
  int threshold = std::max(2, static_cast<int>(input.size() / 3));
  return d > threshold ? -1 : d + 10;
}

std::vector<std::string> QualifySubcommands(const std::string& commandPath,
                                            const std::vector<std::string>& names) {
  // Trimming matters when the path is empty: "" with "get" gives "get" without the leading space.
  std::vector<std::string> lines;
  for (const auto& n : names) lines.push_back(core::TrimSpace(commandPath + " " + n));
  return lines;
}

// Decoding first makes a multi-byte character count as one edit instead of one per byte.
int LevenshteinDistance(const std::string& a, const std::string& b) {
  return core::EditDistance(core::DecodeUTF8(a), core::DecodeUTF8(b));
}

}  // namespace vmer::cmd
