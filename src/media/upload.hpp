// Media sources turned into uploaded resources: inspection of a local file or
// a remote URL (content type, size, dimensions, duration, format).
#pragma once

#include "core/error.hpp"
#include "core/json.hpp"

#include <cstdint>
#include <string>

namespace vmer::media {

// The uploaded resource object: printed by `upload` and copied by agents into
// payloads. Key and bucket are empty in a result of InspectUpload.
struct UploadResult {
  std::string key;
  std::string contentType;
  std::string bucket;
  std::int64_t size = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  double duration = 0;
  std::string format;

  // Keys in field order; size, width, height, duration and format are left
  // out when empty.
  core::OrderedJson ToJson() const;
};

// Inspects a local path or an http(s) URL without uploading it. Errors are
// returned unchanged from the step that failed.
core::Result<UploadResult> InspectUpload(const std::string& pathOrURL, bool autoMeta);

}  // namespace vmer::media
