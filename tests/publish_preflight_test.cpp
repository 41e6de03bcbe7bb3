/*
 * Pins the exact error lines that the publish preflight returns, and the changes it makes to the
 * payload passed in. Table tests build payloads by splicing JSON text: members go into a form,
 * forms into publishArgs, and RunTable runs the result and compares the whole error list. Order,
 * count and wording are therefore part of the contract, and a reworded message must be changed
 * here too. Tests outside the tables call the preflight directly because they need a hand-made
 * payload or also look at account ids, events or the rewritten JSON. One test checks the path rule
 * for excused web addresses by itself.
 */
#include "publish/preflight.hpp"

#include "cmd/publish_service.hpp"
#include "core/json.hpp"
#include "support/json_fixture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using vmer::core::Json;
using vmer::publish::NormalizationEvents;
using vmer::publish::PreflightResult;
using Lines = std::vector<std::string>;

namespace {

Json Parse(const std::string& text) { return vmer::testing::ParseFixture(text); }

Json Payload(const std::string& type, const std::string& publishArgs) {
  return vmer::testing::PublishPayload(type, publishArgs);
}

// One account form around a contentPublishForm and extra form members.
std::string Form(const std::string& extra, const std::string& content = R"({"title":"t"})") {
  // Text is joined without escaping, so extra must be comma-separated JSON members with no comma
  // at either end. Form("") gives {"platformAccountId":"a1","contentPublishForm":{"title":"t"}};
  // the comma is added for a non-empty extra alone, as a trailing one would be invalid JSON.
  std::string form = R"({"platformAccountId":"a1","contentPublishForm":)" + content;
  if (!extra.empty()) form += "," + extra;
  return form + "}";
}

// Bare members without braces, so they can be spliced into a form. The duration is above zero and
// coverKey equals cover.key, which lets rows about other subjects pass the resource checks.
const std::string kVideo = R"("video":{"key":"v","duration":3},"cover":{"key":"c"},"coverKey":"c")";
const std::string kImages = R"("images":[{"key":"i"}],"cover":{"key":"c"},"coverKey":"c")";
// Follows the path of the offending object. Some kinds add a query command after it, such as
// location and music, while groups end here.
const std::string kNoRaw =
    ": dynamic platform object must include complete \"raw\" data from a vmer query command";
// Used for addresses found anywhere in the form that is not excused; kUpload below belongs to
// uploaded resources. An address in cover.url yields both lines, kUpload first.
const std::string kExternal =
    ": external URL is not allowed in publish payload; upload resources first";
const std::string kUpload =
    ": external URL is not allowed; run \"vmer upload\" and use the returned key";
const std::string kPlaceholder =
    "; run prepare/schema fields (and schema get if needed) and replace template values before validate/publish";
const std::string kWeixin = "publishArgs.platformForms[\"微信公众号\"]";

// The forms argument is the inside of the array, so Args("") produces an empty accountForms and
// "{...},5" produces two entries. Members in extra become siblings of accountForms, which is where
// values shared between forms live.
std::string Args(const std::string& forms, const std::string& extra = "") {
  return R"({"accountForms":[)" + forms + "]" + (extra.empty() ? "" : "," + extra) + "}";
}

// Rows are filled by position, so reordering these fields would break the tables or swap name and
// type unnoticed. Empty lines mean that the payload must pass.
struct Case {
  const char* name;
  const char* type;
  std::vector<std::string> platforms;
  std::string publishArgs;
  Lines lines;
};

// EXPECT_EQ lets the remaining rows run after a mismatch, and the trace adds the row's name to the
// failure message.
void RunTable(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Parsed anew for each row because the preflight changes its payload; a shared one would carry
    // rewrites into the next row.
    Json payload = Payload(c.type, c.publishArgs);
    PreflightResult result =
        vmer::publish::PreflightWithTopicHTMLPolicy(c.type, c.platforms, payload, {});
    EXPECT_EQ(result.errors, c.lines);
  }
}

