/*
 * Checks the rewriting of publish arguments, mostly with tables of input and wanted JSON. Single
 * steps come first: copying shared resources and article content into account forms, turning
 * hashtags into topic HTML and converting scheduled times. Later tests run entry points that
 * combine several steps. The functions edit the JSON passed in, so a test either parses a new
 * document or builds on the state the previous call left. Results show in the document and, for
 * some steps, in a list of events; bad scheduled times are collected as lines of text.
 */
#include "publish/normalize.hpp"

#include "core/json.hpp"
#include "support/json_fixture.hpp"
#include "support/temp_env.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using vmer::core::Json;
using vmer::publish::NormalizationEvents;
using Lines = std::vector<std::string>;

namespace {

Json Parse(const std::string& text) { return vmer::testing::ParseFixture(text); }

Json Payload(const std::string& type, const std::string& publishArgs) {
  return vmer::testing::PublishPayload(type, publishArgs);
}

// Copies go two ways: down from publishArgs into a form, and up from contentPublishForm into the
// form around it. A key counts as present by existing, even when its value is null or an empty
// list, and the source of a copy stays in place.
TEST(PublishNormalize, SharedResourcesAreCopiedIntoAccountForms) {
  struct Case {
    const char* name;
    const char* type;
    std::vector<std::string> platforms;
    std::string before;  // publishArgs
    std::string after;
  };
  // Keys are decided one at a time: in the first case the form with its own cover still receives
  // coverKey and video.
  const std::vector<Case> cases = {
      {"shared cover only where a form lacks one",
       "video",
       {"抖音"},
       R"({"cover":{"key":"c"},"coverKey":"c","video":{"key":"v"},"accountForms":[{"cover":{"key":"own"}},{}]})",
       R"({"cover":{"key":"c"},"coverKey":"c","video":{"key":"v"},"accountForms":[)"
       R"({"cover":{"key":"own"},"coverKey":"c","video":{"key":"v"}},)"
       R"({"cover":{"key":"c"},"coverKey":"c","video":{"key":"v"}}]})"},
      {"a null shared key counts as existing",
       "video",
       {"抖音"},
       R"({"images":null,"accountForms":[{}]})",
       R"({"images":null,"accountForms":[{"images":null}]})"},
      {"contentPublishForm images, cover and key lifted; video stays",
       "imageText",
       {"小红书"},
       R"({"accountForms":[{"contentPublishForm":{"images":[{"key":"i"}],"cover":{"key":"c"},"coverKey":"c","video":{"key":"v"}}}]})",
       R"({"accountForms":[{"images":[{"key":"i"}],"cover":{"key":"c"},"coverKey":"c",)"
       R"("contentPublishForm":{"images":[{"key":"i"}],"cover":{"key":"c"},"coverKey":"c","video":{"key":"v"}}}]})"},
      {"shared covers into contentPublishForm",
       "article",
       {"知乎"},
       R"({"covers":[{"key":"a"}],"accountForms":[{"contentPublishForm":{}},{"contentPublishForm":{"covers":[]}}]})",
       R"({"covers":[{"key":"a"}],"accountForms":[{"contentPublishForm":{"covers":[{"key":"a"}]}},)"
       R"({"contentPublishForm":{"covers":[]}}]})"},
      {"no covers for a douban article",
       "article",
       {"douban"},
       R"({"covers":[{"key":"a"}],"accountForms":[{"contentPublishForm":{}}]})",
       R"({"covers":[{"key":"a"}],"accountForms":[{"contentPublishForm":{}}]})"},
      {"wrong shapes are skipped",
       "video",
       {"抖音"},
       R"({"cover":{"key":"c"},"accountForms":[5,null,"x",{"contentPublishForm":[1]}]})",
       R"({"cover":{"key":"c"},"accountForms":[5,null,"x",{"contentPublishForm":[1],"cover":{"key":"c"}}]})"},
      {"accountForms not an array",
       "video",
       {"抖音"},
       R"({"cover":{"key":"c"},"accountForms":{"a":{}}})",
       R"({"cover":{"key":"c"},"accountForms":{"a":{}}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json args = Parse(c.before);
    vmer::publish::NormalizeStandardPublishArgs(args, c.type, c.platforms);
    EXPECT_EQ(args, Parse(c.after));
  }
}

// A form's covers can come from the shared list, from the shared cover wrapped in a list or, when
// nothing is shared, from the cover of its account form. Content and covers a form already has are
// kept, except that 豆瓣 loses its covers.
TEST(PublishNormalize, ArticleContentAndCoversCopiedIntoForms) {
  struct Case {
    const char* name;
    std::vector<std::string> platforms;
    std::string before;
    std::string after;
  };
  // An empty shared covers list counts as nothing shared, so the third case falls back to the
  // form's cover. For douban the table above merely leaves covers uncopied; here a form's own
  // covers are deleted.
  const std::vector<Case> cases = {
      {"content and shared covers",
       {"知乎"},
       R"({"content":"正文","covers":[{"key":"a"}],"accountForms":[{"contentPublishForm":{}},{"contentPublishForm":{"content":"own","covers":[{"key":"b"}]}}]})",
       R"({"content":"正文","covers":[{"key":"a"}],"accountForms":[{"contentPublishForm":{"content":"正文","covers":[{"key":"a"}]}},)"
       R"({"contentPublishForm":{"content":"own","covers":[{"key":"b"}]}}]})"},
      {"shared cover as a one-element list",
       {"知乎"},
       R"({"cover":{"key":"c"},"accountForms":[{"contentPublishForm":{}}]})",
       R"({"cover":{"key":"c"},"accountForms":[{"contentPublishForm":{"covers":[{"key":"c"}]}}]})"},
      {"account-form cover when nothing is shared",
       {"知乎"},
       R"({"covers":[],"accountForms":[{"cover":{"key":"f"},"contentPublishForm":{}}]})",
       R"({"covers":[],"accountForms":[{"cover":{"key":"f"},"contentPublishForm":{"covers":[{"key":"f"}]}}]})"},
      {"douban: existing covers deleted",
       {"豆瓣"},
       R"({"covers":[{"key":"a"}],"accountForms":[{"contentPublishForm":{"covers":[{"key":"b"}]}}]})",
       R"({"covers":[{"key":"a"}],"accountForms":[{"contentPublishForm":{}}]})"},
      {"empty content is not copied",
       {"知乎"},
       R"({"content":"","accountForms":[{"contentPublishForm":{}}]})",
       R"({"content":"","accountForms":[{"contentPublishForm":{}}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json args = Parse(c.before);
    vmer::publish::CopyArticleContentIntoForms(args, c.platforms);
    EXPECT_EQ(args, Parse(c.after));
  }
}

// Hashtags are cut out of the text and gathered, in their order, in a closing paragraph of topic
// elements. What is left has its runs of blanks and tabs reduced to one space.
TEST(PublishNormalize, TopicHTMLFromDescriptions) {
  struct Case {
    const char* description;
    const char* html;  // "" when nothing changes
  };
  // A tag runs on to white space or an opening angle bracket. So #旅行。 keeps the full stop in its
  // tag, while a#b<c gives the tag b and the text a<c. Text already in a paragraph is not wrapped
  // again.
  const std::vector<Case> cases = {
      {"周末去爬山 #户外 #旅行",
       R"(<p>周末去爬山</p><p><topic text="户外">#户外</topic><topic text="旅行">#旅行</topic></p>)"},
      {"#户外 #旅行", R"(<p><topic text="户外">#户外</topic><topic text="旅行">#旅行</topic></p>)"},
      {"去  #旅行。 看\t海", R"(<p>去 看 海</p><p><topic text="旅行。">#旅行。</topic></p>)"},
      {"<p>正文</p> #a", R"(<p>正文</p><p><topic text="a">#a</topic></p>)"},
      {"a#b<c", R"(<p>a<c</p><p><topic text="b">#b</topic></p>)"},
      {"no tags here", ""},
      {"## #", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(vmer::publish::BuildTopicHTMLFromDescription(c.description), c.html);
  }
  // Tags given as a list are trimmed, may lack the leading #, and are dropped when nothing is
  // left, so four entries give two topics.
  EXPECT_EQ(vmer::publish::BuildTopicHTML(" 文 ", {" x", "#", "", "#y"}),
            R"(<p>文</p><p><topic text="x">#x</topic><topic text="y">#y</topic></p>)");
  // Without a usable topic the trimmed text comes back bare, not in a paragraph.
  EXPECT_EQ(vmer::publish::BuildTopicHTML(" 文 ", {"#"}), "文");
}

// An event is recorded when the stored text changes. Trimming a description that already has a
// topic element counts as a change, while a text without hashtags keeps even its surrounding
// blanks.
TEST(PublishNormalize, TopicHTMLRewriteOfTheForm) {
  struct Case {
    const char* name;
    std::string form;
    std::string after;
    bool event;
  };
  const std::vector<Case> cases = {
      {"hashtags", R"({"description":"山 #户外"})",
       R"({"description":"<p>山</p><p><topic text=\"户外\">#户外</topic></p>"})", true},
      {"topic element in capitals: only trimmed",
       R"({"description":"  <TOPIC text=\"a\">#a</TOPIC> "})",
       R"({"description":"<TOPIC text=\"a\">#a</TOPIC>"})", true},
      {"already topic HTML: no event", R"({"description":"<p><topic text=\"a\">#a</topic></p>"})",
       R"({"description":"<p><topic text=\"a\">#a</topic></p>"})", false},
      {"no hashtag: no change", R"({"description":" 山 "})", R"({"description":" 山 "})", false},
      {"missing description", R"({"title":"#a"})", R"({"title":"#a"})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json form = Parse(c.form);
    NormalizationEvents events;
    // The path passed in serves the report: joined with the field name it gives
    // accountForms[2].contentPublishForm.description, although this form stands alone.
    vmer::publish::NormalizeTopicHTML(form, "description", "accountForms[2].contentPublishForm",
                                      &events);
    EXPECT_EQ(form, Parse(c.after));
    if (c.event) {
      ASSERT_EQ(events.size(), 1u);
      // Compared as dumped text, so the order of the keys is pinned along with their values.
      EXPECT_EQ(
          vmer::publish::ToJson(events[0]).dump(),
          R"({"field":"description","path":"accountForms[2].contentPublishForm.description",)"
          R"("action":"description_topic_html","message":"Normalized description hashtags into platform topic HTML."})");
    } else {
      EXPECT_TRUE(events.empty());
    }
  }
}

