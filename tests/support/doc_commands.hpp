// Reads the shipped Markdown documents and pulls out the vmer command lines
// they show, so tests can hold the documents to the real command tree.
#pragma once

#include <string>
#include <vector>

namespace vmer::testing {

// The source folder of the project (the repository root).
const std::string& SourceDir();

// The platform and publish type of each shipped schema file, as its name
// gives them ("weixin.account.article.schema.json": "weixin.account",
// "article"), in file-name order.
struct ShippedSchema {
  std::string platform;
  std::string type;
};
std::vector<ShippedSchema> ShippedSchemas();

struct DocCommand {
  std::string file;  // path relative to the source folder
  int line = 0;      // 1-based line number
  std::string text;  // the command line as written, starting with "vmer"
  // A line of a fenced code block (a whole command line to run) rather than
  // an inline code span in the prose, which may name a command partially.
  bool complete = false;
};

// Every vmer command line of one Markdown file, in document order.
std::vector<DocCommand> ExtractDocCommands(const std::string& relativePath);

// A fenced code block of a Markdown file.
struct DocBlock {
  std::string file;  // path relative to the source folder
  int line = 0;      // 1-based line number of the opening fence
  std::string info;  // the fence's info string, such as "json"
  std::string text;  // the lines between the fences, each ending in "\n"
};
std::vector<DocBlock> ExtractFencedBlocks(const std::string& relativePath);

// An inline code span of the prose (outside fenced blocks), trimmed.
struct DocSpan {
  std::string file;
  int line = 0;
  std::string text;
};
std::vector<DocSpan> ExtractCodeSpans(const std::string& relativePath);

// The shipped documents: the skill package, the workflows and the README.
std::vector<std::string> ShippedDocFiles();

// Every ".md" file under a folder of the source tree (relative paths, sorted).
std::vector<std::string> MarkdownFilesUnder(const std::string& relativeDir);

// Splits a command line into words the way a shell would for the simple
// forms the documents use: blanks separate words, single and double quotes
// group them, and an unquoted "#" at the start of a word begins a comment.
std::vector<std::string> SplitCommandLine(const std::string& line);

}  // namespace vmer::testing