// Video and cover may sit on the form, inside contentPublishForm or in publishArgs, and a row
// covers each place. When a resource is missing from them, the line still names the form's path,
// as in accountForms[0].cover. A missing cover costs two lines, one for the object and one for
// coverKey.
TEST(PublishPreflight, ResourceLines) {
  // A duration of 0 or "3" counts as missing, while a video given as a string stops at the
  // "resource object" line without a second one about duration. List entries keep their index:
  // "i.png" and null are not objects, and {"size":1} is an object without a key. The content line
  // for articles is produced per form, so two forms repeat it although its path is the shared
  // publishArgs.content.
  RunTable({
      {"complete video", "video", {"抖音"}, Args(Form(kVideo)), {}},
      {"video duration 0",
       "video",
       {"抖音"},
       Args(Form(R"("video":{"key":"v","duration":0},"cover":{"key":"c"},"coverKey":"c")")),
       {"accountForms[0].video: missing uploaded video field \"duration\"; run \"vmer upload <file_path_or_url>\" "
        "with --auto-meta enabled and keep the returned duration"}},
      {"duration as text does not count",
       "video",
       {"抖音"},
       Args(Form(R"("video":{"key":"v","duration":"3"},"cover":{"key":"c"},"coverKey":"c")")),
       {"accountForms[0].video: missing uploaded video field \"duration\"; run \"vmer upload <file_path_or_url>\" "
        "with --auto-meta enabled and keep the returned duration"}},
      {"video as a plain string",
       "video",
       {"抖音"},
       Args(Form(R"("video":"v.mp4","cover":{"key":"c"},"coverKey":"c")")),
       {"accountForms[0].video: missing uploaded resource object"}},
      {"video and cover inside contentPublishForm",
       "video",
       {"抖音"},
       Args(Form("", R"({"video":{"key":"v","duration":1},"cover":{"key":"c"},"coverKey":"c"})")),
       {}},
      {"shared video and cover from publishArgs",
       "video",
       {"抖音"},
       Args(Form(""), R"("video":{"key":"v","duration":1},"cover":{"key":"c"},"coverKey":"c")"),
       {}},
      {"cover key differs",
       "video",
       {"抖音"},
       Args(Form(R"("video":{"key":"v","duration":3},"cover":{"key":"c"},"coverKey":"d")")),
       {"accountForms[0].coverKey: must match cover.key"}},
      {"image post without coverKey",
       "imageText",
       {"小红书"},
       Args(Form(R"("images":[{"key":"i"}],"cover":{"key":"c"})")),
       {"accountForms[0]: missing coverKey"}},
      {"image post without images; images of wrong types",
       "imageText",
       {"小红书"},
       Args(Form(R"("cover":{"key":"c"},"coverKey":"c")") + "," +
            Form(R"("images":["i.png",{"size":1},null],"cover":{"key":"c"},"coverKey":"c")")),
       {"accountForms[0].images: imageText publish requires at least one uploaded image",
        "accountForms[1].images[0]: missing uploaded resource object",
        "accountForms[1].images[1]: missing uploaded resource field \"key\"",
        "accountForms[1].images[2]: missing uploaded resource object"}},
      {"no cover anywhere",
       "imageText",
       {"小红书"},
       Args(Form(R"("images":[{"key":"i"}])")),
       {"accountForms[0].cover: missing uploaded resource object",
        "accountForms[0]: missing coverKey"}},
      {"article to douban needs no cover",
       "article",
       {"豆瓣"},
       Args(Form(""), R"("content":"c")"),
       {}},
      {"article elsewhere needs a cover",
       "article",
       {"知乎"},
       Args(Form(""), R"("content":"c")"),
       {"accountForms[0].cover: missing uploaded resource object",
        "accountForms[0]: missing coverKey"}},
      {"article without content, two forms",
       "article",
       {"豆瓣"},
       R"({"accountForms":[)" + Form("") + "," + Form("") + "]}",
       {"publishArgs.content: article publish requires content",
        "publishArgs.content: article publish requires content"}},
  });
}