// The policy records, per platform, which text fields its schema declares. Schemas are found by
// the platform's Latin name and the publish type, so 抖音 with video reads douyin.video.schema.json.
TEST(PublishNormalize, TopicPolicyFromTheSchemaFolder) {
  vmer::testing::TempDir dir;
  vmer::testing::WriteFile(
      dir / "platforms/douyin.video.schema.json",
      R"({"properties":{"description":{"type":"string"},"topics":{"type":"array"}}})");
  vmer::testing::WriteFile(dir / "platforms/kuaishou.video.schema.json",
                           R"({"properties":{"description":{},"content":{"type":"string"}}})");
  // Names are trimmed before they become keys. The folder has no schema for bilibili, so three
  // names give two entries.
  auto policy = vmer::publish::TopicHTMLPolicyForPlatforms(dir.path(),
                                                           {" 抖音 ", "快手", "bilibili"}, "video");
  ASSERT_EQ(policy.size(), 2u);
  EXPECT_TRUE(policy["抖音"].hasDescription);
  EXPECT_TRUE(policy["抖音"].hasTopics);
  EXPECT_FALSE(policy["快手"].hasDescription);  // a property without a type does not count
  EXPECT_TRUE(policy["快手"].hasContent);

  EXPECT_EQ(vmer::publish::TopicHTMLTargetField({"抖音"}, policy), "description");
  // An entry without a typed description and a platform missing from a filled policy both give no
  // field; an empty policy falls back to description.
  EXPECT_EQ(vmer::publish::TopicHTMLTargetField({"快手"}, policy), "");
  EXPECT_EQ(vmer::publish::TopicHTMLTargetField({"bilibili"}, policy), "");
  EXPECT_EQ(vmer::publish::TopicHTMLTargetField({"快手"}, {}), "description");
  EXPECT_TRUE(
      vmer::publish::TopicHTMLPolicyForPlatforms(dir.path(), {"bilibili"}, "video").empty());

  // A platform without description in its schema gets no topic HTML.
  Json args = Parse(R"({"accountForms":[{"contentPublishForm":{"description":"#a"}}]})");
  NormalizationEvents events;
  vmer::publish::NormalizePlatformSpecificFields("video", {"快手"}, args, &policy, &events);
  EXPECT_EQ(args, Parse(R"({"accountForms":[{"contentPublishForm":{"description":"#a"}}]})"));
  EXPECT_TRUE(events.empty());
  // The same args can be used again because the 快手 call left them as they were.
  vmer::publish::NormalizePlatformSpecificFields("video", {"抖音"}, args, &policy, &events);
  EXPECT_EQ(args["accountForms"][0]["contentPublishForm"]["description"],
            R"(<p><topic text="a">#a</topic></p>)");
  EXPECT_EQ(events.size(), 1u);
}

// A valid time ends up as a JSON number from 1000000000000 to 9999999999999; a string of digits is
// trimmed and converted. A rejected value stays in place untouched and adds one line.
TEST(PublishNormalize, ScheduledTimes) {
  struct Case {
    const char* value;
    const char* after;  // the value after normalisation
    const char* line;   // "" for none
  };
  // For strings the length is checked before the characters: 17356896000a0 is 13 long and gets the
  // digits message, while the date text is 16 long and gets the general one. Length is in bytes,
  // so thirteen full-width digits, three bytes each in UTF-8, count as 39. 0999999999999 has the
  // right length but falls below the range. The object case yields one line, so the walk does not
  // go into a scheduledTime value.
  const std::vector<Case> cases = {
      {"1735689600000", "1735689600000", ""},
      {"\" 1735689600000 \"", "1735689600000", ""},
      {"1000000000000", "1000000000000", ""},
      {"9999999999999", "9999999999999", ""},
      {"10000000000000", "10000000000000",
       "scheduledTime: must be a 13-digit Unix timestamp in milliseconds"},
      {"999999999999", "999999999999",
       "scheduledTime: must be a 13-digit Unix timestamp in milliseconds"},
      {"1735689600000.5", "1735689600000.5",
       "scheduledTime: must be an integer 13-digit Unix timestamp in milliseconds"},
      {"1735689600", "1735689600",
       "scheduledTime: must be a 13-digit Unix timestamp in milliseconds"},
      {"-1735689600000", "-1735689600000",
       "scheduledTime: must be a 13-digit Unix timestamp in milliseconds"},
      {"1e300", "1e300", "scheduledTime: must be a 13-digit Unix timestamp in milliseconds"},
      {"\"0999999999999\"", "\"0999999999999\"",
       "scheduledTime: must be a 13-digit Unix timestamp in milliseconds"},
      {"\"17356896000a0\"", "\"17356896000a0\"", "scheduledTime: must contain digits only"},
      {"\"+735689600000\"", "\"+735689600000\"", "scheduledTime: must contain digits only"},
      {"\"1735689600\"", "\"1735689600\"",
       "scheduledTime: must be a 13-digit Unix timestamp in milliseconds"},
      {"\"2025-01-01 10:00\"", "\"2025-01-01 10:00\"",
       "scheduledTime: must be a 13-digit Unix timestamp in milliseconds"},
      {"\"１７３５６８９６０００００\"", "\"１７３５６８９６０００００\"",
       "scheduledTime: must be a 13-digit Unix timestamp in milliseconds"},
      {"null", "null", "scheduledTime: must be a 13-digit Unix timestamp in milliseconds"},
      {"true", "true", "scheduledTime: must be a 13-digit Unix timestamp in milliseconds"},
      {"{\"scheduledTime\":\"x\"}", "{\"scheduledTime\":\"x\"}",
       "scheduledTime: must be a 13-digit Unix timestamp in milliseconds"},
      {"[1735689600000]", "[1735689600000]",
       "scheduledTime: must be a 13-digit Unix timestamp in milliseconds"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // The value is pasted in as JSON source, which is why the string cases carry their own quotes.
    Json args = Parse(std::string(R"({"accountForms":[{"contentPublishForm":{"scheduledTime":)") +
                      c.value + "}}]}");
    Lines lines;
    vmer::publish::NormalizeScheduledTimes(args, lines);
    EXPECT_EQ(args["accountForms"][0]["contentPublishForm"]["scheduledTime"], Parse(c.after));
    EXPECT_EQ(lines, std::string(c.line).empty() ? Lines{} : Lines{c.line});
  }
}

// The walk goes through objects and lists alike. A line does not say where its value was, so the
// string x and the number 1 give two identical lines.
TEST(PublishNormalize, ScheduledTimesAtAnyDepth) {
  Json args =
      Parse(R"({"scheduledTime":"1735689600000","a":[{"b":[{"scheduledTime":"1735689600001"}]},)"
            R"({"scheduledTime":"x"}],"z":{"scheduledTime":1}})");
  Lines lines;
  vmer::publish::NormalizeScheduledTimes(args, lines);
  EXPECT_EQ(args,
            Parse(R"({"scheduledTime":1735689600000,"a":[{"b":[{"scheduledTime":1735689600001}]},)"
                  R"({"scheduledTime":"x"}],"z":{"scheduledTime":1}})"));
  EXPECT_EQ(lines, (Lines{"scheduledTime: must be a 13-digit Unix timestamp in milliseconds",
                          "scheduledTime: must be a 13-digit Unix timestamp in milliseconds"}));
}

// Calls with and without an event list must leave the same payload; the list merely observes.
TEST(PublishNormalize, TracedAndUntracedEntryPoints) {
  const std::string args =
      R"({"content":"正文","cover":{"key":"c"},"accountForms":[{"platformAccountId":"a",)"
      R"("contentPublishForm":{"description":"#a","music":{"id":"m","text":"歌","raw":{}}}}]})";
  Json traced = Payload("article", args);
  NormalizationEvents events;
  // The returned pointer leads into traced, not to a copy, so it is usable no longer than traced
  // is.
  Json* out = vmer::publish::NormalizeStandardPayloadForSchemaValidation("article", {"快手"},
                                                                         traced, &events);
  ASSERT_EQ(out, &traced["publishArgs"]);
  // Topic HTML waits for the preflight; content and covers are copied for the schema check.
  EXPECT_EQ(
      traced["publishArgs"]["accountForms"][0],
      Parse(
          R"({"platformAccountId":"a","cover":{"key":"c"},"contentPublishForm":{"description":"#a","content":"正文",)"
          R"("covers":[{"key":"c"}],"music":{"id":"m","text":"歌","raw":{},"mivoraId":"m","mivoraName":"歌"}}})"));
  // Copying content and covers is not recorded; adding mivoraId and mivoraName from the music id
  // and text is, which makes one event.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].action, "map_identity_aliases");

  Json untraced = Payload("article", args);
  EXPECT_NE(
      vmer::publish::NormalizeStandardPayloadForSchemaValidation("article", {"快手"}, untraced),
      nullptr);
  EXPECT_EQ(untraced, traced);

  Json noArgs = Parse(R"({"publishArgs":[1]})");
  EXPECT_EQ(vmer::publish::NormalizeStandardPayloadForSchemaValidation("video", {"快手"}, noArgs),
            nullptr);
  EXPECT_EQ(noArgs, Parse(R"({"publishArgs":[1]})"));

  // With topic normalisation a second pass records only the topic HTML.
  NormalizationEvents second;
  // An empty policy makes description the target, as the schema test shows. It is passed by
  // address, so it must outlive the call.
  const vmer::publish::TopicHTMLPolicy noSchema;
  // Runs on the payload normalised above, where mivoraId and mivoraName already exist, so the
  // alias step has nothing to report.
  vmer::publish::NormalizeStandardPayload(
      "article", {"快手"}, traced, {.topicHTML = &noSchema, .copyArticleContent = true}, &second);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].action, "description_topic_html");
}

// Preparing for schema validation also resolves media files. A missing file does not stop it: the
// path is removed and the key stays.
TEST(PublishNormalize, FailedMetadataIsDroppedSilently) {
  Json payload =
      Payload("video", R"({"accountForms":[{"video":{"key":"v","path":"/nonexistent/v.mp4"}}]})");
  vmer::publish::NormalizeStandardPayloadForSchemaValidation("video", {"快手"}, payload);
  EXPECT_EQ(payload["publishArgs"]["accountForms"][0]["video"], Parse(R"({"key":"v"})"));
}

}  // namespace
