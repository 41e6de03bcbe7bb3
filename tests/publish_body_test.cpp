/*
 * Checks how a user's payload becomes the body of a publish request. Build passes the payload and
 * its publishArgs on with a chosen type, platform and channel; the result pairs the body with a
 * record of the fields that were filled in and the path each value came from. Fields already set
 * in the payload win, then come account forms, shared arguments or platform articles, and fixed
 * defaults. The last test covers draft detection, which reads a body directly.
 */
#include "publish/body.hpp"

#include "support/json_fixture.hpp"

#include <gtest/gtest.h>

namespace vmer {
namespace {

using testing::ParseFixture;

// Wraps the one platform in a list and passes publishArgs from the same payload, so a test can
// vary type, platform, channel and client while the payload stays fixed.
publish::PublishBody Build(const core::Json& payload, const std::string& type,
                           const std::string& platform, const std::string& channel = "cloud",
                           const std::string& client = "") {
  const core::Json* args = core::Member(payload, "publishArgs");
  return publish::BuildPublishBodyWithInferred(payload, args, type, {platform}, channel, client);
}

TEST(PublishBodyTest, PinsTypePlatformAndChannelAndDropsAction) {
  core::Json payload = ParseFixture(R"({
    "action":"publish","publishType":"video","platforms":["抖音","小红书"],"taskSetId":"t-1",
    "clientId":"c","extra":{"k":1},
    "publishArgs":{"accountForms":[{"platformAccountId":"a","cover":{"key":"c.png"},"coverKey":"c.png",
      "contentPublishForm":{"title":"T","description":"D"}}]}})");
  // The arguments override the payload: its two platforms shrink to the one given here, and the
  // type is trimmed before use.
  auto built = Build(payload, " video ", "抖音");
  const core::Json& body = built.body;
  EXPECT_FALSE(body.contains("action"));
  EXPECT_FALSE(body.contains("clientId"));
  EXPECT_EQ(body["platforms"], core::Json::array({"抖音"}));
  EXPECT_EQ(body["publishType"], "video");
  EXPECT_EQ(body["publishChannel"], "cloud");
  EXPECT_EQ(body["taskSetId"], "t-1");
  EXPECT_EQ(body["extra"], payload["extra"]);
  EXPECT_EQ(body["isDraft"], false);
  EXPECT_EQ(body["isAppContent"], false);
  // Defaults are recorded as inferred too, so a caller can tell a filled-in false from one the
  // user wrote.
  EXPECT_EQ(built.inferred.at("isDraft").sourcePath, "default");
  EXPECT_EQ(built.inferred.at("isAppContent").sourcePath, "default");
  EXPECT_EQ(body["cover"], payload["publishArgs"]["accountForms"][0]["cover"]);
  EXPECT_EQ(built.inferred.at("cover").sourcePath, "publishArgs.accountForms[0].cover");
  EXPECT_EQ(body["coverKey"], "c.png");
  EXPECT_EQ(built.inferred.at("coverKey").sourcePath, "publishArgs.accountForms[0].coverKey");
  // The form has both a title and a description; the description is preferred.
  EXPECT_EQ(body["desc"], "D");
  EXPECT_EQ(built.inferred.at("desc").sourcePath,
            "publishArgs.accountForms[0].contentPublishForm.description");

  // Only the local channel carries a client, and it is the argument, not the payload's own "c".
  auto local = Build(payload, "video", "抖音", "local", "client-9");
  EXPECT_EQ(local.body["publishChannel"], "local");
  EXPECT_EQ(local.body["clientId"], "client-9");
  // An empty channel falls back to cloud, which also drops the client.
  auto noChannel = Build(payload, "video", "抖音", "", "client-9");
  EXPECT_EQ(noChannel.body["publishChannel"], "cloud");
  EXPECT_FALSE(noChannel.body.contains("clientId"));
}

TEST(PublishBodyTest, InferredRecordsPrintValueThenSourcePath) {
  // Listed with isDraft first but printed with desc first: fields come out sorted by name, whereas
  // value stays ahead of sourcePath inside each record.
  publish::InferredFields fields = {{"isDraft", {core::Json(false), "default"}},
                                    {"desc", {core::Json("d"), "publishArgs.content"}}};
  EXPECT_EQ(
      publish::ToJson(fields).dump(),
      R"({"desc":{"value":"d","sourcePath":"publishArgs.content"},"isDraft":{"value":false,"sourcePath":"default"}})");
}

TEST(PublishBodyTest, CoverKeyFallsBackToTheCoverItself) {
  core::Json payload = ParseFixture(R"({"publishArgs":{"accountForms":[
      {"cover":{"key":" k1 "},"contentPublishForm":{"title":"  ","content":"C"}}]}})");
  // The blank title is passed over in favour of content, and the key is trimmed from " k1 " to
  // "k1". Its source path is "cover.key" because it is read from the cover already placed in the
  // body.
  auto built = Build(payload, "imageText", "小红书");
  EXPECT_EQ(built.body["coverKey"], "k1");
  EXPECT_EQ(built.inferred.at("coverKey").sourcePath, "cover.key");
  EXPECT_EQ(built.body["desc"], "C");
  EXPECT_EQ(built.inferred.at("desc").sourcePath,
            "publishArgs.accountForms[0].contentPublishForm.content");
}

