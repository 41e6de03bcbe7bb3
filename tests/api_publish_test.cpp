#include "api/publish.hpp"

#include "support/fake_service.hpp"
#include "support/json_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vmer {
namespace {

using testing::ParseFixture;
using testing::Reply;
using testing::ServiceEnv;

class PublishRequestTest : public ::testing::Test {
 protected:
  ServiceEnv env;
  // TestClient takes no address and finds the one that env has set up, so env must be declared,
  // and thus built, first.
  api::Client client = testing::TestClient();
  core::Json body = {{"publishType", "video"}, {"platforms", {"抖音"}}};
};

TEST_F(PublishRequestTest, TaskSetIdentifierShapes) {
  struct Case {
    const char* answer;
    std::string taskSetId;
    const char* response;  // nullptr: no response key
  };
  std::vector<Case> cases = {
      {R"({"data":{"taskSetId":" ts-1 "}})", "ts-1", R"({"taskSetId":" ts-1 "})"},
      {R"({"data":"ts-2"})", "ts-2", R"("ts-2")"},
      {R"({"data":{"taskIdentityId":"ti-3"}})", "ti-3", R"({"taskIdentityId":"ti-3"})"},
      {R"({"data":{"taskSetID":"a","id":"b"}})", "a", R"({"taskSetID":"a","id":"b"})"},
      {R"({"data":{"task_set_id":null,"id":42}})", "42", R"({"task_set_id":null,"id":42})"},
      {R"({"data":{"taskSetId":"  "},"id":"outer"})", "outer", R"({"taskSetId":"  "})"},
      {R"({"data":null,"taskSetId":"top"})", "top", "null"},
      {R"({"taskSetId":1234567,"statusCode":0})", "1.234567e+06",
       R"({"taskSetId":1234567,"statusCode":0})"},
      {R"({"data":7,"id":"x"})", "x", "7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    env.service.On("POST", "/taskSets/v2", Reply::Json(c.answer));
    auto result = api::Publish(client, body).result;
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ((*result)["taskSetId"], c.taskSetId);
    EXPECT_EQ((*result)["nextCommand"], "vmer query details " + c.taskSetId);
    if (c.response) {
      EXPECT_EQ((*result)["response"], ParseFixture(c.response));
    } else {
      EXPECT_FALSE(result->contains("response"));
    }
  }
  auto sent = env.service.LastRequest();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(ParseFixture(sent.body), body);
}

TEST_F(PublishRequestTest, AnswersWithoutAnIdentifierSendTheAgentToTheListing) {
  for (const char* answer : {R"({"data":{"ok":true}})", R"({})", "", R"({"data":""})"}) {
    SCOPED_TRACE(answer);
    env.service.On("POST", "/taskSets/v2", Reply::Json(answer));
    api::PublishAnswer published = api::Publish(client, body);
    EXPECT_EQ(published.delivery, api::Delivery::kUnknown);
    EXPECT_EQ(published.cause, api::UnknownCause::kNoTaskSetId);
    const auto& result = published.result;
    ASSERT_FALSE(result.ok());
    const auto& err = result.error();
    EXPECT_EQ(err.message,
              "publish succeeded over HTTP but the response did not contain a taskSetId");
    EXPECT_EQ(err.type, "remote_error");
    core::Json expected = std::string(answer).empty() ? core::Json() : ParseFixture(answer);
    EXPECT_EQ(*err.details, (core::Json{{"response", expected}}));
  }
}

TEST_F(PublishRequestTest, OutcomeUnknownFailuresSayWhatCameBack) {
  struct Case {
    const char* name;
    Reply reply;
    std::string message;
    api::UnknownCause cause = api::UnknownCause::kNoAnswer;
  };
  std::vector<Case> cases = {
      {"connection closed without an answer", Reply::Drop(), "HTTP request failed"},
      {"html answer", Reply::Text("<html>gateway</html>", 200, "text/html"),
       "API response was not valid JSON"},
      {"array answer", Reply::Json("[1]"), "API response was not valid JSON"},
      {"gateway time-out", Reply::Text("<html>504 Gateway Time-out</html>", 504, "text/html"),
       "<html>504 Gateway Time-out</html>"},
      {"bad gateway", Reply::Json(R"({"message":"upstream reset"})", 502), "upstream reset"},
      {"answer cut short",
       [] {
         Reply r = Reply::Json(R"({"data":{"taskSe)");
         r.declaredLength = 500;
         return r;
       }(),
       "API response was not valid JSON"},
  };
  // A body cut off where it already reads as JSON is an unreadable answer.
  cases.push_back({"answer cut after its JSON",
                   [] {
                     Reply r = Reply::Json(R"({"data":{"ok":true}})");
                     r.declaredLength = 500;
                     return r;
                   }(),
                   "the answer to the publish request could not be read",
                   api::UnknownCause::kCutAnswer});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t before = env.service.RequestCount();
    env.service.On("POST", "/taskSets/v2", c.reply);
    api::PublishAnswer answer = api::Publish(client, body);
    const auto& result = answer.result;
    EXPECT_EQ(answer.delivery, api::Delivery::kUnknown);
    ASSERT_FALSE(result.ok());
    const auto& err = result.error();
    EXPECT_EQ(err.message, c.message);
    EXPECT_EQ(err.type, "remote_error");
    EXPECT_EQ(err.code, "MIVORA_REMOTE_ERR");
    EXPECT_EQ(answer.cause, c.cause);
    EXPECT_EQ(env.service.RequestCount(), before + 1);
  }
}

TEST_F(PublishRequestTest, ServiceErrorsPassThroughUnchanged) {
  env.service.On("POST", "/taskSets/v2",
                 Reply::Json(R"({"message":"账号代理不存在","code":"PROXY_NOT_CONFIGURED"})", 500));
  auto result = api::Publish(client, body).result;
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "账号代理不存在");
  EXPECT_EQ((*result.error().details)["code"], "PROXY_NOT_CONFIGURED");
  EXPECT_EQ(result.error().nextCommand, "");

