/*
 * Pins down which entry point adds the help and completion commands to a command tree. Dispatch
 * leaves the given tree as it is, while Execute appends both and then runs the words.
 */
#include "cli/execute.hpp"

#include "core/envelope.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace vmer::cli {
namespace {

std::vector<std::string> ChildNames(Command& c) {
  std::vector<std::string> names;
  for (const auto& child : c.Children()) names.push_back(child->Name());
  return names;
}

// The built-in commands come with Execute, once, after the tree's own; a
// dispatch alone knows only the tree.
TEST(CliExecute, AddsTheBuiltInCommandsOnceAfterTheTreesOwn) {
  Command root("app", "an app");
  root.Add("run", "runs", Args::NoArgs(), [](Context&) -> core::Status { return std::nullopt; });

  std::ostringstream out, err;
  core::Reply reply(out);
  // This has to come before the first Execute, which changes root for good; afterwards "help"
  // would be a known command.
  ExecuteResult bare = Dispatch(root, {"help"}, Call{reply, err});
  ASSERT_TRUE(bare.parseFailure.has_value());
  EXPECT_EQ(bare.parseFailure->kind, ParseFailure::Kind::UnknownCommand);
  EXPECT_EQ(ChildNames(root), std::vector<std::string>{"run"});

  // A second Execute that added its commands again would show here as repeated names.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    ExecuteResult r = Execute(root, {"run"}, out, err);
    EXPECT_TRUE(r.error.ok());
    EXPECT_FALSE(r.parseFailure.has_value());
    EXPECT_EQ(ChildNames(root), (std::vector<std::string>{"run", "help", "completion"}));
  }
  ExecuteResult script = Execute(root, {"completion", "bash"}, out, err);
  EXPECT_TRUE(script.error.ok());
  EXPECT_NE(out.str().find("complete -o default -F"), std::string::npos) << out.str();
}

}  // namespace
}  // namespace vmer::cli
