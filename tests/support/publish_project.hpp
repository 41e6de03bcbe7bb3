// A project folder with platform schemas for publishing tests, on top of the
// fake service: each test writes its payload file and runs vmer.
//
//   PublishEnv env;                       // service, HOME, API key, project
//   std::string path = env.Payload(kDouyinVideo);
//   auto run = RunVmer({"publish", "video", "douyin", path, "--dry-run"});
#pragma once

#include "support/fake_service.hpp"
#include "support/temp_env.hpp"

#include <string>

namespace vmer::testing {

// Schemas of the platforms the publishing tests use, by file name.
inline const std::pair<const char*, const char*> kPublishSchemas[] = {
    {"douyin.video",
     R"({"type":"object","required":["title"],"properties":{"title":{"type":"string","maxLength":30},
        "description":{"type":"string"},"location":{"type":"object"},"pubType":{"type":"number"}}})"},
    {"xhs.imageText",
     R"({"type":"object","required":["title"],"properties":{"title":{"type":"string","maxLength":20},
        "description":{"type":"string"}}})"},
    {"shipinhao.video", R"({"type":"object","properties":{"description":{"type":"string"}}})"},
    {"instagram.video", R"({"type":"object","properties":{"description":{"type":"string"}}})"},
    {"weixin.account.article",
     R"({"type":"object","required":["articles"],"properties":{"articles":{"type":"array","minItems":1},
        "pubType":{"type":"number"}}})"},
    {"douban.article",
     R"({"type":"object","required":["title"],"properties":{"title":{"type":"string"},
        "content":{"type":"string"}}})"},
};

class PublishEnv {
 public:
  explicit PublishEnv(const std::string& apiKey = "test-api-key",
                      const std::string& localClient = "")
      : service(apiKey), projectEnv_("MIVORA_PROJECT_DIR", project_.path()) {
    for (const auto& [name, schema] : kPublishSchemas) {
      WriteFile(project_ / ("schemas/platforms/" + std::string(name) + ".schema.json"), schema);
    }
    WriteFile(project_ / "workflows/publish.md", "# publish\n");
    if (!localClient.empty()) {
      WriteFile(service.home.ConfigPath(),
                "{\"apiKey\":\"" + apiKey + "\",\"localPublishClientId\":\"" + localClient + "\"}");
    }
  }

  // Writes a payload file in the project folder and returns its path.
  std::string Payload(const std::string& content, const std::string& name = "payload.json") {
    return WritePayload(project_, content, name);
  }
  const std::string& ProjectDir() const { return project_.path(); }

  ServiceEnv service;

 private:
  TempDir project_;
  ScopedEnv projectEnv_;
};

}  // namespace vmer::testing