  env.service.On("POST", "/taskSets/v2", Reply::Json(R"({"statusCode":400,"message":"bad"})"));
  auto business = api::Publish(client, body).result;
  ASSERT_FALSE(business.ok());
  EXPECT_EQ(business.error().message, "bad");
  EXPECT_EQ(business.error().nextCommand, "");

  // A refusal the service gave before acting, also from a gateway.
  env.service.On("POST", "/taskSets/v2", Reply::Text("busy", 503, "text/plain"));
  auto unavailable = api::Publish(client, body).result;
  ASSERT_FALSE(unavailable.ok());
  EXPECT_EQ(unavailable.error().message, "busy");
  EXPECT_EQ(unavailable.error().nextCommand, "");
}

// A redirect answer to the task-set request ends it: sent once, never to the
// place it points at, and reported as an outcome the program cannot know.
TEST_F(PublishRequestTest, RedirectedPublishIsSentOnceAndItsOutcomeUnknown) {
  testing::FakeService other;
  other.On("POST", "/taskSets/v2", Reply::Json(R"({"data":{"taskSetId":"there"}})"));
  struct Case {
    int status;
    std::string location;
  };
  for (const Case& c : {Case{307, "/api/taskSets/v2"}, Case{308, "/api/taskSets/v2"},
                        Case{307, other.URL("/api/taskSets/v2")}, Case{302, "/api/taskSets/v2"}}) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.location);
    std::size_t before = env.service.RequestCount();
    env.service.On("POST", "/taskSets/v2", Reply::Redirect(c.status, c.location));
    api::PublishAnswer answer = api::Publish(client, body);
    const auto& result = answer.result;
    ASSERT_FALSE(result.ok());
    const auto& err = result.error();
    EXPECT_EQ(err.type, "remote_error");
    EXPECT_EQ(answer.delivery, api::Delivery::kUnknown);
    EXPECT_EQ(answer.cause, api::UnknownCause::kNoAnswer);
    EXPECT_EQ(env.service.RequestCount(), before + 1);
  }
  EXPECT_EQ(other.RequestCount(), 0u);
}

// A server that accepts one connection, reads the request and answers with
// the given bytes, then closes.
class RawServer {
 public:
  explicit RawServer(std::string answer) : answer_(std::move(answer)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd_, 1) != 0) {
      ADD_FAILURE() << "listen failed";
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string got;
      char buf[4096];
      while (got.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the body follows the headers
      (void)!::write(c, answer_.data(), answer_.size());
      ::shutdown(c, SHUT_RDWR);
      ::close(c);
    });
  }
  ~RawServer() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string BaseURL() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api"; }

 private:
  std::string answer_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// The answer breaks off in its headers: the program cannot say HTTP
// succeeded, only that the answer could not be read.
TEST_F(PublishRequestTest, AnswerCutOffInItsHeadersIsUnreadableNotASuccess) {
  RawServer raw("HTTP/1.1 200 OK\r\nContent-Type: appli");
  testing::ScopedBaseURL base(raw.BaseURL());
  api::PublishAnswer answer = api::Publish(testing::TestClient(), body);
  const auto& result = answer.result;
  ASSERT_FALSE(result.ok());
  const auto& err = result.error();
  EXPECT_EQ(err.message.find("succeeded"), std::string::npos) << err.message;
  EXPECT_NE(err.message.find("could not be read"), std::string::npos) << err.message;
  EXPECT_EQ(answer.delivery, api::Delivery::kUnknown);
  EXPECT_EQ(answer.cause, api::UnknownCause::kCutAnswer);
}

// Nothing left the program, so the error is the plain transport failure.
TEST(PublishRequestNoServiceTest, UnreachableServiceIsATransportFailure) {
  testing::TempHome home;
  testing::ScopedBaseURL base("http://127.0.0.1:" + std::to_string(testing::ClosedPort()) + "/api");
  auto result = api::Publish(testing::TestClient(), core::Json::object()).result;
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "HTTP request failed");
  EXPECT_EQ(result.error().nextCommand, "");
  EXPECT_EQ(result.error().hint, "");
}

}  // namespace
}  // namespace vmer