// An empty platformAccountId falls back to account_id, which may be a number such as 7. A
// contentPublishForm of [] counts as missing, and an entry that is no object gets one line and no
// further checks.
TEST(PublishPreflight, FormAndPayloadLines) {
  // The scheduled time "17356896000a0" has the right length of 13, so the letter alone makes it
  // fail. Placeholders are matched on the trimmed whole value: " <title> " is reported as
  // "<title>", while "写 <title>" and "<<b>>" pass. The tags line precedes the title line although
  // title is written first, so expected lines do not follow the order of the JSON text.
  RunTable({
      {"account_id is read when platformAccountId is empty",
       "video",
       {"抖音"},
       Args(R"({"platformAccountId":"","account_id":7,"contentPublishForm":{},)" + kVideo + "}"),
       {}},
      {"no account, no contentPublishForm, not an object",
       "video",
       {"抖音"},
       Args(R"({"contentPublishForm":[],)" + kVideo + "},5"),
       {"accountForms[0]: missing platformAccountId", "accountForms[0]: missing contentPublishForm",
        "accountForms[1]: must be an object"}},
      {"empty account forms",
       "video",
       {"抖音"},
       Args(""),
       {"payload.accountForms must be a non-empty array"}},
      {"unsupported type",
       "story",
       {"抖音"},
       Args(Form(kVideo)),
       {"publish type \"story\" is not supported; expected video, imageText, or article"}},
      {"no platforms",
       "video",
       {},
       Args(Form(kVideo)),
       {"at least one target platform is required"}},
      {"scheduled time",
       "video",
       {"抖音"},
       Args(Form(kVideo, R"({"scheduledTime":"17356896000a0"})")),
       {"scheduledTime: must contain digits only"}},
      {"placeholders, whole values only",
       "video",
       {"抖音"},
       Args(Form(kVideo, R"({"title":" <title> ","desc":"写 <title>","tags":["<a>","<<b>>"]})")),
       {"accountForms[0].contentPublishForm.tags[0]: unresolved template placeholder \"<a>\"" +
            kPlaceholder,
        "accountForms[0].contentPublishForm.title: unresolved template placeholder \"<title>\"" +
            kPlaceholder}},
  });
}

