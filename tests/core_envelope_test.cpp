#include "core/envelope.hpp"

#include <gtest/gtest.h>

#include <sstream>

using vmer::core::Error;
using vmer::core::Json;

namespace {

TEST(Envelopes, SuccessKeysAndOmission) {
  std::ostringstream out;
  ASSERT_TRUE(vmer::core::Success(out, "accounts.list",
                                  Json{{"size", 1.0}, {"items", Json::array()}, {"hasNext", true}})
                  .ok());
  EXPECT_EQ(out.str(),
            "{\n  \"ok\": true,\n  \"action\": \"accounts.list\",\n  \"version\": \"3.2.2\",\n"
            "  \"data\": {\n    \"hasNext\": true,\n    \"items\": [],\n    \"size\": 1\n  }\n}\n");

  std::ostringstream bare;
  ASSERT_TRUE(vmer::core::Success(bare, "help", std::nullopt).ok());
  EXPECT_EQ(bare.str(),
            "{\n  \"ok\": true,\n  \"action\": \"help\",\n  \"version\": \"3.2.2\"\n}\n");

  std::ostringstream notice;
  ASSERT_TRUE(vmer::core::SuccessWithNotice(notice, "", Json::object(), Json("n")).ok());
  EXPECT_EQ(
      notice.str(),
      "{\n  \"ok\": true,\n  \"version\": \"3.2.2\",\n  \"data\": {},\n  \"_notice\": \"n\"\n}\n");
}

TEST(Envelopes, SuccessWriteFailureIsReported) {
  std::ostringstream out;
  out.setstate(std::ios::badbit);
  EXPECT_FALSE(vmer::core::Success(out, "x", Json(1.0)).ok());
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
  EXPECT_EQ(vmer::core::PrintError(usage, Error::Usage("").WithNextCommand("vmer x --help"),
                                   "run command"),
            2);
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
