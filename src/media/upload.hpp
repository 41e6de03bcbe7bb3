// Media sources turned into uploaded resources: inspection of a local file or
// a remote URL (content type, size, dimensions, duration, format), and the
// upload itself: the upload-URL request to the service, then one PUT of the
// bytes to object storage.
#pragma once

#include "api/client.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

#include <cstdint>
#include <string>

namespace vmer::media {

// Buckets of the object storage.
inline constexpr const char* kCloudPublishBucket = "cloud-publish";
inline constexpr const char* kMaterialLibraryBucket = "material-library";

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
// returned unchanged from the step that failed. A remote source is
// downloaded into a temporary file that is gone when this returns.
core::Result<UploadResult> InspectUpload(const std::string& pathOrURL, bool autoMeta);

// Inspects the source, asks the service for an upload URL in bucket (empty
// means cloud-publish) and PUTs the bytes there; the result carries the
// service's object key and the bucket. A remote source is downloaded once.
core::Result<UploadResult> Upload(const api::Client& client, const std::string& pathOrURL,
                                  const std::string& bucket, bool autoMeta);

// What `upload --dry-run` shows: nothing is read or sent.
struct DryRunResult {
  std::string bucket;
  std::string source;
  std::string sourceType;  // "url" or "file"
  std::string fileName;
  std::string contentType;
  std::string format;     // omitted when empty
  bool autoMeta = false;  // omitted when false

  core::OrderedJson ToJson() const;
};

inline constexpr const char* kRequireSourceMessage = "upload requires a file path or URL";
inline constexpr const char* kRequireSourceHint = "请传入位置参数，或使用 --file / --url。";

// The preview of an upload; fails only for a blank source.
core::Result<DryRunResult> Preview(const std::string& pathOrURL, const std::string& bucket,
                                   bool autoMeta);

}  // namespace vmer::media
