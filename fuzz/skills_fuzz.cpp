// Fuzzes the readers of skill package documents: the frontmatter and its
// fields, the version line, level-2 headings, Markdown links and how a
// link resolves inside the package.
#include "check.hpp"
#include "core/text.hpp"
#include "skills/check.hpp"
#include "skills/package.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

using vmer::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  std::string text = vmer::skills::NormalizeMarkdown(raw);
  Check(text.find("\r\n") == std::string::npos || raw.find("\r\r\n") != std::string_view::npos,
        "CR LF pairs are gone");

  auto version = vmer::skills::VersionFromText(raw);
  if (version) Check(!version->empty(), "a version is never empty");

  if (auto parts = vmer::skills::ExtractFrontmatter(text)) {
    Check(text.starts_with("---\n"), "frontmatter starts the text");
    Check(parts->frontmatter.size() + 8 <= text.size(), "frontmatter lies inside the text");
    for (const char* field : {"name", "version", "description", "metadata",
                              "metadata.requires.bins", "metadata.cliHelp"}) {
      (void)vmer::skills::HasFrontmatterField(parts->frontmatter, field);
    }
    for (const auto& heading : vmer::skills::CollectHeadings(parts->body)) {
      // The heading expression's white space is ASCII only, so a heading of
      // other white space (a vertical tab) trims to empty text; it is kept
      // and never matches a required section.
      Check(vmer::core::TrimSpace(heading) == heading, "heading text is trimmed");
      Check(heading.find('\n') == std::string::npos, "heading is one line");
    }
  }
  (void)vmer::skills::CollectHeadings(text);

  const std::string base = "/pkg/docs/guide.md";
  for (const auto& link : vmer::skills::FindLinks(raw)) {
    Check(link.find(')') == std::string::npos, "a link target holds no closing parenthesis");
    (void)vmer::skills::ShouldCheckLocalLink(link);
    std::string resolved = vmer::skills::ResolveLocalLink(base, link);
    Check(!resolved.empty() && resolved.front() == '/', "resolved path is absolute");
    Check(resolved.find("//") == std::string::npos, "resolved path is clean");
    std::string relative = vmer::skills::RelativeTo("/pkg", resolved);
    Check(!relative.empty(), "relative path");
    if (relative != "." && !relative.starts_with("..")) {
      Check(resolved == "/pkg/" + relative, "relative path joins back");
    }
  }
  return 0;
}
