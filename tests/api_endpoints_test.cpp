/*
 * Checks what the endpoint functions put on the wire and how they hand back the answer. A fixture
 * points one client at a fake HTTP service that records requests and serves scripted replies by
 * method and path. The first test compares recorded requests with expected ones, the second covers
 * the two shapes of result, and the third the size limit on answers. Routes are scripted before an
 * endpoint is called, except where the 404 is itself expected.
 */
#include "api/endpoints.hpp"

#include "support/fake_service.hpp"

#include <gtest/gtest.h>

namespace vmer::api {
namespace {

using testing::FakeService;
using testing::Reply;

class EndpointsTest : public ::testing::Test {
 protected:
  FakeService service;
  // The service has to be declared before the client: members are initialised in order, and this
  // lambda reads the service's address while the client is being built.
  Client client{[this] {
    config::Config cfg;
    cfg.apiKey = "k";
    cfg.apiUrl = service.BaseURL();
    return cfg;
  }()};
};

TEST_F(EndpointsTest, WritesSendMethodPathAndBody) {
  const core::Json body = {{"name", "<g>"}};
  struct Case {
    const char* name;
    std::function<core::Result<core::Json>()> call;
    std::string method;
    std::string target;
    std::string sent;
  };
  // Brings optional data down to one plain JSON result so that endpoints of different types fit
  // the same table. An error is passed on, and a good answer without data turns into the string
  // "absent".
  auto data = [](Data d) -> core::Result<core::Json> {
    if (!d.ok()) return std::move(d).error();
    return d->value_or(core::Json("absent"));
  };
  auto sent = [](Answer a) -> core::Result<core::Json> {
    if (!a.document.ok()) return std::move(a.document).error();
    return a.document->value_or(core::Json("absent"));
  };
  // Identifiers are trimmed and then escaped as one path segment: " g/1 " becomes g%2F1, so its
  // slash does not start a further segment. A space becomes %20 in a path but + in a query, as in
  // a+b.mp4.
  std::vector<Case> cases = {
      {"groups", [&] { return data(AccountGroups(client)); }, "GET", "/api/groups", ""},
      {"create group", [&] { return data(CreateAccountGroup(client, body)); }, "POST",
       "/api/groups", R"({"name":"\u003cg\u003e"})"},
      {"update group", [&] { return data(UpdateAccountGroup(client, " g/1 ", body)); }, "PATCH",
       "/api/groups/g%2F1", R"({"name":"\u003cg\u003e"})"},
      {"delete group", [&] { return data(DeleteAccountGroup(client, "g 2")); }, "DELETE",
       "/api/groups/g%202", ""},
      {"update account", [&] { return data(UpdateAccount(client, "a/1", body)); }, "PATCH",
       "/api/platform-accounts/a%2F1", R"({"name":"\u003cg\u003e"})"},
      {"draft", [&] { return SaveDraft(client, body); }, "PUT", "/api/taskSets/drafts",
       R"({"name":"\u003cg\u003e"})"},
      {"material", [&] { return Material(client, body); }, "POST", "/api/material",
       R"({"name":"\u003cg\u003e"})"},
      {"task set", [&] { return sent(CreateTaskSet(client, body)); }, "POST", "/api/taskSets/v2",
       R"({"name":"\u003cg\u003e"})"},
      {"upload url",
       [&] {
         return UploadURL(client, {"cloud-publish", "a b.mp4", "video/mp4", 12});
       },
       "GET",
       "/api/storages/cloud-publish/upload-url?contentType=video%2Fmp4&fileKey=a+b.mp4&size=12",
       ""},
      {"upload url without size",
       [&] {
         // A size of 0 leaves the size parameter out instead of sending size=0.
         return UploadURL(client, {"material-library", "x.png", "image/png", 0});
       },
       "GET", "/api/storages/material-library/upload-url?contentType=image%2Fpng&fileKey=x.png",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = c.call();  // unscripted routes answer 404
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message,
              "no route for " + c.method + " " + service.LastRequest().path);
    auto req = service.LastRequest();
    EXPECT_EQ(req.method, c.method);
    EXPECT_EQ(req.target, c.target);
    EXPECT_EQ(req.body, c.sent);
    // This also holds for the GET and DELETE cases, whose bodies are empty.
    EXPECT_EQ(req.Header("Content-Type"), "application/json");
  }
}

TEST_F(EndpointsTest, DataAndWholeAnswerResults) {
  service.On("POST", "/groups", Reply::Json(R"({"data":{"id":"g1"},"statusCode":0})"));
  service.On("POST", "/material", Reply::Json(R"({"data":{"id":"m1"},"statusCode":0})"));
  // An empty answer counts as success: it becomes JSON null where the whole document is returned,
  // and a missing value where only the data is.
  service.On("PUT", "/taskSets/drafts", Reply::Text(""));
  service.On("DELETE", "/groups/g", Reply::Text(""));

  auto created = CreateAccountGroup(client, core::Json::object());
  ASSERT_TRUE(created.ok());
  // The first star opens the result, the second the optional data inside it; the statusCode beside
  // data is gone. Material keeps the whole answer, so both keys can be read there.
  EXPECT_EQ(**created, core::Json::parse(R"({"id":"g1"})"));

  auto material = Material(client, core::Json::object());
  ASSERT_TRUE(material.ok());
  EXPECT_EQ((*material)["data"]["id"], "m1");
  EXPECT_EQ((*material)["statusCode"], 0);

  auto draft = SaveDraft(client, core::Json::object());
  ASSERT_TRUE(draft.ok());
  EXPECT_TRUE(draft->is_null());

  auto deleted = DeleteAccountGroup(client, "g");
  ASSERT_TRUE(deleted.ok());
  EXPECT_FALSE(deleted->has_value());
}

TEST_F(EndpointsTest, SmallObjectAnswersHaveASmallCap) {
  // Writes and the upload address read one small object; an answer past
  // 1 MiB is refused before it is read whole, while queries read up to the
  // client's cap.
  std::string big =
      R"({"data":{"id":"g1","pad":")" + std::string(kMaxObjectAnswerBytes, 'x') + R"("}})";
  // The padding alone is as long as the cap, so the JSON around it pushes the answer over.
  // Scripting each path for all five methods keeps the calls from failing with a 404 instead of
  // the size error.
  for (const char* method : {"GET", "POST", "PUT", "PATCH", "DELETE"}) {
    service.On(method, "/groups", Reply::Json(big));
    service.On(method, "/groups/g", Reply::Json(big));
    service.On(method, "/taskSets/v2", Reply::Json(big));
    service.On(method, "/taskSets/drafts", Reply::Json(big));
    service.On(method, "/material", Reply::Json(big));
    service.On(method, "/platform-accounts/a", Reply::Json(big));
    service.On(method, "/storages/cloud-publish/upload-url", Reply::Json(big));
  }
  const core::Json body = core::Json::object();
  struct Case {
    const char* name;
    std::function<core::Status()> call;
  };
  auto status = [](const auto& r) { return r.ok() ? core::Status() : core::Status(r.error()); };
  std::vector<Case> cases = {
      {"create group", [&] { return status(CreateAccountGroup(client, body)); }},
      {"update group", [&] { return status(UpdateAccountGroup(client, "g", body)); }},
      {"delete group", [&] { return status(DeleteAccountGroup(client, "g")); }},
      {"update account", [&] { return status(UpdateAccount(client, "a", body)); }},
      {"draft", [&] { return status(SaveDraft(client, body)); }},
      {"material", [&] { return status(Material(client, body)); }},
      {"task set", [&] { return status(CreateTaskSet(client, body).document); }},
      {"upload url",
       [&] {
         return status(UploadURL(client, {"cloud-publish", "a.png", "image/png", 1}));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto err = c.call();
    ASSERT_FALSE(err.ok());
    EXPECT_EQ(err.error().message, "API response exceeded the size limit of 1 MiB");
    EXPECT_EQ(err.error().details, (core::Json{{"limitBytes", kMaxObjectAnswerBytes}}));
  }
  // The same oversized reply is accepted here, because this GET is a query; the POST to the same
  // path was refused above.
  auto groups = AccountGroups(client);
  ASSERT_TRUE(groups.ok()) << groups.error().message;
  EXPECT_EQ((**groups)["id"], "g1");
}

}  // namespace
}  // namespace vmer::api
