// "vmer manpage": the manual page the build installs, written from the real
// command tree.
#include "cmd/root.hpp"

#include "cli/command.hpp"
#include "core/build.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

namespace vmer::cmd {
namespace {

std::string Page() {
  std::ostringstream out, err;
  EXPECT_EQ(ExecuteWithIO({"manpage"}, out, err), 0) << err.str();
  EXPECT_EQ(err.str(), "");
  return out.str();
}

TEST(CmdManual, EveryCommandExitCodeAndVariableIsInThePage) {
  const std::string page = Page();
  EXPECT_TRUE(page.starts_with(".TH VMER 1 \"\" \"vmer " + std::string(core::kVersion) + "\""));
  // Every runnable command users are offered has its own entry.
  auto root = NewRootCommand();
  int commands = 0;
  std::function<void(const cli::Command&)> visit = [&](const cli::Command& c) {
    for (const auto& child : c.Children()) {
      if (!child->IsAvailable()) continue;
      if (child->Runnable()) {
        ++commands;
        std::string use = child->UseLine();
        std::string escaped;
        for (char ch : use) escaped += ch == '-' ? std::string("\\-") : std::string(1, ch);
        EXPECT_NE(page.find(".SS \"" + escaped + "\"\n"), std::string::npos) << use;
      }
      visit(*child);
    }
  };
  visit(*root);
  EXPECT_GT(commands, 30);
  for (const char* part :
       {".SH EXIT STATUS\n", ".TP\n.B 1\n", ".TP\n.B 2\n", ".TP\n.B 3\n", ".TP\n.B 5\n",
        ".SH ENVIRONMENT\n", ".B MIVORA_CONFIG\n", ".B MIVORA_PROJECT_DIR\n",
        ".B MIVORA_SKILL_DIR\n", ".SH FILES\n", ".B ~/.vmer/config.json\n",
        "\\fB\\-\\-keyword\\fR \\fItext\\fR\nsearch keyword (alias for \\-\\-query); same as "
        "\\-\\-query\n"}) {
    SCOPED_TRACE(part);
    EXPECT_NE(page.find(part), std::string::npos);
  }
  // The command that writes the page is not itself in it, nor offered.
  EXPECT_EQ(page.find("manpage"), std::string::npos);
  std::ostringstream out, err;
  ASSERT_EQ(ExecuteWithIO({"--help"}, out, err), 0);
  EXPECT_EQ(out.str().find("manpage"), std::string::npos);
}

}  // namespace
}  // namespace vmer::cmd