TEST(PublishBodyTest, FieldsThePayloadSetAreKept) {
  core::Json payload = ParseFixture(R"({"cover":null,"coverKey":"own","desc":"mine","isDraft":true,
      "isAppContent":"x","publishArgs":{"cover":{"key":"shared"},"accountForms":[
      {"contentPublishForm":{"description":"D"}}]}})");
  auto built = Build(payload, "video", "抖音");
  // Presence decides, not the value: a null cover and a string in isAppContent both stay, and the
  // shared cover in publishArgs is not used.
  EXPECT_TRUE(built.inferred.empty());
  EXPECT_TRUE(built.body["cover"].is_null());
  EXPECT_EQ(built.body["desc"], "mine");
  EXPECT_EQ(built.body["isAppContent"], "x");
  EXPECT_TRUE(publish::InferMivoraDraft(built.body));

  // A desc of only spaces counts as missing, unlike the null cover above, so the title fills it.
  core::Json blankDesc = ParseFixture(R"({"desc":"   ","publishArgs":{"accountForms":[
      {"contentPublishForm":{"title":"T"}}]}})");
  auto inferred = Build(blankDesc, "video", "抖音");
  EXPECT_EQ(inferred.body["desc"], "T");
  EXPECT_EQ(inferred.inferred.at("desc").sourcePath,
            "publishArgs.accountForms[0].contentPublishForm.title");
  // With no cover to be found the fields are left out altogether, not set to null.
  EXPECT_FALSE(inferred.body.contains("cover"));
  EXPECT_FALSE(inferred.body.contains("coverKey"));
  EXPECT_FALSE(publish::InferMivoraDraft(inferred.body));
}

TEST(PublishBodyTest, ArticleContentLeavesTheFormsButStaysInPublishArgs) {
  core::Json payload = ParseFixture(R"({"publishArgs":{"content":"<p>body</p>","accountForms":[
      "skip", {"contentPublishForm":{"content":"<p>body</p>","title":"标题"}},
      {"contentPublishForm":{"content":"x"}}]}})");
  auto built = Build(payload, "article", "豆瓣");
  // The "skip" entry stays in the array, so the forms sit at indexes 1 and 2 here. The source path
  // below counts only the object entries, which is why it says accountForms[0] for the same form.
  // Content goes from both forms, whether or not it equals the shared text.
  const core::Json& forms = built.body["publishArgs"]["accountForms"];
  EXPECT_FALSE(forms[1]["contentPublishForm"].contains("content"));
  EXPECT_FALSE(forms[2]["contentPublishForm"].contains("content"));
  EXPECT_EQ(built.body["publishArgs"]["content"], "<p>body</p>");
  EXPECT_EQ(built.body["desc"], "标题");
  EXPECT_EQ(built.inferred.at("desc").sourcePath,
            "publishArgs.accountForms[0].contentPublishForm.title");
  // Other types keep the form's content.
  auto video = Build(payload, "video", "抖音");
  EXPECT_EQ(video.body["publishArgs"]["accountForms"][1]["contentPublishForm"]["content"],
            "<p>body</p>");
}

TEST(PublishBodyTest, WeixinArticleSuppliesCoverKeyAndDesc) {
  core::Json payload = ParseFixture(R"({"publishArgs":{"platformForms":{"weixin.account":{
      "articles":[1,{"title":"标题","digest":"  ","content":"正文","cover":{"key":"wx.png"}}]}},
      "accountForms":[{"platformAccountId":"a"}]}})");
  // The form is stored under "weixin.account" but found for the Chinese name, and the source paths
  // print the name as it was passed in. The leading 1 is not an object and is not counted, so the
  // article is articles[0].
  auto built = Build(payload, "article", "微信公众号");
  EXPECT_EQ(built.body["cover"], (core::Json{{"key", "wx.png"}}));
  EXPECT_EQ(built.inferred.at("cover").sourcePath,
            "publishArgs.platformForms[微信公众号].articles[0].cover");
  EXPECT_EQ(built.body["coverKey"], "wx.png");
  EXPECT_EQ(built.inferred.at("coverKey").sourcePath,
            "publishArgs.platformForms[微信公众号].articles[0].cover.key");
  // The digest is blank, so the title is taken, ahead of the article's content.
  EXPECT_EQ(built.body["desc"], "标题");
  EXPECT_EQ(built.inferred.at("desc").sourcePath,
            "publishArgs.platformForms[微信公众号].articles[0].title");
}

TEST(PublishBodyTest, PlatformDraftDetection) {
  struct Case {
    const char* body;
    bool draft;
  };
  std::vector<Case> cases = {
      {R"({"publishArgs":{"platformForms":{"微信公众号":{"pubType":0}},
          "accountForms":[{"contentPublishForm":{"pubType":1}}]}})",
       true},
      {R"({"publishArgs":{"platformForms":{"微信公众号":{"pubType":1}},
          "accountForms":[{"contentPublishForm":{"pubType":0}}]}})",
       false},
      {R"({"publishArgs":{"platformForms":{"微信公众号":{"pubType":"0"}},
          "accountForms":[{"contentPublishForm":{"pubType":0.7}}]}})",
       true},
      {R"({"publishArgs":{"accountForms":[{"contentPublishForm":{"pubType":"0"}}]}})", false},
      {R"({"publishArgs":{"accountForms":[null,{"contentPublishForm":{"pubType":-0.5}}]}})", true},
      {R"({"publishArgs":{"accountForms":[]}})", false},
      {R"({})", false},
  };
  // A numeric pubType in the platform form decides before the account forms are looked at. The
  // string "0" is no number, so the third case goes on to 0.7, which is cut toward zero to 0 and
  // means draft; -0.5 likewise becomes 0. With no numeric pubType anywhere the answer is false.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(publish::IsPlatformDraftPublish(ParseFixture(c.body)), c.draft);
  }
}

}  // namespace
}  // namespace vmer
