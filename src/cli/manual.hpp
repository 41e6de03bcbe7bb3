// The manual page vmer(1), written in roff from the command tree: every
// available command with its use line, description and flags, followed by
// the sections the caller supplies (exit status, environment, files).
#pragma once

#include "cli/command.hpp"

#include <string>
#include <utility>
#include <vector>

namespace vmer::cli {

// A section of labelled paragraphs ("EXIT STATUS": "2" -> "invalid input").
struct ManualSection {
  std::string title;
  std::vector<std::pair<std::string, std::string>> items;
};

struct ManualInfo {
  std::string version;
  std::string summary;      // the NAME line after "vmer \-"
  std::string description;  // one paragraph
  std::vector<ManualSection> sections;
};

// The page, in roff, for the tree under root.
std::string ManualPage(const Command& root, const ManualInfo& info);

// Text made safe for roff: backslashes doubled as \e, hyphens as \-, and
// a line that would begin with a control character guarded by \&.
std::string RoffEscape(const std::string& text);

}  // namespace vmer::cli
