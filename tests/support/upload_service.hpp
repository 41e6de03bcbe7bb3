// A fake service that takes uploads, and a source that never finishes: the
// set-ups the MCP tests of uploads share.
#pragma once

#include "support/fake_service.hpp"

#include <chrono>
#include <string>

namespace vmer::testing {

inline constexpr const char* kPutPath = "/oss/bucket/obj";

// The service hands out an upload address and its store takes the bytes:
// an upload succeeds with the key "uploads/obj-1".
inline void AcceptUploads(ServiceEnv& env) {
  env.service.On("GET", "/storages/cloud-publish/upload-url",
                 Reply::Json(R"({"data":{"serviceUrl":")" + env.service.URL(kPutPath) +
                             R"(","key":"uploads/obj-1"}})"));
  env.service.On("PUT", kPutPath, Reply::Text("", 200));
}

// A remote source whose server holds its answer back for 30 s: an upload
// of it runs until it is cancelled. Returns the source's address.
inline std::string HeldBackSource(ServiceEnv& env) {
  env.service.On("GET", "/files/clip.mp4", [](const RecordedRequest&) {
    Reply r = Reply::Text(std::string(1 << 16, 'v'), 200, "video/mp4");
    r.delay = std::chrono::seconds(30);
    return r;
  });
  return env.service.URL("/api/files/clip.mp4");
}

}  // namespace vmer::testing
