/*
 * Finds the vmer command lines and shipped schemas that tests check against the source tree. A
 * single line walker tracks fenced blocks and feeds both the block and the code span extractors;
 * the command extractor runs both and merges their results by line number. Document paths are
 * relative to the source folder, so the names from the file listing functions can be passed
 * straight to the extractors. The command splitter then turns a found line into words, much as a
 * shell would.
 */
#include "support/doc_commands.hpp"

#include "support/temp_env.hpp"
#include "test_build_paths.hpp"

#include <algorithm>
#include <filesystem>
#include <sstream>

namespace vmer::testing {
namespace {

// Dropping the carriage return lets fences and commands match in files with CRLF line ends.
std::string Trim(const std::string& s) {
  auto b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  auto e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// The space in the prefix keeps out longer words that merely begin with vmer.
bool IsCommandText(const std::string& text) {
  return text == "vmer" || text.rfind("vmer ", 0) == 0;
}

}  // namespace

// Kept in a static so that the optimiser does not fold the folder's length
// into the callers below: GCC 12 then reports a false -Warray-bounds on the
// string concatenations for some lengths of the folder's path.
const std::string& SourceDir() {
  static const std::string dir = VMER_SOURCE_DIR;
  return dir;
}

std::vector<ShippedSchema> ShippedSchemas() {
  const std::string suffix = ".schema.json";
  std::vector<std::string> names;
  for (const auto& file : std::filesystem::directory_iterator(SourceDir() + "/schemas/platforms")) {
    std::string name = file.path().filename().string();
    if (name.ends_with(suffix)) names.push_back(name.substr(0, name.size() - suffix.size()));
  }
  // Directory iteration has no specified order, so sorting keeps the result the same on every
  // machine.
  std::sort(names.begin(), names.end());
  std::vector<ShippedSchema> schemas;
  for (const auto& name : names) {
    // Splits at the last dot because a platform may contain one: "weixin.account.article" gives
    // "weixin.account" and "article". A name without a dot is skipped.
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) continue;
    schemas.push_back({name.substr(0, dot), name.substr(dot + 1)});
  }
  return schemas;
}

// Walks a shipped document line by line: onOpen(line number, info string)
// where a fenced block opens, onLine(line number, line, inside a fence) for
// every line that is not a fence.
template <class OnOpen, class OnLine>
void WalkDocument(const std::string& relativePath, OnOpen onOpen, OnLine onLine) {
  std::istringstream in(ReadFile(SourceDir() + "/" + relativePath));
  std::string line;
  bool fenced = false;
  for (int number = 1; std::getline(in, line); ++number) {
    std::string trimmed = Trim(line);
    // The trimmed line is tested, so an indented fence counts too. Each fence line flips the
    // state, and text after an unclosed fence counts as fenced to the end of the document.
    if (trimmed.rfind("```", 0) == 0) {
      fenced = !fenced;
      if (fenced) onOpen(number, Trim(trimmed.substr(3)));
      continue;
    }
    onLine(number, line, fenced);
  }
}

std::vector<DocBlock> ExtractFencedBlocks(const std::string& relativePath) {
  std::vector<DocBlock> blocks;
  WalkDocument(
      relativePath,
      [&](int number, const std::string& info) {
        blocks.push_back({relativePath, number, info, ""});
      },
      [&](int, const std::string& line, bool fenced) {
        // back() is valid here because onOpen has added a block before any fenced line arrives.
        if (fenced) blocks.back().text += line + "\n";
      });
  return blocks;
}

std::vector<DocSpan> ExtractCodeSpans(const std::string& relativePath) {
  std::vector<DocSpan> spans;
  WalkDocument(
      relativePath, [](int, const std::string&) {},
      [&](int number, const std::string& line, bool fenced) {
        if (fenced) return;
        // Text between pairs of backquotes.
        for (std::size_t open = line.find('`'); open != std::string::npos;) {
          std::size_t close = line.find('`', open + 1);
          // An unpaired backquote ends the search, so a span never crosses lines.
          if (close == std::string::npos) break;
          spans.push_back({relativePath, number, Trim(line.substr(open + 1, close - open - 1))});
          open = line.find('`', close + 1);
        }
      });
  return spans;
}

std::vector<DocCommand> ExtractDocCommands(const std::string& relativePath) {
  std::vector<DocCommand> found;
  for (const auto& block : ExtractFencedBlocks(relativePath)) {
    std::istringstream in(block.text);
    std::string line;
    for (int offset = 1; std::getline(in, line); ++offset) {
      std::string trimmed = Trim(line);
      if (IsCommandText(trimmed))
        found.push_back({relativePath, block.line + offset, trimmed, true});
    }
  }
  for (const auto& span : ExtractCodeSpans(relativePath)) {
    if (IsCommandText(span.text)) found.push_back({relativePath, span.line, span.text, false});
  }
  // Puts block and span commands in document order; stability keeps several spans on one line from
  // left to right.
  std::stable_sort(found.begin(), found.end(),
                   [](const DocCommand& a, const DocCommand& b) { return a.line < b.line; });
  return found;
}

std::vector<std::string> ShippedDocFiles() {
  std::vector<std::string> files = MarkdownFilesUnder("skills/mivora");
  for (const auto& f : MarkdownFilesUnder("workflows")) files.push_back(f);
  files.push_back("README.md");
  return files;
}

std::vector<std::string> MarkdownFilesUnder(const std::string& relativeDir) {
  namespace fs = std::filesystem;
  std::vector<std::string> files;
  fs::path root = fs::path(SourceDir());
  for (const auto& entry : fs::recursive_directory_iterator(root / relativeDir)) {
    if (entry.is_regular_file() && entry.path().extension() == ".md") {
      files.push_back(fs::relative(entry.path(), root).string());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Quotes group text and are dropped, and may join unquoted text: a "b c"d # x gives a and b cd. A
// backslash is an ordinary character.
std::vector<std::string> SplitCommandLine(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  char quote = 0;
  for (char c : line) {
    if (quote != 0) {
      if (c == quote) {
        quote = 0;
      } else {
        word += c;
      }
    } else if (c == '#' && !inWord) {
      break;  // a shell comment runs to the end of the line
    } else if (c == '"' || c == '\'') {
      quote = c;
      // Set even before any character follows, so an empty pair of quotes still yields an empty
      // word.
      inWord = true;
    } else if (c == ' ' || c == '\t') {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(word);
  return words;
}

}  // namespace vmer::testing
