#include "core/envelope.hpp"
#include "core/error.hpp"

#include <gtest/gtest.h>

#include <sstream>

using vmer::core::Error;
using vmer::core::Json;

namespace {

TEST(ErrorModel, ConstructorsAndExitCodes) {
  struct Case {
    Error error;
    const char* type;
    const char* code;
    int exit;
    bool retryable;
  } cases[] = {
      {Error::Usage("u"), "validation_error", "MIVORA_USAGE_ERR", 2, true},
      {Error::Auth("a"), "auth_error", "MIVORA_AUTH_ERR", 3, false},
      {Error::Remote("r"), "remote_error", "MIVORA_REMOTE_ERR", 1, false},
      {Error::Internal("i"), "internal_error", "MIVORA_INTERNAL_ERR", 5, false},
      {Error::New("other_error", "X", "o"), "other_error", "X", 1, false},
  };
  for (auto& c : cases) {
    EXPECT_EQ(c.error.type, c.type);
    EXPECT_EQ(c.error.category, c.type);
    EXPECT_EQ(c.error.code, c.code);
    EXPECT_EQ(c.error.ProcessExitCode(), c.exit) << c.type;
    EXPECT_EQ(c.error.retryable, c.retryable) << c.type;
    c.error.exitCode = 0;
    EXPECT_EQ(c.error.ProcessExitCode(), c.exit) << c.type;
  }
  EXPECT_EQ(Error::Remote("r").WithExitCode(7).ProcessExitCode(), 7);
  EXPECT_EQ(vmer::core::ProcessExitCode(std::nullopt), 0);
}

TEST(ErrorModel, BuildersChain) {
  Error e = Error::Remote("x").WithHint("h").WithRetryable(true).WithNextCommand("vmer a").WithCategory(
      "remote_upload");
  EXPECT_EQ(e.hint, "h");
  EXPECT_EQ(e.suggestion, "h");
  EXPECT_TRUE(e.retryable);
  EXPECT_EQ(e.nextCommand, "vmer a");
  EXPECT_EQ(e.category, "remote_upload");
  EXPECT_EQ(e.What(), "x");
}

TEST(ErrorModel, NormalizeKeepsStructuredAndWrapsPlain) {
  EXPECT_FALSE(vmer::core::Normalize(std::nullopt, "run command"));

  Error structured = Error::Auth("m");
  structured.exitCode = 0;
  auto n = vmer::core::Normalize(structured, "run command");
  ASSERT_TRUE(n);
  EXPECT_EQ(n->exitCode, 3);
  EXPECT_EQ(n->message, "m");

  auto plain = vmer::core::Normalize(Error::Plain("disk on fire"), "");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->message, "Internal command error");
  EXPECT_EQ(plain->type, "internal_error");
  EXPECT_EQ(plain->category, "internal_error");
  EXPECT_EQ(plain->code, "MIVORA_INTERNAL_ERR");
  EXPECT_EQ(plain->ProcessExitCode(), 5);
  EXPECT_EQ(*plain->details, Json("disk on fire"));
  EXPECT_FALSE(plain->retryable);
  EXPECT_EQ(plain->hint, vmer::core::kInternalHint);
  EXPECT_EQ(vmer::core::Normalize(Error::Plain("x"), "run command")->message, "Failed to run command");
}

TEST(Envelopes, SuccessKeysAndOmission) {
  std::ostringstream out;
  ASSERT_FALSE(vmer::core::Success(out, "accounts.list", Json{{"size", 1.0}, {"items", Json::array()}, {"hasNext", true}}));
  EXPECT_EQ(out.str(),
            "{\n  \"ok\": true,\n  \"action\": \"accounts.list\",\n  \"version\": \"3.2.2\",\n"
            "  \"data\": {\n    \"hasNext\": true,\n    \"items\": [],\n    \"size\": 1\n  }\n}\n");

  std::ostringstream bare;
  ASSERT_FALSE(vmer::core::Success(bare, "help", std::nullopt));
  EXPECT_EQ(bare.str(), "{\n  \"ok\": true,\n  \"action\": \"help\",\n  \"version\": \"3.2.2\"\n}\n");

  std::ostringstream notice;
  ASSERT_FALSE(vmer::core::SuccessWithNotice(notice, "", Json::object(), Json("n")));
  EXPECT_EQ(notice.str(), "{\n  \"ok\": true,\n  \"version\": \"3.2.2\",\n  \"data\": {},\n  \"_notice\": \"n\"\n}\n");
}

TEST(Envelopes, SuccessWriteFailureIsReported) {
  std::ostringstream out;
  out.setstate(std::ios::badbit);
  EXPECT_TRUE(vmer::core::Success(out, "x", Json(1.0)));
}

TEST(Envelopes, ErrorEnvelopeFields) {
  std::ostringstream err;
  Error e = Error::Remote("boom", Json{{"b", 1.0}, {"a", "<&>"}});
  e.category.clear();
  e.suggestion = "from suggestion";
  int code = vmer::core::PrintError(err, e, "run command");
  EXPECT_EQ(code, 1);
  EXPECT_EQ(err.str(),
            "{\n  \"ok\": false,\n  \"version\": \"3.2.2\",\n  \"error\": {\n"
            "    \"type\": \"remote_error\",\n    \"code\": \"MIVORA_REMOTE_ERR\",\n"
            "    \"category\": \"remote_error\",\n    \"message\": \"boom\",\n"
            "    \"hint\": \"from suggestion\",\n"
            "    \"details\": {\n      \"a\": \"<&>\",\n      \"b\": 1\n    }\n  }\n}\n");

  std::ostringstream usage;
  EXPECT_EQ(vmer::core::PrintError(usage, Error::Usage("").WithNextCommand("vmer x --help"), "run command"), 2);
  EXPECT_EQ(usage.str(),
            "{\n  \"ok\": false,\n  \"version\": \"3.2.2\",\n  \"error\": {\n"
            "    \"type\": \"validation_error\",\n    \"code\": \"MIVORA_USAGE_ERR\",\n"
            "    \"category\": \"validation_error\",\n    \"message\": \"\",\n"
            "    \"retryable\": true,\n    \"nextCommand\": \"vmer x --help\"\n  }\n}\n");

  std::ostringstream none;
  EXPECT_EQ(vmer::core::PrintError(none, std::nullopt, "run command"), 0);
  EXPECT_EQ(none.str(), "");
}

TEST(Envelopes, PlainFailurePrintsInternalError) {
  std::ostringstream err;
  EXPECT_EQ(vmer::core::PrintError(err, Error::Plain("raw text"), "run command"), 5);
  auto doc = Json::parse(err.str());
  EXPECT_EQ(doc["error"]["message"], "Failed to run command");
  EXPECT_EQ(doc["error"]["details"], "raw text");
  EXPECT_EQ(doc["error"]["category"], "internal_error");
  EXPECT_EQ(doc["error"]["hint"], vmer::core::kInternalHint);
  EXPECT_FALSE(doc["error"].contains("retryable"));
}

}  // namespace
