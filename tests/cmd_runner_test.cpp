/*
 * Checks how RunFlow and RunQuery turn handlers supplied by the caller into either one printed
 * envelope or a returned error. Both write through a core::Reply bound to a string stream, so
 * success is read from the stream and failure from the result. RunFlow lets validate stop the
 * flow, then uses its boolean to choose dryRun or execute; RunQuery passes its handler a Runtime
 * with the configuration loaded.
 */
#include "cmd/runner.hpp"

#include "support/fake_service.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace {

TEST(Flow, StepsAndBuiltInErrors) {
  using vmer::cmd::Flow;
  using vmer::cmd::FlowResult;
  std::ostringstream out;
  vmer::core::Reply reply(out);
  int dryRuns = 0;
  Flow failing;
  failing.validate = [] { return vmer::core::Status(vmer::core::Error::Usage("bad input")); };
  failing.dryRun = [&]() -> vmer::core::Result<FlowResult> {
    ++dryRuns;
    return FlowResult{"x.dry-run", vmer::core::Json::object()};
  };
  EXPECT_EQ(vmer::cmd::RunFlow(reply, true, failing).error().message, "bad input");
  // A failed validate ends the flow before the dry run, so the counter stays at 0.
  EXPECT_EQ(dryRuns, 0);

  Flow executeOnly;
  executeOnly.execute = [] {
    return vmer::core::Result<FlowResult>(FlowResult{"x.done", vmer::core::Json{{"id", "1"}}});
  };
  // A missing dryRun is an error; RunFlow does not fall back to execute.
  auto noDry = vmer::cmd::RunFlow(reply, true, executeOnly);
  ASSERT_FALSE(noDry.ok());
  EXPECT_EQ(noDry.error().message, "dry-run is not supported for this command");
  EXPECT_EQ(noDry.error().ProcessExitCode(), 2);
  EXPECT_TRUE(noDry.error().retryable);

  ASSERT_TRUE(vmer::cmd::RunFlow(reply, false, executeOnly).ok());
  // The two failed runs above shared this stream, so the exact match also shows that they printed
  // nothing.
  EXPECT_EQ(out.str(),
            "{\n  \"ok\": true,\n  \"action\": \"x.done\",\n  \"version\": \"3.2.2\",\n"
            "  \"data\": {\n    \"id\": \"1\"\n  }\n}\n");

  Flow dryOnly;
  dryOnly.dryRun = failing.dryRun;
  auto noExec = vmer::cmd::RunFlow(reply, false, dryOnly);
  ASSERT_FALSE(noExec.ok());
  EXPECT_EQ(noExec.error().message, "command execute handler is not configured");
  // A missing execute handler gives 5, where the missing dry run gave 2.
  EXPECT_EQ(noExec.error().ProcessExitCode(), 5);
}

}  // namespace

namespace vmer {
namespace {

using testing::ServiceEnv;

TEST(QueryRunnerTest, ResolveQueryAlias) {
  EXPECT_EQ(cmd::ResolveQueryAlias("a", "b"), "a");
  // Blankness decides the choice, but the chosen value is returned untrimmed.
  EXPECT_EQ(cmd::ResolveQueryAlias(" a ", "b"), " a ");
  EXPECT_EQ(cmd::ResolveQueryAlias(" \t", "b"), "b");
  EXPECT_EQ(cmd::ResolveQueryAlias("", ""), "");
}

TEST(QueryRunnerTest, RunQueryPrintsValueOrPassesError) {
  ServiceEnv env;
  std::ostringstream out;
  core::Reply reply(out);
  auto status = cmd::RunQuery(reply, "x.y", [](api::Runtime& rt) -> api::Data {
    EXPECT_EQ(rt.config.apiKey, "test-api-key");
    return std::optional<core::Json>(core::Json{{"k", 1}});
  });
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(out.str(),
            "{\n  \"ok\": true,\n  \"action\": \"x.y\",\n  \"version\": \"3.2.2\",\n"
            "  \"data\": {\n    \"k\": 1\n  }\n}\n");

  std::ostringstream none;
  core::Reply noReply(none);
  status = cmd::RunQuery(noReply, "x",
                         [](api::Runtime&) -> api::Data { return core::Error::Remote("nope"); });
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message, "nope");
  EXPECT_EQ(none.str(), "");
}

}  // namespace
}  // namespace vmer
