/*
 * Inspects a media source and, for an upload, sends its bytes to a storage address obtained from
 * the service. Upload keeps one OpenedSource alive from inspection to the PUT, so both work on the
 * same open file and a remote source is fetched once. The order matters: the inspected type and
 * size go into the address request, and the file is checked again before it is sent. Preview takes
 * a separate route that works from the source text without opening it.
 */
#include "media/upload.hpp"

#include "api/endpoints.hpp"
#include "core/text.hpp"
#include "media/content_type.hpp"
#include "media/image.hpp"
#include "media/names.hpp"
#include "media/probe.hpp"
#include "media/source.hpp"
#include "media/transfer.hpp"

namespace vmer::media {
namespace {

std::string BucketOrDefault(const std::string& bucket) {
  return bucket.empty() ? kCloudPublishBucket : bucket;
}

// "Clip.MP4" gives "mp4". The empty case is kept apart because substr(1) on an empty string
// throws.
std::string FormatOf(const std::string& fileName) {
  std::string ext = core::AsciiLower(Extension(fileName));
  return ext.empty() ? ext : ext.substr(1);
}

// Metadata of an opened source: image dimensions from the header bytes,
// video size and duration from the probe (when autoMeta), the format from
// the file name.
core::Result<UploadResult> BuildUploadMetadata(const OpenedSource& src,
                                               const std::string& contentType, bool autoMeta) {
  UploadResult r;
  r.contentType = contentType;
  r.size = src.Size();
  // Images are measured whatever autoMeta says; it governs only the video probe.
  if (contentType.starts_with("image/")) {
    ImageSize dims = ImageFileDimensions(src.Fd());
    r.width = dims.width;
    r.height = dims.height;
  }
  // Without autoMeta a video keeps zero width, height and duration, which ToJson leaves out. With
  // it, a failed probe fails the whole inspection.
  if (contentType.starts_with("video/") && autoMeta) {
    auto video = ProbeVideo(src.Path());
    if (!video) return std::move(video).error();
    r.width = video->width;
    r.height = video->height;
    r.duration = video->duration;
  }
  r.format = FormatOf(src.FileName());
  return r;
}

core::Result<UploadResult> Inspect(const OpenedSource& src, const std::string& pathOrURL,
                                   bool autoMeta) {
  // The type is detected from the caller's path or URL, not from src.Path(), which for a remote
  // source names the temporary copy.
  return BuildUploadMetadata(src, DetectContentType(pathOrURL), autoMeta);
}

// A string member of the upload-URL answer; another type counts as missing.
std::string StringMember(const core::Json& obj, const char* key) {
  const core::Json* v = core::Member(obj, key);
  return v != nullptr && v->is_string() ? v->get<std::string>() : "";
}

}  // namespace

// Key, contentType and bucket are written even when empty, so an inspection without upload still
// shows "key" and "bucket" as empty strings.
core::OrderedJson UploadResult::ToJson() const {
  core::OrderedJson out = core::OrderedJson::object();
  out["key"] = key;
  out["contentType"] = contentType;
  out["bucket"] = bucket;
  if (size != 0) out["size"] = size;
  if (width != 0) out["width"] = width;
  if (height != 0) out["height"] = height;
  if (duration != 0) out["duration"] = duration;
  if (!format.empty()) out["format"] = format;
  return out;
}

core::Result<UploadResult> InspectUpload(const std::string& pathOrURL, bool autoMeta) {
  auto src = OpenedSource::Open(pathOrURL);
  if (!src) return std::move(src).error();
  return Inspect(*src, pathOrURL, autoMeta);
}

core::Result<UploadResult> Upload(const api::Client& client, const std::string& pathOrURL,
                                  const std::string& bucket, bool autoMeta) {
  auto src = OpenedSource::Open(pathOrURL);
  if (!src) return std::move(src).error();
  auto inspected = Inspect(*src, pathOrURL, autoMeta);
  if (!inspected) return inspected;
  UploadResult result = std::move(*inspected);

  // The default is settled before the request, so the bucket asked for and the one reported in the
  // result are the same.
  result.bucket = BucketOrDefault(bucket);
  auto answer = api::UploadURL(client, {.bucket = result.bucket,
                                        .fileKey = UploadObjectName(src->FileName()),
                                        .contentType = result.contentType,
                                        .size = result.size});
  if (!answer.ok()) return std::move(answer).error();
  core::Json info = api::DataOrSelf(*answer);
  // An answer that is not an object, a missing member and one of another type all end as an empty
  // string, so the single test below covers them. The error carries the whole answer.
  std::string serviceURL = info.is_object() ? StringMember(info, "serviceUrl") : "";
  std::string key = info.is_object() ? StringMember(info, "key") : "";
  if (serviceURL.empty() || key.empty()) {
    return core::Error::Remote("invalid upload info response", *answer)
        .WithCategory("remote_response");
  }

  // The service call takes time in which the file can change, while its size has already been
  // announced in the request.
  if (auto err = src->CheckUnchanged(); !err.ok()) return std::move(err).error();
  // The bytes go from the file inspected, through its open descriptor: once
  // the store has taken them all, what the path names afterwards (the file
  // moved or deleted) does not change the upload.
  if (auto err = PutFile(serviceURL, result.contentType, src->Path(), src->Fd()); !err.ok()) {
    return std::move(err).error();
  }
  // Set only after the PUT has succeeded, so a returned key stands for bytes the store has
  // accepted.
  result.key = std::move(key);
  return result;
}

core::OrderedJson DryRunResult::ToJson() const {
  core::OrderedJson out = core::OrderedJson::object();
  out["bucket"] = bucket;
  out["source"] = source;
  out["sourceType"] = sourceType;
  out["fileName"] = fileName;
  out["contentType"] = contentType;
  if (!format.empty()) out["format"] = format;
  if (autoMeta) out["autoMeta"] = true;
  return out;
}

core::Result<DryRunResult> Preview(const std::string& pathOrURL, const std::string& bucket,
                                   bool autoMeta) {
  DryRunResult r;
  // The name, type and format below come from the trimmed text, and a source of blanks alone is
  // refused as a usage error.
  r.source = core::TrimSpace(pathOrURL);
  if (r.source.empty())
    return core::Error::Usage(kRequireSourceMessage).WithHint(kRequireSourceHint);
  r.bucket = BucketOrDefault(bucket);
  r.sourceType = LooksRemote(r.source) ? "url" : "file";
  r.fileName = SourceFileName(r.source);
  r.contentType = DetectContentType(r.source);
  r.format = FormatOf(r.fileName);
  r.autoMeta = autoMeta;
  return r;
}

}  // namespace vmer::media
