/*
 * Tests how a command tree becomes a roff manual page, from the escaping of single strings up to
 * the whole page. ManualTree supplies the commands and flags, ManualInfo the version, summary,
 * description and extra sections, and ManualPage joins the two into one text that is searched for
 * exact fragments.
 */
#include "cli/manual.hpp"

#include "cli/command.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace vmer::cli {
namespace {

TEST(CliManual, RoffEscapeKeepsTextLiteral) {
  struct Case {
    const char* in;
    const char* out;
  };
  // A dot or quote matters to roff only as the first character of a line, so ".second" after a
  // newline gains \& while "mid.dle" stays as it is. Hyphens and backslashes are escaped wherever
  // they stand.
  const Case cases[] = {
      {"plain text", "plain text"},
      {"--dry-run", "\\-\\-dry\\-run"},
      {"a\\b", "a\\eb"},
      {".TH at the start", "\\&.TH at the start"},
      {"'quote at the start", "\\&'quote at the start"},
      {"first\n.second", "first\n\\&.second"},
      {"mid.dle and it's", "mid.dle and it's"},
      {"中文说明", "中文说明"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(RoffEscape(c.in), c.out);
  }
}

// A small tree: a group, a runnable command with flags of each kind and an
// alias flag, and a hidden command.
struct ManualTree {
  Command root{"tool", "a tool"};
  std::string name;
  std::int64_t size = 0;
  std::vector<std::string> tags;
  // The constructor hands the flags the addresses of these members, so they are kept in one object
  // with the tree.
  std::string query, keyword;

  ManualTree() {
    root.version = "1.2.3";
    root.PersistentFlags().Bool("json", false, "output JSON", nullptr);
    auto& group = root.Add("things", "manage things");
    auto& list = group.Add("list", "list things", Args::NoArgs(),
                           [](Context&) -> core::Status { return std::nullopt; });
    list.aliases = {"ls"};
    list.Flags().Int("size", 10, "page size", &size);
    list.Flags().StringList("tag", {}, "tags; repeat for more", &tags);
    list.Flags().String("query", "", "search text", &query);
    list.Flags().String("keyword", "", "search text", &keyword).aliasOf = "query";
    list.Flags().String("secret", "x", "not shown", &name).hidden = true;
    auto& hidden = root.Add("internal", "not for users", Args::NoArgs(),
                            [](Context&) -> core::Status { return std::nullopt; });
    hidden.hidden = true;
  }
};

TEST(CliManual, PageListsCommandsFlagsAndSections) {
  ManualTree t;
  ManualInfo info;
  info.version = "1.2.3";
  info.summary = "does things";
  info.description = "A tool for -things-.";
  info.sections = {{"EXIT STATUS", {{"0", "success"}, {"2", "bad input"}}}};
  const std::string page = ManualPage(t.root, info);

  // The title is the root's name in capitals, and the NAME line takes info.summary, not the root's
  // own "a tool".
  EXPECT_TRUE(
      page.starts_with(".TH TOOL 1 \"\" \"tool 1.2.3\" \"User Commands\"\n.SH NAME\n"
                       "tool \\- does things\n"))
      << page;
  EXPECT_NE(page.find("A tool for \\-things\\-."), std::string::npos);
  // A default is shown for size (10) but not for the empty list or string. The list flag adds
  // ",..." to its placeholder, and the alias names the flag it stands for.
  for (const char* part : {
           ".SS \"tool things list [flags]\"\nlist things\n.br\nAlso: ls\n",
           ".TP\n\\fB\\-\\-size\\fR \\fIn\\fR\npage size (default: 10)\n",
           ".TP\n\\fB\\-\\-tag\\fR \\fItext\\fR,...\ntags; repeat for more\n",
           ".TP\n\\fB\\-\\-keyword\\fR \\fItext\\fR\nsearch text; same as \\-\\-query\n",
           ".TP\n\\fB\\-\\-json\\fR\noutput JSON\n",
           ".SH EXIT STATUS\n.TP\n.B 0\nsuccess\n.TP\n.B 2\nbad input\n",
       }) {
    SCOPED_TRACE(part);
    EXPECT_NE(page.find(part), std::string::npos) << page;
  }
  // What users are not offered stays out of the page.
  EXPECT_EQ(page.find("internal"), std::string::npos);
  // The whole page is searched, so no visible help text in ManualTree may contain "internal" or
  // "secret".
  EXPECT_EQ(page.find("secret"), std::string::npos);
  // The group itself only runs its help; its commands are listed.
  EXPECT_EQ(page.find(".SS \"tool things [flags]\""), std::string::npos);
}

}  // namespace
}  // namespace vmer::cli
