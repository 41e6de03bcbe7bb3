#include "support/doc_commands.hpp"

#include "test_build_paths.hpp"
#include "support/temp_env.hpp"

#include <algorithm>
#include <filesystem>
#include <sstream>

namespace vmer::testing {
namespace {

std::string Trim(const std::string& s) {
  auto b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  auto e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

bool IsCommandText(const std::string& text) {
  return text == "vmer" || text.rfind("vmer ", 0) == 0;
}

}  // namespace

std::string SourceDir() { return VMER_SOURCE_DIR; }

std::vector<DocCommand> ExtractDocCommands(const std::string& relativePath) {
  std::vector<DocCommand> found;
  std::istringstream in(ReadFile(SourceDir() + "/" + relativePath));
  std::string line;
  bool fenced = false;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    std::string trimmed = Trim(line);
    if (trimmed.rfind("```", 0) == 0) {
      fenced = !fenced;
      continue;
    }
    if (fenced) {
      if (IsCommandText(trimmed)) found.push_back({relativePath, number, trimmed, true});
      continue;
    }
    // Inline code spans: text between pairs of backquotes.
    for (std::size_t open = line.find('`'); open != std::string::npos;) {
      std::size_t close = line.find('`', open + 1);
      if (close == std::string::npos) break;
      std::string span = Trim(line.substr(open + 1, close - open - 1));
      if (IsCommandText(span)) found.push_back({relativePath, number, span, false});
      open = line.find('`', close + 1);
    }
  }
  return found;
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
