/*
 * Exercises the payload checks in vmer::publish: the shape gate that returns an error object, the
 * field checks that append text lines, and the helpers for publish types, field text, web
 * addresses, tree walks and platform forms. The larger tests are tables whose rows hold JSON text
 * and the expected outcome; a loop parses the text, calls the function and compares, with
 * SCOPED_TRACE naming the failing row. Functions that gather problems append to a vector owned by
 * the caller, so whole vectors are compared, which pins wording, order and number of lines
 * together. Several checks compare addresses, because a result must be the node inside the parsed
 * payload.
 */
#include "publish/payload.hpp"
#include "publish/resource.hpp"

#include "core/json.hpp"
#include "support/json_fixture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using vmer::core::Json;
using Lines = std::vector<std::string>;

namespace {

Json Parse(const std::string& text) { return vmer::testing::ParseFixture(text); }

// A well-formed payload with the given top-level members replaced or added.
std::string Payload(const std::string& extra = "") {
  // The outer braces are left off so that extra members can be joined on before the object is
  // closed. An extra of "action":"Publish" gives text with two action members, the good one first.
  std::string base =
      R"("action":"publish","publishType":"video","platforms":["抖音"],"publishArgs":{"accountForms":[{"platformAccountId":"a1"}]})";
  // Joining an empty extra would leave a trailing comma, which is not valid JSON.
  if (extra.empty()) return "{" + base + "}";
  // Later members win when the reader sees a key twice.
  return "{" + base + "," + extra + "}";
}

TEST(PublishPayload, ValidateAndExtractPublishArgsLines) {
  struct Case {
    const char* name;
    std::string payload;
    // Lines expected after the seeded first one; an empty list means the payload is accepted.
    Lines want;
    // The publish type asked for, against which the payload's own value is compared. Rows leave it
    // out unless they need something other than video.
    const char* type = "video";
  };
  // A missing or non-object publishArgs ends the check with one line, so the bad action and
  // platforms beside it go unreported. Otherwise checking goes on and lines pile up in a fixed
  // order, as the last row shows. Blanks around publishType are ignored when comparing, yet the
  // message quotes the value as written, and only null or absence counts as missing. Optional
  // members may be absent, but a present null is a type error. Inside cover, members are visited
  // by key, so list is reported before src.
  const std::vector<Case> cases = {
      {"well-formed", Payload(), {}},
      {"missing publishArgs stops everything",
       R"({"action":"nope","platforms":5})",
       {"publishArgs: missing required object"}},
      {"publishArgs not an object",
       R"({"publishArgs":[1]})",
       {"publishArgs: missing required object"}},
      {"wrong action", Payload(R"("action":"Publish")"), {"action: must equal \"publish\""}},
      {"missing action",
       R"({"publishType":"video","platforms":["抖音"],"publishArgs":{}})",
       {"action: must equal \"publish\""}},
      {"missing publishType",
       Payload(R"("publishType":null)"),
       {"publishType: missing required field"}},
      {"publishType with blanks matches", Payload(R"("publishType":"  video\n")"), {}},
      {"publishType differs in case",
       Payload(R"("publishType":"Video")"),
       {"publishType: got \"Video\", expected \"video\""}},
      {"publishType quoted with escapes",
       Payload(R"("publishType":"a\"b\n")"),
       {"publishType: got \"a\\\"b\\n\", expected \"imageText\""},
       "imageText"},
      {"blank publishType is not missing",
       Payload(R"("publishType":"  ")"),
       {"publishType: got \"  \", expected \"video\""}},
      {"publishType as a number",
       Payload(R"("publishType":1e6)"),
       {"publishType: got \"1e+06\", expected \"video\""}},
      {"platforms as a single string",
       Payload(R"("platforms":"抖音")"),
       {"platforms: must be a non-empty array"}},
      {"empty platforms", Payload(R"("platforms":[])"), {"platforms: must be a non-empty array"}},
      {"blank and non-string platforms",
       Payload(R"("platforms":["抖音"," 　",3,null])"),
       {"platforms[1]: must be a non-empty string", "platforms[2]: must be a non-empty string",
        "platforms[3]: must be a non-empty string"}},
      {"channel in capitals",
       Payload(R"("publishChannel":"Cloud")"),
       {"publishChannel: must be \"cloud\" or \"local\""}},
      {"empty channel is fine", Payload(R"("publishChannel":"")"), {}},
      {"local without client",
       Payload(R"("publishChannel":"local")"),
       {"clientId: required when publishChannel is local"}},
      {"local with client", Payload(R"("publishChannel":"local","clientId":"c1")"), {}},
      {"local with a numeric client",
       Payload(R"("publishChannel":"local","clientId":7)"),
       {"clientId: expected string"}},
      {"cover not an object", Payload(R"("cover":null)"), {"cover: expected object"}},
      {"cover without key",
       Payload(R"("cover":{"size":1})"),
       {"cover: missing uploaded resource field \"key\""}},
      {"cover with an empty key",
       Payload(R"("cover":{"key":""})"),
       {"cover: missing uploaded resource field \"key\""}},
      {"cover with a web address",
       Payload(R"("cover":{"key":"k","src":"HTTPS://x","list":["http://y"]})"),
       {"cover.list[0]: external URL is not allowed; run \"vmer upload\" and use the returned key",
        "cover.src: external URL is not allowed; run \"vmer upload\" and use the returned key"}},
      {"no mismatch line while cover.key is empty",
       Payload(R"("cover":{"key":""},"coverKey":"k2")"),
       {"cover: missing uploaded resource field \"key\""}},
      {"numeric cover key compared by its text",
       Payload(R"("cover":{"key":5},"coverKey":"5")"),
       {}},
      {"cover key mismatch",
       Payload(R"("cover":{"key":"k1"},"coverKey":"k2")"),
       {"coverKey: must match cover.key"}},
      {"cover key matches", Payload(R"("cover":{"key":"k1"},"coverKey":"k1")"), {}},
      {"no cover key, no mismatch", Payload(R"("cover":{"key":"k1"})"), {}},
      {"non-string optional keys",
       Payload(R"("coverKey":1,"taskSetId":123,"desc":null,"clientId":{})"),
       {"coverKey: expected string", "taskSetId: expected string", "desc: expected string",
        "clientId: expected string"}},
      {"isDraft as text", Payload(R"("isDraft":"true")"), {"isDraft: expected boolean"}},
      {"isDraft null", Payload(R"("isDraft":null)"), {"isDraft: expected boolean"}},
      {"isDraft true", Payload(R"("isDraft":true)"), {}},
      {"every problem in order",
       R"({"action":1,"publishType":"article","platforms":[""],"publishChannel":"x","cover":5,"desc":2,"isDraft":0,"publishArgs":{}})",
       {"action: must equal \"publish\"", "publishType: got \"article\", expected \"video\"",
        "platforms[0]: must be a non-empty string",
        "publishChannel: must be \"cloud\" or \"local\"", "cover: expected object",
        "desc: expected string", "isDraft: expected boolean"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json payload = Parse(c.payload);
    // A seeded line shows that the function appends to what the caller has gathered and neither
    // clears nor reorders it.
    Lines errors{"earlier line"};
    Json* args = vmer::publish::ValidateAndExtractPublishArgs(c.type, {"抖音"}, payload, errors);
    // front() and erase() need an element, so an emptied list must stop the test here.
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.front(), "earlier line");
    errors.erase(errors.begin());
    EXPECT_EQ(errors, c.want);
    // The pointer depends only on publishArgs being an object. It comes back even when lines were
    // added, so a caller has to judge the payload by the lines and not by the pointer.
    if (payload.contains("publishArgs") && payload["publishArgs"].is_object()) {
      EXPECT_EQ(args, &payload["publishArgs"]);
    } else {
      EXPECT_EQ(args, nullptr);
    }
  }
}

TEST(PublishPayload, RequireStandardPayload) {
  struct Case {
    const char* name;
    // nullopt becomes a null pointer in the call, while the text null becomes a JSON null that is
    // passed by address. Both must give the same refusal.
    std::optional<std::string> payload;
    const char* message;  // nullptr: accepted
    const char* detail;
    const char* hint;
  };
  // Hints vary with the reason for refusal: this one goes with a missing or non-object
  // publishArgs, the next with accountForms that is not an array, the last with accountForms at
  // the top level.
  const char* kShapeHint =
      "请使用标准请求体：顶层包含 action、publishType、platforms、publishArgs，业务字段放在 publishArgs.accountForms[].contentPublishForm。";
  const char* kFormsHint =
      "请将账号发布数据放到 publishArgs.accountForms[] 下，不再支持顶层 accountForms 或直接内层表单结构。";
  const char* kLegacyHint =
      "请改用标准请求体：顶层保留 action、publishType、platforms、publishArgs，账号数据放到 publishArgs.accountForms[]。";
  // The order of the tests shows here. A top-level accountForms is refused by its mere presence,
  // even as null and even beside a good publishArgs. Only then is publishArgs looked at, and after
  // it the accountForms inside. An empty list passes this gate; preflight reports it with a line
  // of its own.
  const std::vector<Case> cases = {
      {"no payload", std::nullopt, "Standard publish payload is required", "missing payload body",
       "请使用标准请求体：顶层包含 action、publishType、platforms、publishArgs。"},
      {"null payload", "null", "Standard publish payload is required", "missing payload body",
       "请使用标准请求体：顶层包含 action、publishType、platforms、publishArgs。"},
      {"legacy accountForms wins over a good publishArgs",
       R"({"accountForms":[],"publishArgs":{"accountForms":[{}]}})",
       "Legacy publish payload is not supported", "top-level accountForms is deprecated",
       kLegacyHint},
      {"legacy accountForms even when null", R"({"accountForms":null})",
       "Legacy publish payload is not supported", "top-level accountForms is deprecated",
       kLegacyHint},
      {"empty account forms pass", R"({"publishArgs":{"accountForms":[]}})", nullptr, nullptr,
       nullptr},
      {"account forms not an array", R"({"publishArgs":{"accountForms":{}}})",
       "Standard publish payload is required", "publishArgs.accountForms must be a non-empty array",
       kFormsHint},
      {"publishArgs without account forms", R"({"publishArgs":{}})",
       "Standard publish payload is required", "publishArgs.accountForms must be a non-empty array",
       kFormsHint},
      {"publishArgs missing", R"({"action":"publish"})", "Standard publish payload is required",
       "missing publishArgs object", kShapeHint},
      {"publishArgs not an object", R"({"publishArgs":"x"})",
       "Standard publish payload is required", "missing publishArgs object", kShapeHint},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json payload;
    if (c.payload) payload = Parse(*c.payload);
    auto err = vmer::publish::RequireStandardPayload(c.payload ? &payload : nullptr);
    // Accepted rows hold null for detail and hint too, so the loop must move on before comparing
    // strings with them.
    if (c.message == nullptr) {
      EXPECT_TRUE(err.ok());
      continue;
    }
    ASSERT_FALSE(err.ok());
    // Type, code, retry flag, empty next command and exit status 2 are the same for the refusals
    // in this table; message, details and hint depend on the row.
    EXPECT_EQ(err.error().type, "validation_error");
    EXPECT_EQ(err.error().code, "MIVORA_USAGE_ERR");
    EXPECT_EQ(err.error().message, c.message);
    EXPECT_EQ(err.error().details, Json::array({c.detail}));
    EXPECT_EQ(err.error().hint, c.hint);
    EXPECT_TRUE(err.error().retryable);
    EXPECT_EQ(err.error().nextCommand, "");
    EXPECT_EQ(err.error().ProcessExitCode(), 2);
  }
}

TEST(PublishPayload, PublishTypesAndText) {
  // Only the ends are trimmed; letter case is kept, so Video and video stay different types.
  EXPECT_EQ(vmer::publish::NormalizePublishType(" \timageText\n"), "imageText");
  EXPECT_EQ(vmer::publish::NormalizePublishType("Video"), "Video");
  EXPECT_TRUE(vmer::publish::SamePublishType(" video", "video\t"));
  EXPECT_FALSE(vmer::publish::SamePublishType("Video", "video"));

  // Strings come back untrimmed and other values as text: 1000000 turns into 1e+06, 0.0001 stays
  // decimal, 0.00001 becomes 1e-05. Objects print their members by key, so a comes before b
  // although b is written first. A null field, a missing one and an empty string all give empty
  // text, so a caller that must tell them apart has to test for presence itself.
  Json obj = Parse(
      R"({"s":" a ","t":true,"n":1000000,"f":0.0001,"small":0.00001,"z":null,"o":{"b":1,"a":null},"l":[],"e":""})");
  using vmer::publish::StringField;
  EXPECT_EQ(StringField(obj, "s"), " a ");
  EXPECT_EQ(StringField(obj, "t"), "true");
  EXPECT_EQ(StringField(obj, "n"), "1e+06");
  EXPECT_EQ(StringField(obj, "f"), "0.0001");
  EXPECT_EQ(StringField(obj, "small"), "1e-05");
  EXPECT_EQ(StringField(obj, "z"), "");
  EXPECT_EQ(StringField(obj, "missing"), "");
  EXPECT_EQ(StringField(obj, "o"), "map[a:<nil> b:1]");
  EXPECT_EQ(StringField(obj, "l"), "[]");
  EXPECT_EQ(StringField(obj, "e"), "");
  // Only objects have fields; a name that looks like an index does not reach into an array.
  EXPECT_EQ(StringField(Json::array({1}), "0"), "");

  Json payload = Parse(R"({"publishArgs":{"x":1}})");
  // Comparing addresses proves that the node inside the payload is returned, which equal values
  // would not. The call through a const reference further down must reach the same node.
  EXPECT_EQ(vmer::publish::ExtractPublishArgs(payload), &payload["publishArgs"]);
  Json notObject = Parse(R"({"publishArgs":[]})");
  EXPECT_EQ(vmer::publish::ExtractPublishArgs(notObject), nullptr);
  const Json& constPayload = payload;
  EXPECT_EQ(vmer::publish::ExtractPublishArgs(constPayload), &payload["publishArgs"]);
}

TEST(PublishPayload, ExternalURLs) {
  using vmer::publish::IsExternalURL;
  // The test looks at the start of the text only, ignores letter case and does not trim, so a
  // leading blank is enough to make the answer false.
  EXPECT_TRUE(IsExternalURL("http://a"));
  EXPECT_TRUE(IsExternalURL("HtTpS://a"));
  EXPECT_FALSE(IsExternalURL(" http://a"));
  EXPECT_FALSE(IsExternalURL("ftp://a"));
  EXPECT_FALSE(IsExternalURL("https:/a"));
  // A lone 0xff byte is not valid UTF-8; it must count as ordinary leading text, not cause a
  // failure.
  EXPECT_FALSE(IsExternalURL(std::string("\xff") + "http://"));
}

TEST(PublishPayload, WalkVisitsEveryValueInOrderAtAnyDepth) {
  Json value = Parse(R"({"b":[1,{"c":"x"}],"a":{}})");
  Lines seen;
  vmer::publish::Walk(value, "$", [&](const Json& v, const std::string& path) {
    seen.push_back(path + "=" + vmer::core::TextForm(v));
  });
  // A parent is visited before its children, members go by key and list items by index. Hence $.a
  // comes before $.b although the text has b first, and the root is reported too.
  EXPECT_EQ(seen, (Lines{"$=map[a:map[] b:[1 map[c:x]]]", "$.a=map[]", "$.b=[1 map[c:x]]",
                         "$.b[0]=1", "$.b[1]=map[c:x]", "$.b[1].c=x"}));

  std::string deep;
  // Each round opens an object and a list, so 900 rounds nest 1800 levels. The 490 rounds used
  // below nest 980, plus one for the innermost object.
  for (int i = 0; i < 900; ++i) deep += R"({"k":[)";
  deep += R"("http://x")";
  for (int i = 0; i < 900; ++i) deep += "]}";
  // Nesting too deep for the reader is refused; half of it is walked.
  ASSERT_FALSE(vmer::core::ParseJSON(deep));
  std::string half;
  for (int i = 0; i < 490; ++i) half += R"({"k":[)";
  half += R"({"key":"http://x"})";
  for (int i = 0; i < 490; ++i) half += "]}";
  Json resource = Parse(half);
  Lines errors;
  // Two lines are due: the outermost object has only k and so lacks key, and the walk finds the
  // address at the very bottom.
  vmer::publish::RequireUploadedResource(&resource, "cover", errors);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0], "cover: missing uploaded resource field \"key\"");
  std::string path;
  // One round adds member k and index 0 to the path, so .k[0] is repeated 490 times before the
  // final .key.
  for (int i = 0; i < 490; ++i) path += ".k[0]";
  EXPECT_EQ(errors[1],
            "cover" + path +
                ".key: external URL is not allowed; run \"vmer upload\" and use the returned key");
}

TEST(PublishPayload, RequireUploadedResourceAcceptsAnyNonEmptyKey) {
  Lines errors;
  // The key need not be a string: 5 has non-empty text and passes.
  Json numericKey = Parse(R"({"key":5})");
  vmer::publish::RequireUploadedResource(&numericKey, "x", errors);
  EXPECT_TRUE(errors.empty());
  // A null pointer stands for an absent resource and gives the same line as a value that is not an
  // object. The label is put in front of the line unchanged.
  vmer::publish::RequireUploadedResource(nullptr, "accountForms[0].cover", errors);
  Json text = "k";
  vmer::publish::RequireUploadedResource(&text, "y", errors);
  EXPECT_EQ(errors, (Lines{"accountForms[0].cover: missing uploaded resource object",
                           "y: missing uploaded resource object"}));
}

TEST(PublishPayload, WeixinAccountPlatformFormPrefersTheChineseNameWhenItIsAnObject) {
  struct Case {
    const char* name;
    std::string publishArgs;
    const char* want;  // the form's "id", or nullptr for no form
  };
  // Presence is not enough to win: a Chinese name whose value is not an object gives way to
  // weixin.account, and if neither value is an object there is no form.
  const std::vector<Case> cases = {
      {"Chinese name", R"({"platformForms":{"微信公众号":{"id":"cn"}}})", "cn"},
      {"key", R"({"platformForms":{"weixin.account":{"id":"key"}}})", "key"},
      {"both: the Chinese name wins",
       R"({"platformForms":{"weixin.account":{"id":"key"},"微信公众号":{"id":"cn"}}})", "cn"},
      {"Chinese name not an object: the key",
       R"({"platformForms":{"微信公众号":"x","weixin.account":{"id":"key"}}})", "key"},
      {"neither an object", R"({"platformForms":{"微信公众号":[],"weixin.account":null}})",
       nullptr},
      {"other platforms only", R"({"platformForms":{"抖音":{"id":"dy"}}})", nullptr},
      {"no platformForms", R"({"accountForms":[]})", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The form is returned by pointer, so the arguments stay in a named variable that outlives the
    // reads below.
    const Json args = Parse(c.publishArgs);
    const Json* form = vmer::publish::WeixinAccountPlatformForm(args);
    if (c.want == nullptr) {
      EXPECT_EQ(form, nullptr);
    } else {
      // The id is read through this pointer next, so a missing form must end the test.
      ASSERT_NE(form, nullptr);
      EXPECT_EQ(form->at("id"), c.want);
    }
  }
}

}  // namespace