TEST(PublishPreflight, WebAddressLines) {
  RunTable({
      {"music links, raw data and goods pictures are excused",
       "video",
       {"快手"},
       Args(Form(
           kVideo,
           R"({"music":{"id":"m","raw":{"u":"http://r"},"playUrl":"https://m","url":"http://m"},)"
           R"("shopping_cart":[{"id":"g","raw":{},"images":["http://g"],"mivoraImageUrl":"http://i"}],)"
           R"("raw":"http://x"})")),
       {}},
      {"a title holding a web address",
       "video",
       {"快手"},
       Args(Form(kVideo, R"({"title":"HTTPS://x.com/a"})")),
       {"accountForms[0].contentPublishForm.title" + kExternal}},
      {"a web address inside the cover",
       "video",
       {"快手"},
       Args(Form(
           R"("video":{"key":"v","duration":3},"cover":{"key":"c","url":"http://c"},"coverKey":"c")")),
       {"accountForms[0].cover.url" + kUpload, "accountForms[0].cover.url" + kExternal}},
      {"text that merely mentions an address",
       "video",
       {"快手"},
       Args(Form(kVideo, R"({"title":"see http://x"})")),
       {}},
  });
}

// An object that carries an id or a name needs a raw object beside it. The list in groups shows
// that "raw":[] does not satisfy this, whereas {"x":1} and {"text":"only text"} identify nothing
// and pass. Strings, numbers, null and empty lists in these fields pass as well.
TEST(PublishPreflight, DynamicObjectLines) {
  const std::string location =
      "; location must be copied from vmer query locations <account_id> [--query 关键词] --json";
  // Fields on the form are reported before those in contentPublishForm, hence music first in the
  // third row. For Douyin the path follows the wrapped shape: the cart item in the last row has no
  // data member in its text, yet its line ends in shopping_cart[0].data.
  RunTable({
      {"location without raw",
       "video",
       {"快手"},
       Args(Form(kVideo, R"({"location":{"id":"l","name":"西湖"}})")),
       {"accountForms[0].contentPublishForm.location" + kNoRaw + location}},
      {"Douyin location wrapped in data is judged by the inner object",
       "video",
       {"抖音"},
       Args(Form(kVideo, R"({"location":{"isScp":false,"data":{"id":"l"}}})")),
       {"accountForms[0].contentPublishForm.location.data" + kNoRaw + location}},
      {"lists, form-level fields and repair commands",
       "video",
       {"快手"},
       Args(Form(
           kVideo + R"(,"music":{"mivoraId":"m"})",
           R"({"challenges":[{"name":"c"},"tag",{"x":1}],"groups":[{"id":"g","raw":[]}],"shoppingCart":{"mivoraName":"g"}})")),
       {"accountForms[0].music" + kNoRaw +
            "; music must be copied from vmer query music <account_id> [--query 关键词] --json",
        "accountForms[0].contentPublishForm.challenges[0]" + kNoRaw +
            "; topic/challenge must be copied from vmer query challenges <account_id> [--query 关键词] [--type video] --json",
        "accountForms[0].contentPublishForm.groups[0]" + kNoRaw,
        "accountForms[0].contentPublishForm.shoppingCart" + kNoRaw +
            "; shopping cart goods must be copied from vmer query goods <account_id> [--query 关键词] --json"}},
      {"values of other types pass",
       "video",
       {"快手"},
       Args(Form(
           kVideo,
           R"({"location":"西湖","music":null,"goods":[1,true,[]],"collection":{"text":"only text"}})")),
       {}},
      {"Douyin cart item without raw keeps its data line",
       "video",
       {"抖音"},
       Args(Form(kVideo, R"({"shopping_cart":[{"mivoraId":"g","mivoraName":"商品"}]})")),
       {"accountForms[0].contentPublishForm.shopping_cart[0].data" + kNoRaw +
        "; shopping cart goods must be copied from vmer query goods <account_id> [--query 关键词] --json"}},
  });
}

// The limit is 512 * 1024 = 524288 bytes and is itself allowed. It applies to 视频号, 微信视频号 and
// shipinhao, with spaces around the name ignored.
TEST(PublishPreflight, ShipinhaoSizeLines) {
  // Puts one size on both the image and the cover, so a single number exercises both messages. The
  // size is spliced as JSON text, which keeps forms such as 1e20 intact until the parser reads
  // them.
  auto images = [](const std::string& size) {
    return Args(Form(R"("images":[{"key":"i","size":)" + size + R"(}],"cover":{"key":"c","size":)" +
                     size + R"(},"coverKey":"c")"));
  };
  // A size of 600000.5 exceeds the limit but is skipped for not being whole. 1e20 is whole yet too
  // large for a 64-bit integer, and the message must print its digits in full, not as an exponent.
  RunTable({
      {"exactly 512 KB passes", "imageText", {"视频号"}, images("524288"), {}},
      {"one byte more",
       "imageText",
       {" 视频号 "},
       images("524289"),
       {"accountForms[0].images[0].size: 视频号图片不能超过 512KB，当前为 524289 bytes",
        "accountForms[0].cover.size: 视频号封面不能超过 512KB，当前为 524289 bytes"}},
      {"other platforms have no limit", "imageText", {"小红书"}, images("524289"), {}},
      {"fractional or text sizes are not tested",
       "imageText",
       {"shipinhao"},
       images("600000.5"),
       {}},
      {"sizes beyond 64 bits",
       "imageText",
       {"微信视频号"},
       images("1e20"),
       {"accountForms[0].images[0].size: 视频号图片不能超过 512KB，当前为 100000000000000000000 bytes",
        "accountForms[0].cover.size: 视频号封面不能超过 512KB，当前为 100000000000000000000 bytes"}},
      {"video covers",
       "video",
       {"shipinhao"},
       Args(Form(
           R"("video":{"key":"v","duration":3},"cover":{"key":"c","size":600000},"coverKey":"c")")),
       {"accountForms[0].cover.size: 视频号封面不能超过 512KB，当前为 600000 bytes"}},
  });
}

// For this platform the articles come from platformForms, so the account form needs no
// contentPublishForm, cover or shared content.
TEST(PublishPreflight, WeixinAccountArticleLines) {
  const std::string form = R"({"platformAccountId":"w1"})";
  // In the third row the articles [1] under weixin.account would draw a "must be an object" line;
  // getting the 1-8 line instead proves that the empty list under the Chinese name was chosen. A
  // title of one space counts as missing, and a single categories object is checked without an
  // index. A cover on the account form is optional, but once present it needs a key and a matching
  // coverKey.
  RunTable({
      {"complete package, found under its key",
       "article",
       {"weixin.account"},
       Args(
           form,
           R"("platformForms":{"weixin.account":{"articles":[{"title":"t","content":"c","cover":{"key":"k"},)"
           R"("categories":[{"id":"1","raw":{}}]}]}})"),
       {}},
      {"no platform form",
       "article",
       {"微信公众号"},
       Args(form),
       {kWeixin + ": missing required platform form"}},
      {"Chinese name looked up first",
       "article",
       {"微信公众号"},
       Args(form,
            R"("platformForms":{"微信公众号":{"articles":[]},"weixin.account":{"articles":[1]}})"),
       {kWeixin + ".articles: must contain 1-8 articles"}},
      {"article lines",
       "article",
       {"微信公众号"},
       Args(
           form,
           R"("platformForms":{"微信公众号":{"articles":[5,{"title":" ","cover":"c","categories":{"name":"n"}}]}})"),
       {kWeixin + ".articles[0]: must be an object",
        kWeixin + ".articles[1].title: missing required field",
        kWeixin + ".articles[1].content: missing required field",
        kWeixin + ".articles[1].cover: missing uploaded resource object",
        kWeixin + ".articles[1].categories" + kNoRaw}},
      {"a cover on the account form is checked",
       "article",
       {"微信公众号"},
       Args(
           R"({"platformAccountId":"w1","cover":{"size":1}})",
           R"("platformForms":{"微信公众号":{"articles":[{"title":"t","content":"c","cover":{"key":"k"}}]}})"),
       {"accountForms[0].cover: missing uploaded resource field \"key\"",
        "accountForms[0]: missing coverKey"}},
  });
}

// When accountForms is not a list, the preflight stops at once: one general line, no account ids
// and no line about the action "x".
TEST(PublishPreflight, ShapeFailureIsTheOnlyLine) {
  Json payload = Parse(R"({"action":"x","publishArgs":{"accountForms":{}}})");
  auto result = vmer::publish::PreflightWithTopicHTMLPolicy("video", {"抖音"}, payload, {});
  EXPECT_EQ(result.errors, Lines{"Standard publish payload is required"});
  EXPECT_TRUE(result.accountIDs.empty());

  // A default-constructed value must take the same early exit instead of failing on a member
  // lookup.
  Json none;
  EXPECT_EQ(vmer::publish::PreflightWithTopicHTMLPolicy("video", {"抖音"}, none, {}).errors,
            Lines{"Standard publish payload is required"});
}

TEST(PublishPreflight, PayloadLinesComeFirst) {
  // Written out in full because Payload() takes just the type and publishArgs, and this test needs
  // its own outer members. The form is complete, so both lines come from the outer level.
  Json payload =
      Parse(R"({"action":"publish","publishType":"Video","platforms":["抖音"],"cover":5,)"
            R"("publishArgs":{"accountForms":[)" +
            Form(kVideo) + "]}}");
  auto result = vmer::publish::PreflightWithTopicHTMLPolicy("video", {"抖音"}, payload, {});
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(result.errors,
            (Lines{"publishType: got \"Video\", expected \"video\"", "cover: expected object"}));
}

// Three forms share the video and cover from publishArgs, so the second and third draw no resource
// lines. The third has an id of two spaces: it counts as present and is returned untrimmed,
// leaving the absent contentPublishForm as the sole error. The type " video " is accepted with its
// spaces.
TEST(PublishPreflight, AccountIdentifiersAndRewrites) {
  Json payload = Payload(
      "video",
      Args(Form(kVideo, R"({"description":"山 #户外","music":{"id":"m","text":"歌","raw":{}},)"
                        R"("scheduledTime":"1735689600000"})") +
               R"(,{"account_id":"a2","contentPublishForm":{}},{"platformAccountId":"  "})",
           R"("video":{"key":"v","duration":3},"cover":{"key":"c"},"coverKey":"c")"));
  NormalizationEvents events;
  auto result =
      vmer::publish::PreflightWithTopicHTMLPolicy(" video ", {"快手"}, payload, {}, &events);
  EXPECT_EQ(result.accountIDs, (Lines{"a1", "a2", "  "}));
  EXPECT_EQ(result.errors, Lines{"accountForms[2]: missing contentPublishForm"});
  const Json& content = payload["publishArgs"]["accountForms"][0]["contentPublishForm"];
  // The plain text and the hashtag become separate paragraphs; the topic's attribute drops the #
  // and its body keeps it.
  EXPECT_EQ(content["description"], R"(<p>山</p><p><topic text="户外">#户外</topic></p>)");
  // The time arrives as a string of 13 digits and is stored as a number.
  EXPECT_EQ(content["scheduledTime"], 1735689600000.0);
  EXPECT_EQ(content["music"]["mivoraId"], "m");
  // Turning the time into a number adds no event of its own. The assertion stops the test before
  // events[0] and events[1] could be read out of range.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].action, "map_identity_aliases");
  EXPECT_EQ(events[1].action, "description_topic_html");

  // The policy of a platform without description leaves the hashtags.
  Json again = Payload("video", Args(Form(kVideo, R"({"description":"#a"})")));
  // An entry with nothing in it differs from having no entry: with the empty policy above, the
  // description for the same platform was rewritten.
  vmer::publish::TopicHTMLPolicy policy{{"快手", {}}};
  vmer::publish::PreflightWithTopicHTMLPolicy("video", {"快手"}, again, policy);
  EXPECT_EQ(again["publishArgs"]["accountForms"][0]["contentPublishForm"]["description"], "#a");
}

// Passing a media inspector makes the preflight read the file named by cover.source. The path does
// not exist, so inspection fails and becomes an error line, whose path starts at publishArgs,
// unlike the other form lines.
TEST(PublishPreflight, MetadataFailureLine) {
  Json payload = Payload(
      "video",
      Args(Form(
          R"("video":{"key":"v","duration":3},"cover":{"key":"c","source":"/nonexistent/c.png"},"coverKey":"c")")));
  auto result = vmer::publish::PreflightWithTopicHTMLPolicy("video", {"快手"}, payload, {}, nullptr,
                                                            vmer::cmd::MediaInspector());
  ASSERT_EQ(result.errors.size(), 1u);
  // rfind with position 0 can match at the start alone, which makes this a prefix test. The reason
  // after the colon is left open.
  EXPECT_EQ(
      result.errors[0].rfind(
          "publishArgs.accountForms[0].cover: failed to inspect media metadata from \"/nonexistent/c.png\": ",
          0),
      0u)
      << result.errors[0];
  // The local source path is removed from the cover even though reading it failed.
  EXPECT_EQ(payload["publishArgs"]["accountForms"][0]["cover"], Parse(R"({"key":"c"})"));
}

// Names are compared as whole path segments: rawData is not raw, and musicx is not music. Within
// music the link members are excused but cover is not, and images are excused inside a cart but
// not at the top.
TEST(PublishPreflight, ExcusedWebAddressPaths) {
  for (const char* path :
       {"$.contentPublishForm.music.raw", "$.a.raw.b", "$.music[0].url", "$.music.playUrl",
        "$.shopping_cart[0].images[1]", "$.shoppingCart[0].images[0].url", "$.x.mivoraImage",
        "$.x.mivoraImageUrl"}) {
    EXPECT_TRUE(vmer::publish::ShouldIgnoreExternalURLPath(path)) << path;
  }
  for (const char* path :
       {"$.title", "$.rawData", "$.music.cover", "$.musicx.url", "$.images[0]", "$.cover.url"}) {
    EXPECT_FALSE(vmer::publish::ShouldIgnoreExternalURLPath(path)) << path;
  }
}

}  // namespace

namespace {

TEST(PublishPreflight, DeepAndOddValuesGiveLinesNotFailures) {
  // Lists nested close to the reader's depth cap, a category hierarchy of
  // 300 levels, numbers beyond 64 bits, control characters in keys.
  std::string lists(900, '[');
  // With the five levels around it and the object in the middle, the payload nests 5 + 900 + 1 =
  // 906 deep.
  lists += R"({"id":"x"})" + std::string(900, ']');
  std::string category = R"({"mivoraId":"leaf","mivoraName":"t","raw":{}})";
  // Builds from the inside out: each pass wraps the text so far in a new parent, leaving the leaf
  // under 300 ancestors. An empty raw object is enough for a node to pass.
  for (int i = 0; i < 300; ++i)
    category = R"({"mivoraId":"c","mivoraName":"t","raw":{},"child":[)" + category + "]}";
  // 18446744073709551616 is 2^64, one more than an unsigned 64-bit integer holds. It sits under a
  // key of control characters, so the search for scheduledTime has to pass through such a key. The
  // duration 1e308 is still a finite double and counts as present.
  Json payload = Payload(
      "video",
      Args(Form(R"("video":{"key":"v","duration":1e308},"cover":{"key":"c"},"coverKey":"c")",
                R"({"music":)" + lists + R"(,"category":)" + category +
                    R"(,"\u0001\n":{"scheduledTime":18446744073709551616}})")));
  // If the reader had refused this nesting, the checks below would say nothing about the
  // preflight, so the test ends here.
  ASSERT_TRUE(payload.is_object());
  NormalizationEvents events;
  auto result =
      vmer::publish::PreflightWithTopicHTMLPolicy("video", {"快手"}, payload, {}, &events);
  std::string musicLabel = "accountForms[0].contentPublishForm.music";
  // The line's path gains one index for each list around the object, 900 in total.
  for (int i = 0; i < 900; ++i) musicLabel += "[0]";
  EXPECT_EQ(
      result.errors,
      (Lines{
          "scheduledTime: must be a 13-digit Unix timestamp in milliseconds",
          musicLabel + kNoRaw +
              "; music must be copied from vmer query music <account_id> [--query 关键词] --json"}));
  // Reshaping the whole hierarchy is recorded as one event, not one per node.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].action, "map_frontend_shape");
  // The hierarchy became platform data all the way down.
  const Json* node = &payload["publishArgs"]["accountForms"][0]["contentPublishForm"]["category"];
  // Descends through children, the new name of child, by pointer so that no subtree is copied. The
  // 300 wrappers must give 300 steps; a lower count would mean that the renaming stopped partway.
  int depth = 0;
  while (node->contains("children")) {
    node = &(*node)["children"][0];
    ++depth;
  }
  EXPECT_EQ(depth, 300);
  EXPECT_EQ((*node)["id"], "leaf");
}

}  // namespace
